// Counts of the web requests refused at the bounds.
#include "web/WebRefusals.h"

std::atomic<long long> WebRefusals::totals_[ReasonCount] = {};

namespace {

const char* const Names[WebRefusals::ReasonCount] = {
    "waiting_limit", "address_limit", "too_slow", "active_limit", "bad_request"};

} // namespace

const char* WebRefusals::name(Reason reason)
{
    return reason >= 0 && reason < ReasonCount ? Names[reason] : "unknown";
}

void WebRefusals::count(Reason reason)
{
    if (reason >= 0 && reason < ReasonCount)
        totals_[reason]++;
}

long long WebRefusals::total(Reason reason)
{
    return reason >= 0 && reason < ReasonCount ? totals_[reason].load() : 0;
}
