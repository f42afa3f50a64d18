// Writer health: failures in a row, pauses, and their file in the journal folder.
#include "jobs/WriterHealth.h"

#include "accounts/Mailer.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/JobContext.h"
#include "jobs/JobProbes.h"
#include "jobs/JobSettings.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Counts failed copies in a row per writer and takes a writer out of service when the count
// reaches a limit or the administrator asks for it. The outcome of a copy or an administrator's
// call changes an entry of states_ and its mirror in the writer's status slot under stateMutex_,
// then save() writes the whole table to the state file. fileMutex_ is held across both steps, so
// the file receives changes in the order they were made. open() goes the other way, from file to
// memory to slots, and needs the writer table built first, because it compares device names.
const char* const FileHeader = "PyxWriters 1";
// A state file longer than this is not one of ours.
const long MaxFileBytes = 1 << 20;

// text as one field of the file: no tab, no line end or other control character (they
// become blanks), at most max bytes.
std::string field(const std::string& text, size_t max)
{
    std::string out = text.substr(0, max);
    for (char& c : out)
        if ((unsigned char)c < 32 || c == 127)
            c = ' ';
    return out;
}

// The name passes through field() here, so the value compared in open() has the same form as the
// one that was written to the file. An index outside the writer table gives an empty string.
std::string deviceOf(int writer)
{
    WriterTable& table = WriterTable::instance();
    if (writer < 0 || writer >= table.getNumWriters())
        return "";
    return field(table.getEntry(writer).devArg.cText(), 256);
}

bool validWriter(int writer)
{
    return writer >= 0 && writer < WriterTable::instance().getNumWriters();
}

// Writes text to path through path + ".new", synced, and a rename.
bool replaceFile(const std::string& path, const std::string& text)
{
    std::string fresh = path + ".new";
    int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take only part of the text, so the loop goes on from done; a result of 0
        // counts as a failure, or the loop could spin without progress.
        ok = n > 0;
        done += ok ? (size_t)n : 0;
    }
    // The call stands before "&& ok" so that it runs even after a failed write; for close() this
    // is what keeps the descriptor from leaking.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(fresh.c_str(), path.c_str()) != 0) {
        unlink(fresh.c_str());
        return false;
    }
    return true;
}

// The regular file at path (no link), at most MaxFileBytes; false when there is none
// or it is something else (why says what).
bool readFile(const std::string& path, std::string* text, std::string* why)
{
    // O_NONBLOCK keeps the open from hanging when path is a FIFO without a writer; the fstat()
    // below then turns it down as no regular file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // A file that does not exist leaves why empty, which open() takes as the normal first start
    // and does not report.
    if (fd < 0) {
        *why = errno == ENOENT ? "" : "cannot be opened";
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxFileBytes) {
        close(fd);
        *why = "is not a state file";
        return false;
    }
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text->append(buffer, (size_t)n);
    }
    close(fd);
    return true;
}

} // namespace

const char* const WriterHealth::FileName = "writers.state";
const char* const WriterHealth::PausedSubject = "CD-Writer-Paused";
const char* const WriterHealth::ByAdministrator = "paused by the administrator";

WriterHealth& WriterHealth::instance()
{
    // Never freed: a job thread may still report while the process ends.
    static WriterHealth* health = new WriterHealth;
    return *health;
}

WriterHealth::WriterHealth()
    : states_(new State[WriterTable::MaxWriters]),
      devices_(new std::string[WriterTable::MaxWriters])
{
}

void WriterHealth::open(
    const std::string& dir, const std::function<void(const std::string&)>& report)
{
    // Held to the end of the function, since save() expects it; the inner block gives stateMutex_
    // back before that, because save() locks it itself.
    std::lock_guard<std::mutex> order(fileMutex_);
    std::string path = dir + "/" + FileName;
    std::string text, why;
    bool found = !dir.empty() && readFile(path, &text, &why);
    if (!found && !why.empty())
        report("the writer states " + path + " " + why + "; they are written anew");
    {
        // report is called while this lock is held, so it must not call back into this object: the
        // mutex is not recursive and state() would block.
        std::lock_guard<std::mutex> hold(stateMutex_);
        dir_ = dir;
        if (found) {
            // A file that was found replaces the states in memory outright. They are cleared
            // before the header is checked, so an unknown format also leaves each writer at its
            // default, while a missing file leaves the states of this run alone.
            for (int i = 0; i < WriterTable::MaxWriters; i++) {
                states_[i] = State();
                devices_[i].clear();
            }
            std::istringstream in(text);
            std::string line;
            std::getline(in, line);
            if (line != FileHeader) {
                report("the writer states " + path +
                    " are not in a known format; they are "
                    "written anew");
            } else {
                // number TAB device TAB failures TAB since TAB reason
                while (std::getline(in, line)) {
                    std::vector<std::string> parts;
                    // Empty fields count too: "2\tdev\t3\t0\t" gives the five parts "2", "dev",
                    // "3", "0" and "", the last one being the empty reason of a writer that is not
                    // paused.
                    for (size_t at = 0;;) {
                        size_t tab = line.find('\t', at);
                        parts.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
                        if (tab == std::string::npos)
                            break;
                        at = tab + 1;
                    }
                    int number = 0, failures = 0;
                    long long since = 0;
                    // A line that does not parse or is out of range is passed over by itself; the
                    // other lines still count. Writer numbers in the file start at 1, indexes at
                    // 0.
                    if (parts.size() != 5 || std::sscanf(parts[0].c_str(), "%d", &number) != 1 ||
                        std::sscanf(parts[2].c_str(), "%d", &failures) != 1 ||
                        std::sscanf(parts[3].c_str(), "%lld", &since) != 1 || number < 1 ||
                        number > WriterTable::MaxWriters || failures < 0 || since < 0)
                        continue;
                    int i = number - 1;
                    if (parts[1] != deviceOf(i)) {
                        report("writer " + parts[0] +
                            " is another drive than when its state was "
                            "kept; it starts afresh");
                        continue;
                    }
                    devices_[i] = parts[1];
                    states_[i].failuresInARow = failures;
                    // The file has no field for the pause itself: a since above 0 means paused,
                    // which is why pauseLocked() never stores 0.
                    states_[i].paused = since > 0;
                    states_[i].since = since;
                    states_[i].reason = since > 0 ? field(parts[4], MaxReason) : "";
                    if (since > 0)
                        report(std::string("writer ") + parts[0] +
                            " stays paused: " + states_[i].reason);
                }
            }
        }
        // Done for the whole table and not just for the lines read, so that slots of writers whose
        // line was dropped lose an old pause as well.
        for (int i = 0; i < WriterTable::MaxWriters; i++) {
            WriterStatus& slot = WriterStatus::slot(i);
            slot.failuresInARow = states_[i].failuresInARow;
            slot.paused = states_[i].paused;
        }
    }
    // Written back at once, which removes the lines not taken over and creates the file when there
    // was none.
    save();
}

// Writers in the default state get no line; open() clears its table before reading, so a missing
// line means exactly that state.
std::string WriterHealth::textLocked() const
{
    std::string text = std::string(FileHeader) + "\n";
    for (int i = 0; i < WriterTable::MaxWriters; i++) {
        const State& s = states_[i];
        if (!s.paused && s.failuresInARow == 0)
            continue;
        text += std::to_string(i + 1) + "\t" + devices_[i] + "\t" +
            std::to_string(s.failuresInARow) + "\t" + std::to_string(s.paused ? s.since : 0) +
            "\t" + field(s.reason, MaxReason) + "\n";
    }
    return text;
}

// The text is built under stateMutex_ and written after its release, so a slow disk does not hold
// up state(). With an empty dir_ the states live in memory only.
void WriterHealth::save()
{
    std::string dir, text;
    {
        std::lock_guard<std::mutex> hold(stateMutex_);
        dir = dir_;
        text = textLocked();
    }
    if (dir.empty())
        return;
    if (!replaceFile(dir + "/" + FileName, text))
        Log::instance().log(1,
            String::EMPTY + "cannot write the writer states in " + dir.c_str() + ": " +
                strerror(errno));
}

// A count already at 0 returns before save(), so a run of good copies causes no file writes. A
// pause is left as it is: only resume() ends it.
void WriterHealth::copyWritten(JobContext& context)
{
    int i = context.writer();
    std::lock_guard<std::mutex> order(fileMutex_);
    {
        std::lock_guard<std::mutex> hold(stateMutex_);
        if (states_[i].failuresInARow == 0)
            return;
        states_[i].failuresInARow = 0;
        WriterStatus::slot(i).failuresInARow = 0;
    }
    save();
}

// Needs stateMutex_ held, and the caller must save() afterwards. A writer already paused keeps its
// first reason and time.
bool WriterHealth::pauseLocked(int i, const std::string& reason)
{
    State& s = states_[i];
    if (s.paused)
        return false;
    s.paused = true;
    s.since = (long long)Clock::current().now();
    // A clock at or before the epoch would give a value that reads back from the file as not
    // paused, so 1 is the least.
    if (s.since <= 0)
        s.since = 1;
    s.reason = field(reason, MaxReason);
    devices_[i] = deviceOf(i);
    WriterStatus::slot(i).paused = true;
    return true;
}

// With a limit of 3, the third failure without a written copy between pauses the writer. The locks
// cover only the count and the file; ejecting and mailing come after their release, as both may
// take long.
bool WriterHealth::copyFailed(JobContext& context, const std::string& reason)
{
    int i = context.writer();
    int limit = context.settings().writerFailuresToPause;
    int failures = 0;
    bool pausedNow = false;
    {
        std::lock_guard<std::mutex> order(fileMutex_);
        {
            std::lock_guard<std::mutex> hold(stateMutex_);
            State& s = states_[i];
            failures = ++s.failuresInARow;
            devices_[i] = deviceOf(i);
            WriterStatus::slot(i).failuresInARow = failures;
            // When the writer is paused already, for instance by the administrator during this
            // copy, pauseLocked() returns false: the failure is counted, but there is no second
            // eject or mail.
            if (limit > 0 && failures >= limit)
                pausedNow = pauseLocked(i, reason);
        }
        save();
    }
    if (!pausedNow)
        return false;
    const WriterEntry& entry = context.entry();
    std::string what = "writer " + std::to_string(i + 1) + " (" + entry.typeName.cText() +
        ") paused after " + std::to_string(failures) +
        " failed copies in a row: " + field(reason, MaxReason);
    Log::instance().log(1, what.c_str());
    // The tray open tells whoever stands at the drive which one is out of service.
    try {
        // A tray that does not open must not stop the mail below, so the exception is logged and,
        // being thrown as a pointer, deleted here.
        JobProbes(context).eject();
    } catch (Exception* e) {
        Log::instance().log(3, String::EMPTY + "dropped: " + e->getMessage());
        delete e;
    }
    const std::string& admin = context.settings().records.eMailOnError;
    if (!admin.empty())
        Mailer::sendInBackground(PausedSubject, admin,
            what +
                ".\nIt takes no job until it is resumed on the status page or with "
                "\"Pyxclient writer resume " +
                std::to_string(i + 1) + "\".\n",
            "the pause of writer " + std::to_string(i + 1));
    return true;
}

WriterHealth::Change WriterHealth::pause(int writer)
{
    if (!validWriter(writer))
        return Change::NoSuchWriter;
    std::lock_guard<std::mutex> order(fileMutex_);
    {
        std::lock_guard<std::mutex> hold(stateMutex_);
        if (!pauseLocked(writer, ByAdministrator))
            return Change::AlreadyPaused;
    }
    save();
    Log::instance().log(
        1, String::EMPTY + "writer " + (writer + 1) + " paused by the administrator");
    return Change::Done;
}

WriterHealth::Change WriterHealth::resume(int writer)
{
    if (!validWriter(writer))
        return Change::NoSuchWriter;
    std::lock_guard<std::mutex> order(fileMutex_);
    {
        std::lock_guard<std::mutex> hold(stateMutex_);
        State& s = states_[writer];
        if (!s.paused)
            return Change::NotPaused;
        // The count is cleared together with the pause; left at the limit, it would pause the
        // writer again on its next failed copy.
        s = State();
        WriterStatus& slot = WriterStatus::slot(writer);
        slot.failuresInARow = 0;
        slot.paused = false;
    }
    save();
    Log::instance().log(
        1, String::EMPTY + "writer " + (writer + 1) + " resumed by the administrator");
    return Change::Done;
}

WriterHealth::State WriterHealth::state(int writer) const
{
    // The bound is the size of the array, not the number of writers in the table, so an index
    // without a configured writer is still valid here.
    if (writer < 0 || writer >= WriterTable::MaxWriters)
        return State();
    std::lock_guard<std::mutex> hold(stateMutex_);
    return states_[writer];
}

// Takes the locks in the same order as the other methods, which rules out a deadlock with them.
// The file on disk is not touched.
void WriterHealth::reset()
{
    std::lock_guard<std::mutex> order(fileMutex_);
    std::lock_guard<std::mutex> hold(stateMutex_);
    dir_.clear();
    for (int i = 0; i < WriterTable::MaxWriters; i++) {
        states_[i] = State();
        devices_[i].clear();
        WriterStatus::slot(i).failuresInARow = 0;
        WriterStatus::slot(i).paused = false;
    }
}
