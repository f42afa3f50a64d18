// The web requests closed unanswered because they broke a bound of the web, counted by
// reason since the server started (for the metrics page).
#pragma once

#include <atomic>

class WebRefusals {
public:
    enum Reason {
        WaitingLimit, // Lobby::MaxWaitingRequests were waiting to arrive
        AddressLimit, // Lobby::MaxWaitingPerAddress of its peer were waiting
        TooSlow, // its head or the whole request did not arrive in time
        ActiveLimit, // HTTPServer::MaxActiveRequests were being served
        BadRequest, // malformed, or beyond the RequestLimits
        ReasonCount
    };

    // "waiting_limit", "address_limit", "too_slow", "active_limit", "bad_request".
    static const char* name(Reason reason);
    // Counts one refusal; any thread, no lock.
    static void count(Reason reason);
    static long long total(Reason reason);

private:
    static std::atomic<long long> totals_[ReasonCount];
};
