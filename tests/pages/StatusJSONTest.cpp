// /status.json is written straight into its text: the bytes are those of the JSON
// library printing the same document, for facts with every kind of value (nulls
// without a store, users shown or not, empty lists, texts with quotes, control
// bytes, UTF-8 and bytes that are not UTF-8).
#include "pages/Status.h"

#include "foundation/Version.h"
#include "jobs/JobRegistry.h"
#include "web/Templates.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>

namespace {

using nlohmann::json;

// A time of zero or less counts as not set and becomes null. For example, 1798761600 is 20819
// whole days after 1970 and gives "2027-01-01T00:00:00Z".
json isoTime(long long seconds)
{
    if (seconds <= 0)
        return json(nullptr);
    time_t t = (time_t)seconds;
    struct tm utc;
    gmtime_r(&t, &utc);
    // The text takes 20 characters and a terminating zero, so 32 bytes are enough for years of
    // four digits.
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return json(text);
}

// Keeps a number that is unknown apart from one that is really 0: without a store the value is
// ignored and null is printed.
json orNull(bool known, long long value)
{
    return known ? json(value) : json(nullptr);
}

// The document as the library builds and prints it.
std::string byTheLibrary(const Status::Facts& f)
{
    // The list starts as json::array() so that it prints as [] when there are no writers; a
    // default json value would print as null. Objects of this json type keep their keys sorted, so
    // the order in which fields are written here does not matter, but Status::statusJSON has to
    // write its keys in alphabetical order to match.
    json writers = json::array();
    for (const WriterFacts& w : f.writers) {
        // The reserved seconds count in the state Reserved and are 0 otherwise. Being paused, not
        // the reason text, decides about the pause fields: a paused writer with an empty reason
        // prints "", one that is not paused prints null.
        json entry = {{"number", w.number}, {"type", w.typeName}, {"role", w.role()},
            {"media", w.mediaText}, {"state", w.stateName()}, {"percent", w.percent},
            {"reservedSeconds", w.state == WriterStatus::Reserved ? w.reservedSeconds : 0},
            {"failuresInARow", w.failuresInARow},
            {"pauseReason", w.paused ? json(w.pauseReason) : json(nullptr)},
            {"pausedSince", w.paused ? isoTime(w.pausedSince) : json(nullptr)}};
        // Without showUsers the key is left out altogether; with it, an empty holder is null. The
        // flag is read from each writer here, while jobs and history use the one in the facts.
        if (w.showUsers)
            entry["holder"] = w.holder.empty() ? json(nullptr) : json(w.holder);
        writers.push_back(entry);
    }
    // Queues carry no number of their own: the position gives it, counted from 1. The lengths {0,
    // 4, 1000} belong to writers 1, 2 and 3.
    json queues = json::array();
    for (size_t i = 0; i < f.queueLengths.size(); i++)
        queues.push_back({{"writer", int(i) + 1}, {"length", f.queueLengths[i]}});
    json jobs = json::array();
    for (const JobRecord& r : f.jobs) {
        // The job names the last writer in its list, and records count writers from 0 while the
        // document counts from 1: {0, 1} prints as 2, an empty list as null.
        json entry = {{"number", r.number}, {"kind", JobRecord::kindName(r.kind)},
            {"state", JobRecord::stateName(r.state)},
            {"writer", r.writers.empty() ? json(nullptr) : json(r.writers.back() + 1)},
            {"copies", r.copies}, {"copiesWritten", r.written},
            {"percent", JobRegistry::percentOf(r)}, {"submitted", isoTime(r.submitted)},
            {"started", isoTime(r.started)}};
        // Attempts stay in the order of the record, and a job without any prints []. An attempt
        // without a reason gets null there.
        json attempts = json::array();
        for (const CopyAttempt& a : r.attempts)
            attempts.push_back({{"copy", a.copy}, {"writer", a.writer + 1}, {"result", a.result},
                {"reason", a.reason.empty() ? json(nullptr) : json(a.reason)}});
        entry["attempts"] = attempts;
        if (f.showUsers)
            entry["owner"] = r.owner.empty() ? json(nullptr) : json(r.owner);
        jobs.push_back(entry);
    }
    json history = json::array();
    for (const Status::Row& row : f.rows) {
        // The value of "at" is taken from Status::isoTime, so what is compared here is how it is
        // printed. The conversion from local time is checked against mktime in StatusTest.
        std::string at = Status::isoTime(row);
        json entry = {{"number", row.number}, {"date", row.date}, {"time", row.time},
            {"sizeKB", row.sizeKB}, {"result", row.result},
            {"at", at.empty() ? json(nullptr) : json(at)},
            {"project", row.project.empty() ? json(nullptr) : json(row.project)}};
        // Both names depend on showUsers, but an empty user stays an empty text while an empty
        // holder becomes null.
        if (f.showUsers) {
            entry["user"] = row.user;
            entry["holder"] = row.holder.empty() ? json(nullptr) : json(row.holder);
        }
        history.push_back(entry);
    }
    const Status::Totals& t = f.totals;
    // Megabytes are whole numbers, rounded down by the division. The total is divided after both
    // kilobyte sums are added, so that their remainders count together.
    json doc = {
        {"server", {{"product", Templates::Product}, {"version", PYX_VERSION}}},
        {"writers", writers},
        {"queues", queues},
        {"connections", {{"open", f.connectionsOpen}, {"max", f.connectionsMax}}},
        {"projects", {{"open", orNull(f.haveStore, f.projectsOpen)}, {"max", f.projectsMax}}},
        {"spool",
            {{"projects", orNull(f.haveStore, f.projectsKept)},
                {"maxMBPerProject", f.maxMBPerProject},
                {"usedMB", orNull(f.haveStore, f.usedKB / 1024)},
                {"maxMB", orNull(f.haveStore, f.maxKB / 1024)}}},
        {"statistics",
            {{"sessionsSinceStart", t.sessionsSince},
                {"sessionsTotal", t.sessionsBefore + t.sessionsSince}, {"mbSinceStart", t.mbSince},
                {"mbTotal", (t.kbBefore + t.kbSince) / 1024}}},
        {"history", history},
        {"jobs", jobs},
        {"configurationError", f.firstError.empty() ? json(nullptr) : json(f.firstError)},
    };
    // The replace handler is needed for the texts that are not UTF-8: by default dump throws on
    // them, with it they print as U+FFFD. The false leaves valid UTF-8 unescaped, the 2 sets the
    // indent, and the document ends with a line feed that dump does not write.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

TEST(StatusJSON, TheBytesAreThoseOfTheLibrary)
{
    // Nothing at all: empty lists, nulls for the store and the error.
    Status::Facts empty;
    EXPECT_EQ(byTheLibrary(empty), Status::statusJSON(empty));

    // Each text goes into many fields at once. The empty one reaches the branches that print null
    // for an empty holder, owner, reason, project or error.
    const char* texts[] = {"plain", "", "a \"quoted\" \\ path", "tab\there\nline\r\x01\x1f\x7f",
        "K\xC3\xB6ln", "cut \xC3", "\xFF\xFE not UTF-8 \x80", "</script>&<"};
    for (bool showUsers : {false, true}) {
        for (const char* text : texts) {
            Status::Facts f;
            f.showUsers = showUsers;
            f.connectionsOpen = 3;
            f.connectionsMax = 10;
            // The store follows showUsers, so the two passes cover users hidden without a store
            // and users shown with one.
            f.haveStore = showUsers;
            f.projectsOpen = 2;
            f.projectsMax = 5;
            f.projectsKept = 7;
            f.maxMBPerProject = 700;
            // 123456 KB prints as 120 MB and the 99999999 KB below as 97656 MB, both rounded down.
            f.usedKB = 123456;
            f.maxKB = 99999999;
            f.totals.sessionsBefore = 40;
            f.totals.sessionsSince = 2;
            f.totals.mbBefore = 4000;
            f.totals.mbSince = 1400;
            // The odd kilobytes, 17 and 1023, add up to 1040 and so to one more megabyte: mbTotal
            // is 5401, where the sum of the two megabyte fields would be 5400.
            f.totals.kbBefore = 4000 * 1024 + 17;
            f.totals.kbSince = 1400 * 1024 + 1023;
            for (int i = 0; i < 3; i++) {
                Status::Row row;
                row.number = i + 1;
                // The second row's date and time give it an ISO time ("at").
                row.date = i == 1 ? "20270103" : "26-12-21";
                row.time = i == 1 ? "10:11:12" : text;
                row.user = std::string(text) + "@10.0.0.1";
                // This is more than 5 thousand million, too large for 32 bits, so a size cut to an
                // int would show. The LL keeps the product itself in 64 bits.
                row.sizeKB = 1024LL * 1024 * 1024 * 5 + i;
                row.result = i == 0 ? "OK" : text;
                // Rows read back from the history file have no project or holder.
                row.project = i == 2 ? std::string() : std::string(text);
                row.holder = i == 1 ? std::string() : std::string(text) + "@10.0.0.2";
                f.rows.push_back(row);
            }
            for (int i = 0; i < 3; i++) {
                WriterFacts w;
                w.number = i + 1;
                w.typeName = text;
                w.mediaText = i == 2 ? "-" : "CD-R DVD+R";
                w.reader = i == 2;
                w.state = i == 0 ? WriterStatus::Reserved : WriterStatus::Free;
                w.percent = 37 * i;
                w.holder = i == 0 ? std::string(text) : std::string();
                // Set for all three writers although the first alone is reserved: the other two
                // must still print 0.
                w.reservedSeconds = 59;
                w.showUsers = showUsers;
                // One writer paused by hand (no reason), one after failures.
                w.failuresInARow = i;
                w.paused = i > 0;
                // The second writer is paused with no time, so its pausedSince is null although
                // its pauseReason is an empty text. The third prints both.
                w.pausedSince = i == 2 ? 1798761600 : 0;
                w.pauseReason = i == 2 ? std::string(text) : std::string();
                f.writers.push_back(w);
            }
            f.queueLengths = {0, 4, 1000};
            // The first job has every part filled in; the second has no owner, writers, times or
            // attempts and so prints nulls and an empty list.
            for (int i = 0; i < 2; i++) {
                JobRecord r;
                r.number = 17 + i;
                r.kind = i == 0 ? JobKind::Burn : JobKind::Copy;
                r.state = i == 0 ? JobState::Writing : JobState::Done;
                r.owner = i == 0 ? std::string(text) : std::string();
                r.copies = 3;
                r.written = i;
                r.submitted = i == 0 ? 1798761600 : 0;
                r.started = i == 0 ? 1798761660 : 0;
                if (i == 0) {
                    r.writers = {0, 1};
                    // One copy takes two attempts: it fails on the first writer with the text as
                    // its reason, then succeeds on the second without a reason.
                    CopyAttempt failed, written;
                    failed.copy = 1;
                    failed.writer = 0;
                    failed.result = "failed";
                    failed.reason = text;
                    written.copy = 1;
                    written.writer = 1;
                    written.result = "written";
                    r.attempts = {failed, written};
                }
                f.jobs.push_back(r);
            }
            f.firstError = text;
            EXPECT_EQ(byTheLibrary(f), Status::statusJSON(f))
                << "showUsers " << showUsers << ", text [" << text << "]";
        }
    }
}

} // namespace
