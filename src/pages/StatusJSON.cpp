// The status page's facts as one JSON document for programs ("/status.json").
//
// The field names are an interface that clients build against: add fields, never
// rename or drop one. README.md describes them.
#include "pages/Status.h"

#include "config/Config.h"
#include "config/ConfigErrorRecord.h"
#include "foundation/Version.h"
#include "jobs/JobRegistry.h"
#include "pages/WriterFacts.h"
#include "queues/WriterQueues.h"
#include "service/ConnectionRegistry.h"
#include "spool/Store.h"
#include "web/Templates.h"

#include <ctime>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

json isoTime(long long seconds);

json writersJSON(const Status::Facts& f)
{
    json writers = json::array();
    for (const WriterFacts& w : f.writers) {
        json entry = {
            {"number", w.number},
            {"type", w.typeName},
            {"role", w.role()},
            {"media", w.mediaText},
            {"state", w.stateName()},
            {"percent", w.percent},
            {"reservedSeconds", w.state == WriterStatus::Reserved ? w.reservedSeconds : 0},
            {"failuresInARow", w.failuresInARow},
            {"pauseReason", w.paused ? json(w.pauseReason) : json(nullptr)},
            {"pausedSince", w.paused ? isoTime(w.pausedSince) : json(nullptr)},
        };
        if (w.showUsers)
            entry["holder"] = w.holder.empty() ? json(nullptr) : json(w.holder);
        writers.push_back(entry);
    }
    return writers;
}

// The length of every writer's queue (none before the queues are built).
json queuesJSON(const Status::Facts& f)
{
    json queues = json::array();
    for (size_t i = 0; i < f.queueLengths.size(); i++)
        queues.push_back({{"writer", int(i) + 1}, {"length", f.queueLengths[i]}});
    return queues;
}

// Seconds since the epoch as an ISO 8601 time in UTC; null for 0 (not yet).
json isoTime(long long seconds)
{
    if (seconds <= 0)
        return json(nullptr);
    time_t t = (time_t)seconds;
    struct tm utc;
    gmtime_r(&t, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return json(text);
}

// The jobs as listJobs shows them to everyone: unfinished first, then the last
// finished ones.
json jobsJSON(const Status::Facts& f)
{
    bool showUsers = f.showUsers;
    json jobs = json::array();
    for (const JobRecord& r : f.jobs) {
        json entry = {
            {"number", r.number},
            {"kind", JobRecord::kindName(r.kind)},
            {"state", JobRecord::stateName(r.state)},
            {"writer", r.writers.empty() ? json(nullptr) : json(r.writers.back() + 1)},
            {"copies", r.copies},
            {"copiesWritten", r.written},
            {"percent", JobRegistry::percentOf(r)},
            {"submitted", isoTime(r.submitted)},
            {"started", isoTime(r.started)},
        };
        json attempts = json::array();
        for (const CopyAttempt& a : r.attempts)
            attempts.push_back({{"copy", a.copy}, {"writer", a.writer + 1}, {"result", a.result},
                {"reason", a.reason.empty() ? json(nullptr) : json(a.reason)}});
        entry["attempts"] = attempts;
        if (showUsers)
            entry["owner"] = r.owner.empty() ? json(nullptr) : json(r.owner);
        jobs.push_back(entry);
    }
    return jobs;
}

// A number of the store, or null without a store.
json orNull(bool known, long long value)
{
    return known ? json(value) : json(nullptr);
}

} // namespace

std::string Status::statusJSON(const Facts& f)
{
    json history = json::array();
    for (const Row& row : f.rows) {
        std::string at = Status::isoTime(row);
        json entry = {{"number", row.number}, {"date", row.date}, {"time", row.time},
            {"sizeKB", row.sizeKB}, {"result", row.result},
            {"at", at.empty() ? json(nullptr) : json(at)},
            {"project", row.project.empty() ? json(nullptr) : json(row.project)}};
        if (f.showUsers) {
            entry["user"] = row.user;
            entry["holder"] = row.holder.empty() ? json(nullptr) : json(row.holder);
        }
        history.push_back(entry);
    }
    const Totals& t = f.totals;
    json doc = {
        {"server", {{"product", Templates::Product}, {"version", PYX_VERSION}}},
        {"writers", writersJSON(f)},
        {"queues", queuesJSON(f)},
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
        {"jobs", jobsJSON(f)},
        {"configurationError", f.firstError.empty() ? json(nullptr) : json(f.firstError)},
    };
    // Texts from clients and media need not be UTF-8: replace what is not.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
