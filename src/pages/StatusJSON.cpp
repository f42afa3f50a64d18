// The status page's facts as one JSON document for programs ("/status.json").
//
// The field names are an interface that clients build against: add fields, never
// rename or drop one. README.md describes them.
//
// The document is written straight into its text, as the JSON library prints a
// document (two blanks of indent, the names of an object in byte order): building
// the library's tree first made a few thousand allocations per request. The library
// still writes every text that is not plain printable ASCII, so that escapes and
// the replacement of bytes that are not UTF-8 stay exactly its own.
#include "pages/Status.h"

#include "foundation/Version.h"
#include "jobs/JobRegistry.h"
#include "pages/WriterFacts.h"
#include "web/Templates.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

// Writes one document in the layout of nlohmann::json::dump(2). The caller gives
// the names of each object in byte order.
class DocumentWriter {
public:
    explicit DocumentWriter(std::string& out) : out_(out) { }

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // The name of the next member of the object open now.
    void name(const char* n)
    {
        element();
        out_ += '"';
        out_ += n;
        out_ += "\": ";
        named_ = true;
    }
    void number(long long n)
    {
        element();
        out_ += std::to_string(n);
    }
    void text(const std::string& s)
    {
        element();
        bool plain = true;
        for (unsigned char c : s)
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
                plain = false;
                break;
            }
        if (plain) {
            out_ += '"';
            out_ += s;
            out_ += '"';
        } else {
            // Texts from clients and media need not be UTF-8: replace what is not.
            out_ +=
                nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    }
    void null()
    {
        element();
        out_ += "null";
    }

private:
    // Before a value: its place in the array or after its name.
    void element()
    {
        if (named_) {
            named_ = false;
            return;
        }
        if (open_.empty())
            return;
        out_ += open_.back() ? "\n" : ",\n";
        open_.back() = false;
        out_.append(2 * open_.size(), ' ');
    }
    void open(char bracket)
    {
        element();
        out_ += bracket;
        open_.push_back(true);
    }
    void close(char bracket)
    {
        bool empty = open_.back();
        open_.pop_back();
        if (!empty) {
            out_ += '\n';
            out_.append(2 * open_.size(), ' ');
        }
        out_ += bracket;
    }

    std::string& out_;
    std::vector<bool> open_; // per open container: nothing in it yet
    bool named_ = false; // a name was written: the value follows it
};

void textOrNull(DocumentWriter& w, const std::string& s)
{
    if (s.empty())
        w.null();
    else
        w.text(s);
}

// Seconds since the epoch as an ISO 8601 time in UTC; null for 0 (not yet).
void isoTime(DocumentWriter& w, long long seconds)
{
    if (seconds <= 0) {
        w.null();
        return;
    }
    time_t t = (time_t)seconds;
    struct tm utc;
    gmtime_r(&t, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    w.text(text);
}

// A number of the store, or null without a store.
void orNull(DocumentWriter& w, bool known, long long value)
{
    if (known)
        w.number(value);
    else
        w.null();
}

void writers(DocumentWriter& w, const Status::Facts& f)
{
    w.beginArray();
    for (const WriterFacts& writer : f.writers) {
        w.beginObject();
        w.name("failuresInARow");
        w.number(writer.failuresInARow);
        if (writer.showUsers) {
            w.name("holder");
            textOrNull(w, writer.holder);
        }
        w.name("media");
        w.text(writer.mediaText);
        w.name("number");
        w.number(writer.number);
        w.name("pauseReason");
        if (writer.paused)
            w.text(writer.pauseReason);
        else
            w.null();
        w.name("pausedSince");
        if (writer.paused)
            isoTime(w, writer.pausedSince);
        else
            w.null();
        w.name("percent");
        w.number(writer.percent);
        w.name("reservedSeconds");
        w.number(writer.state == WriterStatus::Reserved ? writer.reservedSeconds : 0);
        w.name("role");
        w.text(writer.role());
        w.name("state");
        w.text(writer.stateName());
        w.name("type");
        w.text(writer.typeName);
        w.endObject();
    }
    w.endArray();
}

// The jobs as listJobs shows them to everyone: unfinished first, then the last
// finished ones.
void jobs(DocumentWriter& w, const Status::Facts& f)
{
    w.beginArray();
    for (const JobRecord& r : f.jobs) {
        w.beginObject();
        // Every try at a copy, in the order they ended.
        w.name("attempts");
        w.beginArray();
        for (const CopyAttempt& a : r.attempts) {
            w.beginObject();
            w.name("copy");
            w.number(a.copy);
            w.name("reason");
            textOrNull(w, a.reason);
            w.name("result");
            w.text(a.result);
            w.name("writer");
            w.number(a.writer + 1);
            w.endObject();
        }
        w.endArray();
        w.name("copies");
        w.number(r.copies);
        w.name("copiesWritten");
        w.number(r.written);
        w.name("kind");
        w.text(JobRecord::kindName(r.kind));
        w.name("number");
        w.number(r.number);
        if (f.showUsers) {
            w.name("owner");
            textOrNull(w, r.owner);
        }
        w.name("percent");
        w.number(JobRegistry::percentOf(r));
        w.name("started");
        isoTime(w, r.started);
        w.name("state");
        w.text(JobRecord::stateName(r.state));
        w.name("submitted");
        isoTime(w, r.submitted);
        w.name("writer");
        if (r.writers.empty())
            w.null();
        else
            w.number(r.writers.back() + 1);
        w.endObject();
    }
    w.endArray();
}

} // namespace

std::string Status::statusJSON(const Facts& f)
{
    std::string out;
    out.reserve(4096 + f.rows.size() * 160 + f.jobs.size() * 300);
    DocumentWriter w(out);
    const Totals& t = f.totals;
    w.beginObject();
    w.name("configurationError");
    textOrNull(w, f.firstError);
    w.name("connections");
    w.beginObject();
    w.name("max");
    w.number(f.connectionsMax);
    w.name("open");
    w.number(f.connectionsOpen);
    w.endObject();
    w.name("history");
    w.beginArray();
    for (const Row& row : f.rows) {
        w.beginObject();
        w.name("at");
        textOrNull(w, Status::isoTime(row));
        w.name("date");
        w.text(row.date);
        if (f.showUsers) {
            w.name("holder");
            textOrNull(w, row.holder);
        }
        w.name("number");
        w.number(row.number);
        w.name("project");
        textOrNull(w, row.project);
        w.name("result");
        w.text(row.result);
        w.name("sizeKB");
        w.number(row.sizeKB);
        w.name("time");
        w.text(row.time);
        if (f.showUsers) {
            w.name("user");
            w.text(row.user);
        }
        w.endObject();
    }
    w.endArray();
    w.name("jobs");
    jobs(w, f);
    w.name("projects");
    w.beginObject();
    w.name("max");
    w.number(f.projectsMax);
    w.name("open");
    orNull(w, f.haveStore, f.projectsOpen);
    w.endObject();
    w.name("queues");
    w.beginArray();
    for (size_t i = 0; i < f.queueLengths.size(); i++) {
        w.beginObject();
        w.name("length");
        w.number(f.queueLengths[i]);
        w.name("writer");
        w.number((long long)i + 1);
        w.endObject();
    }
    w.endArray();
    w.name("server");
    w.beginObject();
    w.name("product");
    w.text(Templates::Product);
    w.name("version");
    w.text(PYX_VERSION);
    w.endObject();
    w.name("spool");
    w.beginObject();
    w.name("maxMB");
    orNull(w, f.haveStore, f.maxKB / 1024);
    w.name("maxMBPerProject");
    w.number(f.maxMBPerProject);
    w.name("projects");
    orNull(w, f.haveStore, f.projectsKept);
    w.name("usedMB");
    orNull(w, f.haveStore, f.usedKB / 1024);
    w.endObject();
    w.name("statistics");
    w.beginObject();
    w.name("mbSinceStart");
    w.number(t.mbSince);
    w.name("mbTotal");
    w.number((t.kbBefore + t.kbSince) / 1024);
    w.name("sessionsSinceStart");
    w.number(t.sessionsSince);
    w.name("sessionsTotal");
    w.number(t.sessionsBefore + t.sessionsSince);
    w.endObject();
    w.name("writers");
    writers(w, f);
    w.endObject();
    out += '\n';
    return out;
}
