// The status data and the tables of the status page.
#include "pages/Status.h"

#include "accounts/Mailer.h"
#include "config/Config.h"
#include "config/ConfigErrorRecord.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/JobRegistry.h"
#include "jobs/UsageRecords.h"
#include "pages/StatusServer.h"
#include "pages/WriterFacts.h"
#include "queues/WriterQueues.h"
#include "service/ConnectionRegistry.h"
#include "spool/Store.h"
#include "web/Html.h"
#include "web/Templates.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The i18n marks leave the functions here as they are written, inside attribute values too, so the
// tables are not finished HTML until the marks are replaced.
const char CellStart[] = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
const char CellEnd[] = "</td>";
const char CellColour[] = "\"<i18n>colorTableCellBackground</i18n>\"";

// Puts content into the cell unescaped, because callers pass markup through it. Text that comes
// from outside must go through escapeHTML() first.
std::string cell(const std::string& content)
{
    return CellStart + content + CellEnd;
}

void appendCell(std::string& text, const std::string& content)
{
    text += CellStart;
    text += content;
    text += CellEnd;
}

std::string cell(long long n)
{
    return cell(std::to_string(n));
}

// Up to and including 1024 the size stays in KB; above that it is cut to whole MB, so 1024 gives
// "1024 KB" and 2047 gives "1 MB".
std::string sizeText(long long kb)
{
    return kb <= 1024 ? std::to_string(kb) + " KB" : std::to_string(kb / 1024) + " MB";
}

// The words of one "sessions" line, split at blanks, tabs and line ends.
std::vector<std::string> wordsOf(const char* line)
{
    std::vector<std::string> words;
    const char* p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            p++;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
            p++;
        if (p > start)
            words.emplace_back(start, p);
    }
    return words;
}

// Accepts a word when the whole of it is a decimal number that fits: "12x" fails at the end test
// and an overflow through errno, which has to be cleared first because strtoll does not reset it.
// The empty word is refused beforehand, since it would pass both tests as 0.
bool readInt64(const std::string& word, long long& value)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = strtoll(word.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

} // namespace

Status& Status::instance()
{
    // Created at the first call and not deleted here, so code that still runs while the process
    // exits can use it.
    static Status* status = new Status();
    return *status;
}

Status::Status()
{
    pthread_mutex_init(&historyMutex_, nullptr);
}

Status::~Status()
{
    pthread_mutex_destroy(&historyMutex_);
}

// Rows, write position and totals are reset under one lock, because newestRows() works out
// positions from the ring and next_ together. Numbering starts again at 1; the start time stays.
void Status::clear()
{
    pthread_mutex_lock(&historyMutex_);
    ring_.clear();
    next_ = 0;
    totals_ = Totals();
    pthread_mutex_unlock(&historyMutex_);
}

void Status::addHistory(
    const String& date, const String& time, const String& user, int sizeKB, const String& result)
{
    addCopy(date, time, user, sizeKB, result, std::string(), std::string());
}

// Adds one row to the history and, for a successful copy, to the totals. The row is built before
// the lock is taken and then moved in, which keeps the copying of strings out of the locked part.
void Status::addCopy(const String& date, const String& time, const String& user, int sizeKB,
    const String& result, const std::string& project, const std::string& holder)
{
    Row row;
    row.date = date.cText();
    row.time = time.cText();
    row.user = user.cText();
    row.sizeKB = sizeKB;
    row.result = result.cText();
    row.project = project;
    row.holder = holder;
    // Success is read from the result text: "OK" anywhere in it counts. Other rows are kept in the
    // history too, but do not add to the totals.
    bool ok = row.result.find("OK") != std::string::npos;
    pthread_mutex_lock(&historyMutex_);
    if (ok) {
        totals_.sessionsSince++;
        totals_.kbSince += sizeKB;
        // Derived from the sum of KB, not summed up from rounded sizes: three copies of 1000 KB
        // make 3000 KB and thus 2 MB, where rounding each one first would make 0.
        totals_.mbSince = totals_.kbSince / 1024;
    }
    // Counts rows of any result, so a row keeps its number when older ones are overwritten.
    row.number = ++totals_.rowsAdded;
    // The ring grows at its end until it is full, while next_ stays 0, the place of the oldest
    // row. From then on the oldest is replaced: with a capacity of 4 the fifth row goes to index 0
    // and next_ becomes 1.
    if (int(ring_.size()) < HistoryCapacity) {
        ring_.push_back(std::move(row));
    } else {
        ring_[next_] = std::move(row);
        next_ = (next_ + 1) % HistoryCapacity;
    }
    pthread_mutex_unlock(&historyMutex_);
}

// Replays the session log through addHistory() and then books what it counted as the time before
// this start. A missing file simply adds nothing.
void Status::loadHistory()
{
    std::string path =
        std::string(Config::instance().getActiveValue("logDir").cText()) + "/sessions";
    FILE* f = fopen(path.c_str(), "r");
    if (f) {
        char line[MaxHistoryLine + 1];
        while (fgets(line, sizeof line, f)) {
            std::vector<std::string> w = wordsOf(line);
            long long bytes;
            // Words 0, 1, 2 and 5 are the date, time, user and size in bytes; a line without them,
            // or whose size is no number, is skipped. The result is word 7 and may be missing.
            if (w.size() < 6 || !readInt64(w[5], bytes))
                continue;
            std::string result = w.size() > 7 ? w[7] : std::string();
            // The log line is split at blanks, so a result of several words has them joined by
            // underscores: "write_error" becomes "write error" again.
            for (char& c : result)
                if (c == '_')
                    c = ' ';
            long long kb = bytes / 1024;
            // The size is limited to INT_MAX because addHistory() takes an int of KB; a larger
            // number would not survive the conversion.
            addHistory(String(w[0].c_str()), String(w[1].c_str()), String(w[2].c_str()),
                int(std::min<long long>(kb, INT_MAX)), String(result.c_str()));
        }
        fclose(f);
    }
    // Locked here and not around the loop, since addCopy() takes the same mutex for each row and
    // would block on it. The rows and their numbering stay; just the sums move from "since" to
    // "before".
    pthread_mutex_lock(&historyMutex_);
    totals_.sessionsBefore = totals_.sessionsSince;
    totals_.mbBefore = totals_.mbSince;
    totals_.kbBefore = totals_.kbSince;
    totals_.sessionsSince = 0;
    totals_.mbSince = 0;
    totals_.kbSince = 0;
    pthread_mutex_unlock(&historyMutex_);
}

// Returns an empty text when there is nothing to report: either no address is configured, or the
// mail program exists and may be executed.
std::string Status::mailProblem()
{
    if (Config::instance().getEMailOnError().length() == 0)
        return std::string();
    const char* program = Mailer::program();
    if (access(program, X_OK) == 0)
        return std::string();
    return std::string("eMailOnError is set, but the mail program ") + program +
        " is missing: error mails are not sent. They need a mail program and a mail transfer "
        "agent.";
}

std::string Status::mailNote()
{
    std::string problem = mailProblem();
    if (problem.empty())
        return problem;
    return "<p class=\"notice\" id=\"mailProblem\">" + escapeHTML(problem) + "</p>\n";
}

// Order matters: the log is loaded before the history sink is installed, because loadHistory()
// moves all sums to "before", and a copy reported earlier through the sink would be moved along
// with them.
void Status::start()
{
    instance().startedAt_ = (long long)Clock::current().now();
    instance().loadHistory();
    UsageRecords::instance().installHistorySink(&instance());
    std::string problem = mailProblem();
    if (!problem.empty())
        Log::instance().log(1, problem.c_str());
    int port = Config::instance().getStatusPortNo();
    // Port 0 means that no separate status server is wanted. One that started is left running and
    // not deleted here; one that failed is deleted after a log entry, and the program goes on
    // without it.
    if (port != 0) {
        StatusServer* server = new StatusServer(port);
        if (!server->start()) {
            Log::instance().log(
                1, String::EMPTY + "cannot start the status server on port " + port);
            delete server;
        }
    }
}

std::vector<Status::Row> Status::newestRows(int n) const
{
    std::vector<Row> rows;
    pthread_mutex_lock(&historyMutex_);
    int held = int(ring_.size());
    // With an empty ring n becomes 0 at most, so the loop below does not run and its division by
    // held is not reached.
    if (n > held)
        n = held;
    // The newest row sits just before next_ once the ring is full, else at the end.
    int newest =
        held < HistoryCapacity ? held - 1 : (next_ + HistoryCapacity - 1) % HistoryCapacity;
    // Walks backwards and wraps around. With a capacity of 4 and six rows added, rows 5 and 6 lie
    // at 0 and 1 and next_ is 2; newest is (2 + 4 - 1) % 4 = 1, and the indices 1, 0, 3, 2 give
    // rows 6, 5, 4, 3.
    for (int i = 0; i < n; i++)
        rows.push_back(ring_[(newest - i + held) % held]);
    pthread_mutex_unlock(&historyMutex_);
    return rows;
}

Status::Totals Status::totals() const
{
    pthread_mutex_lock(&historyMutex_);
    Totals t = totals_;
    pthread_mutex_unlock(&historyMutex_);
    return t;
}

// Collects what the tables show into one structure, so that tables made from the same Facts agree
// with each other and making them needs no further reading of the live objects, apart from the
// percentage of a job.
Status::Facts Status::facts() const
{
    Config& config = Config::instance();
    Facts f;
    f.showUsers = config.getActiveBoolean("showUsers");
    f.connectionsOpen = ConnectionRegistry::instance().openCount();
    f.connectionsMax = config.getActiveInt("maxOpenConnections");
    f.projectsMax = config.getActiveInt("maxOpenSessions");
    f.maxMBPerProject = config.getActiveInt("maxMBytesPerSession");
    // Without a store these fields keep their defaults, and haveStore tells the tables to show a
    // question mark instead of them.
    if (std::shared_ptr<Store> store = Store::current()) {
        f.haveStore = true;
        f.projectsOpen = store->getOpenSessions();
        f.projectsKept = store->getSessionsTotal();
        f.usedKB = store->getSizeInKBytes();
        f.maxKB = store->getMaxSizeInKBytes();
    }
    // totals() and newestRows() each lock the history themselves, so this function must not be
    // called with historyMutex_ held.
    f.totals = totals();
    f.rows = newestRows(config.getActiveInt("historyLength"));
    f.writers = WriterFacts::all();
    f.jobs = JobRegistry::instance().list(JobCaller(), true);
    // Position i belongs to queue i. Without queues the list stays empty.
    if (std::shared_ptr<WriterQueues> all = WriterQueues::current())
        for (int i = 0; i < all->getNumOfQueues(); i++)
            f.queueLengths.push_back(all->queueLength(i));
    f.firstError = ConfigErrorRecord::instance().getFirstError().cText();
    return f;
}

std::string Status::connectsTable(const Facts& f)
{
    return "<tr>\n" + cell("<i18n>Connections</i18n>") + cell(f.connectionsOpen) +
        cell(f.connectionsMax) + "</tr><tr>\n" + cell("<i18n>Projects</i18n>") +
        (f.haveStore ? cell(f.projectsOpen) : cell("?")) + cell(f.projectsMax) + "</tr>\n";
}

std::string Status::historyTable(const Facts& f)
{
    std::string text =
        "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n"
        "<th><i18n>No</i18n></th><th><i18n>Date</i18n></th><th><i18n>Time</i18n></th>"
        "<th><i18n>User</i18n></th><th><i18n>Size</i18n></th><th><i18n>Result</i18n></th>"
        "<th><i18n>Project</i18n></th>";
    // The holder column depends on the same flag here and in the rows below; both tests must agree
    // or the cells would not match the headings. The user column exists in either case and shows a
    // neutral word when users are hidden.
    if (f.showUsers)
        text += "<th><i18n>Holder</i18n></th>";
    text += "\n</tr>\n";
    // Appended piece by piece: a hundred rows of temporaries cost more than the page.
    text.reserve(text.size() + f.rows.size() * 480);
    for (const Row& row : f.rows) {
        text += "<tr>";
        appendCell(text, std::to_string(row.number));
        appendCell(text, escapeHTML(row.date));
        appendCell(text, escapeHTML(row.time));
        text += "<td align=\"center\" bgcolor=";
        text += CellColour;
        text += ">";
        text += f.showUsers ? escapeHTML(row.user) : std::string("<i18n>anonymous</i18n>");
        text += CellEnd;
        text += "<td align=\"right\" bgcolor=";
        text += CellColour;
        text += " nowrap=\"nowrap\">";
        text += sizeText(row.sizeKB);
        text += CellEnd;
        appendCell(text, escapeHTML(row.result));
        appendCell(text, escapeHTML(row.project));
        if (f.showUsers)
            appendCell(text, escapeHTML(row.holder));
        text += "</tr>\n";
    }
    return text;
}

// Turns a row's local date and time into UTC, for example 20270103 and 22:15:00 in a zone one hour
// ahead into 2027-01-03T21:15:00Z. A date that is not eight digits or a time that does not parse
// gives an empty text.
std::string Status::isoTime(const Row& row)
{
    struct tm local = {};
    if (row.date.size() != 8 || row.date.find_first_not_of("0123456789") != std::string::npos ||
        std::sscanf(
            row.time.c_str(), "%2d:%2d:%2d", &local.tm_hour, &local.tm_min, &local.tm_sec) != 3)
        return std::string();
    // struct tm counts years from 1900 and months from 0, so 20270103 becomes 127, 0 and 3.
    local.tm_year = std::atoi(row.date.substr(0, 4).c_str()) - 1900;
    local.tm_mon = std::atoi(row.date.substr(4, 2).c_str()) - 1;
    local.tm_mday = std::atoi(row.date.substr(6, 2).c_str());
    // Leaves it to mktime to find out whether daylight saving time applied on that day; 0 would
    // shift summer times by an hour.
    local.tm_isdst = -1;
    time_t t = mktime(&local);
    struct tm utc;
    if (t == (time_t)-1 || !gmtime_r(&t, &utc))
        return std::string();
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string Status::statisticsTable(const Facts& f)
{
    // The first column covers the time since the start, the second everything. The KB of both
    // periods are added before dividing: 700 MB and 700 MB give 1 GB, where dividing each first
    // would give 0.
    const Totals& t = f.totals;
    return "<tr>" + cell("<i18n>Sessions</i18n>") + cell(t.sessionsSince) +
        cell(t.sessionsBefore + t.sessionsSince) + "</tr>\n" + "<tr>" +
        cell("<i18n>GB written</i18n>") + cell(t.mbSince / 1024) +
        cell((t.kbBefore + t.kbSince) / 1024 / 1024) + "</tr>\n";
}

std::string Status::storeTable(const Facts& f)
{
    std::string total = f.haveStore ? std::to_string(f.projectsKept) : "?";
    std::string perProject = f.haveStore ? std::to_string(f.maxMBPerProject) : "?";
    std::string used = f.haveStore ? std::to_string(f.usedKB / 1024) : "?";
    std::string max = f.haveStore ? std::to_string(f.maxKB / 1024) : "?";
    return "<tr>" + cell(total + " <i18n>projects</i18n>") +
        cell(perProject + " <i18n>MB</i18n> <i18n>per project</i18n>") + "</tr><tr>" +
        cell(used + " <i18n>MB</i18n>") + cell(max + " <i18n>MB</i18n>") + "</tr>\n";
}

namespace {

// Every try at a copy of the job, one a line: "1: Writer 2 failed (write error)".
std::string tries(const JobRecord& r)
{
    std::string text;
    for (const CopyAttempt& a : r.attempts) {
        if (!text.empty())
            text += "<br>";
        // Writers are counted from 0 in the record and from 1 on the page.
        text += std::to_string(a.copy) + ": <i18n>Writer</i18n> " + std::to_string(a.writer + 1) +
            " " + escapeHTML(a.result);
        if (!a.reason.empty())
            text += " (" + escapeHTML(a.reason) + ")";
    }
    return text.empty() ? "-" : text;
}

} // namespace

// Jobs whose number is in linked get a link to their entry on the burn page; the others show the
// bare number. The caller decides which those are.
std::string Status::jobsTable(const Facts& f, const std::set<int>& linked)
{
    bool showUsers = f.showUsers;
    std::string text = "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n"
                       "<th><i18n>No</i18n></th><th><i18n>Kind</i18n></th>"
                       "<th><i18n>State</i18n></th><th><i18n>Writer</i18n></th>"
                       "<th><i18n>Copies</i18n></th><th><i18n>Tries</i18n></th><th>%</th>";
    if (showUsers)
        text += "<th><i18n>User</i18n></th>";
    text += "<th><i18n>Submitted</i18n></th>\n</tr>\n";
    for (const JobRecord& r : f.jobs) {
        // The dash stays when the job has no submission time or it cannot be converted.
        char submitted[32] = "-";
        time_t t = (time_t)r.submitted;
        struct tm local;
        if (r.submitted > 0 && localtime_r(&t, &local))
            strftime(submitted, sizeof submitted, "%Y-%m-%d %H:%M", &local);
        std::string number = std::to_string(r.number);
        if (linked.count(r.number))
            number = "<a href=\"/burn/#job-" + number + "\">" + number + "</a>";
        // The writer shown is the last one in the job's list; the test for an empty list has to
        // come first, since back() needs an element.
        text += "<tr>" + cell(number) + cell(std::string(JobRecord::kindName(r.kind))) +
            cell(std::string(JobRecord::stateName(r.state))) +
            cell(r.writers.empty() ? std::string("-") : std::to_string(r.writers.back() + 1)) +
            cell(std::to_string(r.written) + "/" + std::to_string(r.copies)) + cell(tries(r)) +
            cell(std::to_string(JobRegistry::percentOf(r)) + "%");
        if (showUsers)
            text +=
                cell(r.owner.empty() ? std::string("<i18n>anonymous</i18n>") : escapeHTML(r.owner));
        text += cell(std::string(submitted)) + "</tr>\n";
    }
    return text;
}

namespace {

// Seconds since the epoch as the local time "2027-01-03 22:15".
std::string localTime(long long seconds)
{
    time_t t = (time_t)seconds;
    struct tm local;
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// A writer's health and the administrator's form to pause or resume it.
std::string serviceCell(const WriterFacts& w)
{
    // The action word serves twice: as the last part of the path the form posts to, and as the
    // button's label for translation. Changing it changes the address as well.
    std::string text;
    const char* action;
    if (w.paused) {
        text = "<i18n>paused</i18n> <i18n>since</i18n> " + localTime(w.pausedSince) + ": " +
            escapeHTML(w.pauseReason) + "<br>";
        action = "resume";
    } else {
        // Failures are mentioned from the first one on; a writer without any shows just the form.
        if (w.failuresInARow > 0)
            text = std::to_string(w.failuresInARow) + " <i18n>failed copies in a row</i18n><br>";
        action = "pause";
    }
    return text + "<form method=\"post\" action=\"/writers/" + std::to_string(w.number) + "/" +
        action + "\"><i18n>Admin password</i18n>: <input type=\"password\" name=\"password\" " +
        "size=\"10\"> <input type=\"submit\" value=\"<i18n>" + action + "</i18n>\"></form>";
}

} // namespace

std::string Status::writersTable(const Facts& f)
{
    std::string text;
    for (const WriterFacts& w : f.writers) {
        // The reader has a number among the writers; its row says what it is.
        std::string name = (w.reader ? "<i18n>reader</i18n>: " : "") + escapeHTML(w.typeName);
        // Leaves the state cell open. Each branch of the switch must close it and add one complete
        // cell for the time left or the progress, or the row would have the wrong number of cells.
        text += "<tr>" + cell(w.number) + cell(name) + cell(escapeHTML(w.mediaText)) + CellStart;
        switch (w.state) {
        case WriterStatus::Free:
            text += std::string(w.paused ? "<i18n>paused</i18n>" : "<i18n>free</i18n>") + CellEnd +
                CellStart + "&nbsp;" + CellEnd;
            break;
        case WriterStatus::Reserved: {
            text += "<i18n>reserved</i18n>";
            if (w.showUsers && !w.holder.empty())
                text += " <i18n>by</i18n> " + escapeHTML(w.holder);
            char left[32];
            int s = w.reservedSeconds;
            // Splits the seconds into hours, minutes and seconds: 3725 gives 3725 / 3600 = 1, 62 %
            // 60 = 2 and 3725 % 60 = 5, shown as 01:02:05.
            snprintf(left, sizeof left, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
            text += CellEnd + (CellStart + std::string(left)) + CellEnd;
            break;
        }
        // States other than free and reserved show their name and the progress in percent.
        default:
            text += WriterFacts::stateText(w.state) +
                (CellEnd + (CellStart + std::string("&nbsp;"))) + std::to_string(w.percent) + "%" +
                CellEnd;
        }
        // A reader gets an empty last cell, without the form to pause or resume.
        text += cell(w.reader ? std::string("&nbsp;") : serviceCell(w)) + "</tr>";
    }
    return text;
}
