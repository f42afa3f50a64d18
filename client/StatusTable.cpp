// The status table.
#include "StatusTable.h"

#include "Format.h"

#include <algorithm>
#include <map>

namespace {

using nlohmann::json;

// Writer states with progress worth a percentage.
bool showsPercent(const std::string& state)
{
    // An idle or reserved writer, or one whose state is unknown, has no job under way, so its
    // percentage would mislead.
    return state != "free" && state != "reserved" && !state.empty();
}

// Only whole numbers count: a fraction, a text or a missing member gives fallback. The default of
// -1 lets callers tell "unknown" from a real 0.
long long number(const json& object, const char* name, long long fallback = -1)
{
    if (!object.is_object())
        return fallback;
    auto found = object.find(name);
    return found != object.end() && found->is_number_integer() ? found->get<long long>() : fallback;
}

// Text from the server passes through Format::printable here, so callers print the result as it
// is; anything but a string reads as empty.
std::string text(const json& object, const char* name)
{
    if (!object.is_object())
        return "";
    auto found = object.find(name);
    return found != object.end() && found->is_string()
        ? Format::printable(found->get<std::string>())
        : "";
}

const json& part(const json& document, const char* name)
{
    // Static because a reference to it is returned. A missing part thus reads as null, which fails
    // the is_object and is_array tests of the callers, so they simply leave that part out.
    static const json none;
    auto found = document.find(name);
    return found == document.end() ? none : *found;
}

// "236 MB" as the server counts (1024 * 1024 bytes), "?" when unknown.
std::string mb(long long n)
{
    return n < 0 ? "?" : Format::count(n) + " MB";
}

std::string plural(long long n, const char* one, const char* many)
{
    return Format::count(n) + " " + (n == 1 ? one : many);
}

// A history row's size as the status page gives it: KB up to 1024 KB, else MB.
std::string rowSize(long long kb)
{
    // 1023 stays "1023 KB" and 1024 becomes "1 MB"; the division drops the rest, so 2047 is "1 MB"
    // too.
    return kb < 1024 ? Format::count(kb) + " KB" : Format::count(kb / 1024) + " MB";
}

// A row's ISO time ("2027-01-03T22:01:02Z"), else "2027-01-03 23:01:02" from its date
// "20270103" and time as the server recorded them.
std::string rowTime(const json& row)
{
    std::string at = text(row, "at");
    if (!at.empty())
        return at;
    std::string date = text(row, "date"), time = text(row, "time");
    // Only eight digits are split, "20270103" into "2027-01-03"; a date in any other form is shown
    // as it came.
    if (date.size() == 8 && date.find_first_not_of("0123456789") == std::string::npos)
        date = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
    return date + " " + time;
}

// A table of cells in columns: numbers (right) where right says so, text left.
class Columns {
public:
    // The head becomes the first row, so it takes part in the widths like any other. It also fixes
    // the number of columns: right and every added row must have as many entries as head.
    Columns(std::vector<std::string> head, std::vector<bool> right)
        : right_(std::move(right)), rows_{std::move(head)}
    {
    }
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    std::string text() const
    {
        // One width per column, the longest cell in bytes, so the padding computed below is never
        // negative.
        std::vector<size_t> widths(rows_[0].size(), 0);
        for (const auto& row : rows_)
            for (size_t i = 0; i < row.size(); i++)
                widths[i] = std::max(widths[i], row[i].size());
        std::string out;
        for (const auto& row : rows_) {
            std::string line;
            for (size_t i = 0; i < row.size(); i++) {
                std::string pad(widths[i] - row[i].size(), ' ');
                line += (i ? "  " : "") + (right_[i] ? pad + row[i] : row[i] + pad);
            }
            // Cuts the padding after the last filled cell, so no line ends in blanks.
            line.erase(line.find_last_not_of(' ') + 1);
            out += line + "\n";
        }
        return out;
    }

private:
    std::vector<bool> right_;
    std::vector<std::vector<std::string>> rows_;
};

// True as soon as one writer has the member at all, even with an empty value: that a server sends
// it shows that it gives users away, and the column then appears for all its writers.
bool showsHolders(const json& document)
{
    const json& writers = part(document, "writers");
    if (writers.is_array())
        for (const json& w : writers)
            if (w.is_object() && w.contains("holder"))
                return true;
    return false;
}

// The writers of one server as rows (with server first when it is not empty).
void addWriters(Columns& table, const ServerStatus& status, const std::string& server, bool holders)
{
    // Entries without a whole number as length are stored as -1 and shown as "-" below, just like
    // a writer with no entry; a 0 is shown as 0.
    std::map<long long, long long> queues;
    const json& q = part(status.document, "queues");
    if (q.is_array())
        for (const json& entry : q)
            queues[number(entry, "writer")] = number(entry, "length");
    // The cells must follow the order of the columns in writerTable, with the server and the
    // holder present under the same conditions; a change in one needs the same change in the
    // other.
    for (const WriterLine& w : status.writers) {
        std::vector<std::string> row;
        if (!server.empty())
            row.push_back(server);
        row.push_back(std::to_string(w.number));
        row.push_back(w.role.empty() ? "writer" : Format::printable(w.role));
        row.push_back(Format::printable(w.type));
        row.push_back(Format::printable(w.state));
        row.push_back(
            w.percent >= 0 && showsPercent(w.state) ? std::to_string(w.percent) + "%" : "");
        auto queue = queues.find(w.number);
        row.push_back(
            queue == queues.end() || queue->second < 0 ? "-" : std::to_string(queue->second));
        if (holders)
            row.push_back(Format::printable(w.holder));
        // The time left makes sense only while the writer is reserved; reservedSeconds is -1 when
        // the server did not give it.
        row.push_back(w.state == "reserved" && w.reservedSeconds > 0
                ? Format::clock(w.reservedSeconds) + " left"
                : "");
        table.add(row);
    }
}

Columns writerTable(bool server, bool holders)
{
    std::vector<std::string> head = {"no.", "role", "type", "state", "done", "queue"};
    std::vector<bool> right = {true, false, false, false, true, true};
    if (holders) {
        head.push_back("holder");
        right.push_back(false);
    }
    // Added after the optional holder, so that the time left stays the last column, as in
    // addWriters.
    head.push_back("reserved");
    right.push_back(false);
    if (server) {
        // Inserted at the front last of all, which shifts the names and the alignments together
        // and keeps them in step.
        head.insert(head.begin(), "server");
        right.insert(right.begin(), false);
    }
    return Columns(head, right);
}

// The spool, connections and statistics in words; each line begins with prefix.
std::string parts(const json& document, const std::string& prefix)
{
    std::string out;
    const json& spool = part(document, "spool");
    // Without maxMB there is no spool line at all; with it, single values that cannot be read
    // become "?".
    if (spool.is_object() && spool.contains("maxMB")) {
        // "236 of 4000 MB, 10 projects"
        long long used = number(spool, "usedMB"), max = number(spool, "maxMB");
        std::string line = prefix + "spool: " + (used < 0 ? "?" : std::to_string(used)) + " of " +
            (max < 0 ? "?" : std::to_string(max)) + " MB";
        if (number(spool, "projects") >= 0)
            line += ", " + std::to_string(number(spool, "projects")) +
                (number(spool, "projects") == 1 ? " project" : " projects");
        // A limit of 0 or a missing one is not mentioned.
        if (number(spool, "maxMBPerProject") > 0)
            line += " (at most " + mb(number(spool, "maxMBPerProject")) + " a project)";
        out += line + "\n";
    }
    const json& connections = part(document, "connections");
    const json& projects = part(document, "projects");
    // Both share one line and either may be missing; the "; " is written only when connections
    // came before it.
    if (connections.is_object() || projects.is_object()) {
        std::string line = prefix;
        if (connections.is_object())
            line += "connections: " + Format::count(number(connections, "open", 0)) + " of " +
                Format::count(number(connections, "max", 0)) + " open";
        if (projects.is_object())
            line += std::string(connections.is_object() ? "; " : "") + "projects: " +
                (number(projects, "open") < 0 ? "?" : Format::count(number(projects, "open"))) +
                " of " + Format::count(number(projects, "max", 0)) + " open";
        out += line + "\n";
    }
    const json& statistics = part(document, "statistics");
    // sessionsTotal decides whether the line appears; the other counts read as 0 when missing.
    if (statistics.is_object() && statistics.contains("sessionsTotal"))
        out += prefix +
            "written: " + plural(number(statistics, "sessionsSinceStart", 0), "disc", "discs") +
            ", " + mb(number(statistics, "mbSinceStart", 0)) + " since the start; " +
            plural(number(statistics, "sessionsTotal", 0), "disc", "discs") + ", " +
            mb(number(statistics, "mbTotal", 0)) + " in all\n";
    return out;
}

std::string history(const json& document)
{
    const json& rows = part(document, "history");
    if (!rows.is_array() || rows.empty())
        return "";
    // The project and the user when the server gives them.
    bool projects = false, users = false;
    // All rows are looked at before the table is built, because one row with a project or a user
    // adds the column for every row; rows without it get an empty cell from text.
    for (const json& row : rows) {
        projects = projects || (row.is_object() && row.contains("project"));
        users = users || (row.is_object() && row.contains("user"));
    }
    std::vector<std::string> head = {"no.", "time", "size", "result"};
    std::vector<bool> right = {true, false, true, false};
    if (projects) {
        head.push_back("project");
        right.push_back(false);
    }
    if (users) {
        head.push_back("user");
        right.push_back(false);
    }
    Columns table(head, right);
    for (const json& row : rows) {
        std::vector<std::string> cells = {std::to_string(number(row, "number", 0)), rowTime(row),
            rowSize(number(row, "sizeKB", 0)), text(row, "result")};
        if (projects)
            cells.push_back(text(row, "project"));
        if (users)
            cells.push_back(text(row, "user"));
        table.add(cells);
    }
    return "history, newest first:\n" + table.text();
}

} // namespace

namespace StatusTable {

std::string configurationError(const nlohmann::json& document)
{
    // The leading :: is needed: inside this namespace the plain name finds the StatusTable::text
    // overloads, which hide the helper above.
    return document.is_object() ? ::text(document, "configurationError") : "";
}

std::string text(const ServerStatus& status)
{
    std::string out;
    std::string error = configurationError(status.document);
    if (!error.empty())
        out += "configuration error: " + error + "\n";
    // Table and rows must get the same answer from showsHolders, or the cells would not match the
    // head.
    Columns table = writerTable(false, showsHolders(status.document));
    addWriters(table, status, "", showsHolders(status.document));
    return out + table.text() + parts(status.document, "") + history(status.document);
}

std::string text(const std::vector<Source>& sources)
{
    std::string out;
    // One table serves all servers, so the holder column appears for all of them when a single one
    // has it; this must be settled before the table is made.
    bool holders = false;
    for (const Source& s : sources) {
        if (!s.status)
            continue;
        holders = holders || showsHolders(s.status->document);
        std::string error = configurationError(s.status->document);
        if (!error.empty())
            out += Format::printable(s.server) + ": configuration error: " + error + "\n";
    }
    Columns table = writerTable(true, holders);
    // The name must not be empty here: addWriters would then leave out the first cell while the
    // head has the server column.
    for (const Source& s : sources)
        if (s.status)
            addWriters(table, *s.status, Format::printable(s.server), holders);
    out += table.text();
    // Every line carries its server's name, as the parts of several servers follow one another.
    // The history is not shown here, only in the text of a single server.
    for (const Source& s : sources) {
        if (!s.status)
            out += Format::printable(s.server) + ": did not answer: " + Format::printable(s.error) +
                "\n";
        else
            out += parts(s.status->document, Format::printable(s.server) + ": ");
    }
    return out;
}

} // namespace StatusTable
