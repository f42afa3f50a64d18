// The status data of the process: the history of written sessions with its totals,
// and the builders of the status page's tables.
//
// One Status lives for the whole process (Status::instance()) and survives reloads.
// addHistory runs on the threads that finish a copy; the tables are built on the
// connection threads that serve the status page. historyMutex_ guards the ring and
// the totals; it is taken alone. A page or document is built from one Facts, read
// once per request under the locks of the data's owners (one after the other, each
// alone); the building then takes no lock.
#pragma once

#include "foundation/String.h"
#include "jobs/HistorySink.h"
#include "jobs/JobRegistry.h"
#include "pages/WriterFacts.h"

#include <atomic>
#include <pthread.h>
#include <set>
#include <string>
#include <vector>

class Status : public HistorySink {
public:
    // The ring holds the newest this many rows.
    static const int HistoryCapacity = 100;
    // Lines of "sessions" longer than this are read in pieces.
    static const int MaxHistoryLine = 4095;

    struct Row {
        int number = 0; // 1 for the first row added since start
        std::string date; // as recorded ("26-12-21")
        std::string time;
        std::string user; // "user@peer" as recorded
        long long sizeKB = 0;
        std::string result; // "OK", or the failure message
        // Known of the copies written since the start only (the "sessions" file keeps
        // neither): the project's name and "user@address" of its holder.
        std::string project;
        std::string holder;
    };

    struct Totals {
        int rowsAdded = 0;
        long long sessionsBefore = 0, mbBefore = 0; // in the history file at start
        long long sessionsSince = 0, mbSince = 0; // since start
        // The kilobytes behind the megabytes: every copy counts, also one of less
        // than a megabyte.
        long long kbBefore = 0, kbSince = 0;
    };

    // Everything the status page and /status.json show, at one moment.
    struct Facts {
        bool showUsers = false;
        int connectionsOpen = 0, connectionsMax = 0;
        bool haveStore = false; // the store numbers below are 0 without one
        int projectsOpen = 0, projectsMax = 0, projectsKept = 0;
        int maxMBPerProject = 0;
        long long usedKB = 0, maxKB = 0;
        Totals totals;
        std::vector<Row> rows; // the newest historyLength, newest first
        std::vector<WriterFacts> writers;
        std::vector<JobRecord> jobs; // as listJobs shows them to everyone
        std::vector<int> queueLengths; // one per writer queue (none before the queues)
        std::string firstError; // the recorded configuration error, "" for none
    };

    static Status& instance();

    // Reads the facts, each part under the lock of its owner.
    Facts facts() const;

    // At start: the history from the file logDir + "/sessions" (nothing when it
    // cannot be opened), then the totals counted so far become the "before" totals.
    void loadHistory();
    // Loads the history, installs the status data as the usage records' history sink,
    // logs mailProblem() at level 1 when there is one, then starts the StatusServer
    // thread when statusPortNo is not 0.
    static void start();

    // Why error mails cannot go out, or "": eMailOnError holds an address but the
    // mail program (Mailer::program()) is not there to run.
    static std::string mailProblem();
    // The status page's note of mailProblem(), escaped; "" when there is none.
    static std::string mailNote();

    // One finished copy: a result that contains "OK" counts as a successful session
    // of sizeKB / 1024 MB. The oldest row goes when the ring is full.
    void addHistory(const String& date, const String& time, const String& user, int sizeKB,
        const String& result) override;
    void addCopy(const String& date, const String& time, const String& user, int sizeKB,
        const String& result, const std::string& project, const std::string& holder) override;
    // A row's time as ISO 8601 in UTC ("2027-01-03T22:01:02Z"), read as the server's
    // local time; empty when its date and time do not read as "YYYYMMDD" "HH:MM:SS".
    static std::string isoTime(const Row& row);

    // The newest n rows, newest first (n is cut to what the ring holds).
    std::vector<Row> newestRows(int n) const;
    Totals totals() const;

    // The fragments of the status page (HTML with <i18n> phrases). Every text that
    // came from a client or a medium is escaped.
    // Each with facts() read for it alone, or from the facts given.
    std::string connectsTable() const { return connectsTable(facts()); }
    std::string historyTable() const { return historyTable(facts()); }
    std::string statisticsTable() const { return statisticsTable(facts()); }
    std::string storeTable() const { return storeTable(facts()); }
    std::string writersTable() const { return writersTable(facts()); }
    // The jobs as listJobs shows them to everyone (unfinished first), the owner only
    // with showUsers; the number of each job in linked leads to its burn page.
    std::string jobsTable(const std::set<int>& linked = std::set<int>()) const
    {
        return jobsTable(facts(), linked);
    }
    // The same facts as one JSON document (see README.md, "/status.json").
    std::string statusJSON() const { return statusJSON(facts()); }
    static std::string connectsTable(const Facts& f);
    static std::string historyTable(const Facts& f);
    static std::string statisticsTable(const Facts& f);
    static std::string storeTable(const Facts& f);
    static std::string writersTable(const Facts& f);
    static std::string jobsTable(const Facts& f, const std::set<int>& linked = std::set<int>());
    static std::string statusJSON(const Facts& f);

    // For tests: forgets every row and total.
    void clear();

    // Seconds since the epoch when start() ran; 0 before.
    long long startedAt() const { return startedAt_.load(); }

    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

private:
    Status();
    ~Status() override;

    // Guards ring_, next_ and totals_.
    mutable pthread_mutex_t historyMutex_;
    std::vector<Row> ring_;
    int next_ = 0; // where the next row goes once the ring is full
    Totals totals_;
    std::atomic<long long> startedAt_{0};
};
