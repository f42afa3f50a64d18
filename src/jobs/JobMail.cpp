// The mail that tells the one who asked how a job ended.
#include "jobs/JobMail.h"

#include "accounts/Mailer.h"
#include "foundation/Log.h"
#include "jobs/JobRecord.h"
#include "queues/WriterTable.h"

#include <cstdio>

namespace {

// Seconds as "1:02:03" (hours, minutes, seconds).
std::string duration(long long seconds)
{
    // The end can lie before the start when the clock was set back in between; such a span counts
    // as zero, as negative parts would print with minus signs.
    if (seconds < 0)
        seconds = 0;
    char text[32];
    // 3723 seconds give 3723 / 3600 = 1, 3723 / 60 % 60 = 2 and 3723 % 60 = 3, so "1:02:03". Hours
    // never roll over into days: 90000 seconds read "25:00:00".
    std::snprintf(
        text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

std::string writerNames(const JobRecord& r)
{
    if (r.writers.empty())
        return "none";
    WriterTable& table = WriterTable::instance();
    std::string text;
    for (int w : r.writers) {
        if (!text.empty())
            text += ", ";
        // The record holds indexes from 0, the mail shows numbers from 1: index 0 reads "1".
        text += std::to_string(w + 1);
        // A record read from the journal may name a writer that the present table does not have;
        // it is then listed by its number alone.
        if (w >= 0 && w < table.getNumWriters())
            text += std::string(" (") + table.getEntry(w).typeName.cText() + ")";
    }
    return text;
}

} // namespace

bool JobMail::isValidAddress(const std::string& address)
{
    if (address.empty() || address.size() > MaxAddress || address[0] == '-')
        return false;
    size_t at = address.find('@');
    // Refuses "@b", "a@" and "a@b@c"; the second search starts behind the first "@".
    if (at == std::string::npos || at == 0 || at + 1 == address.size() ||
        address.find('@', at + 1) != std::string::npos)
        return false;
    // As unsigned char, the bytes of UTF-8 letters are above 127 and pass; as signed ones they
    // would be negative and count as control characters.
    for (unsigned char c : address)
        if (c <= ' ' || c == 127)
            return false;
    return true;
}

std::string JobMail::subject(const JobRecord& r)
{
    return "Pyxserver job " + std::to_string(r.number) + ": " + JobRecord::stateName(r.state);
}

std::string JobMail::body(const JobRecord& r)
{
    // A record without a submission time is measured from its own end and so reads "0:00:00", not
    // the seconds since the epoch.
    long long from = r.submitted > 0 ? r.submitted : r.ended;
    return "Project: " + (r.project.empty() ? std::string("none") : r.project) + "\n" +
        "Copies written: " + std::to_string(r.written) + " of " + std::to_string(r.copies) + "\n" +
        "Copies failed: " + std::to_string(r.failed) + "\n" + "Writers: " + writerNames(r) + "\n" +
        "Time taken: " + duration(r.ended - from) + "\n" +
        "First error: " + (r.firstError.empty() ? std::string("none") : r.firstError) + "\n";
}

void JobMail::send(const JobRecord& r)
{
    if (r.notify.empty() || !r.isEnded())
        return;
    if (!isValidAddress(r.notify)) {
        Log::instance().log(
            2, String::EMPTY + "job " + r.number + ": no mail to an invalid address");
        return;
    }
    Mailer::sendInBackground(
        subject(r), r.notify, body(r), "the end of job " + std::to_string(r.number));
}
