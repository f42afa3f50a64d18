// Writer health: the failed copies of each writer in a row, and the pause that takes a
// writer out of service (by itself after too many failures, or by the administrator)
// until it is resumed.
//
// Who owns what: one process-wide object (instance()), built on first use and never
// freed. It keeps why and since when each writer is paused; the two facts the queues
// and pages read at any time, paused and failuresInARow, it mirrors into the writer's
// status slot (WriterStatus), where they are atomics. The state is kept in the file
// FileName of the journal folder (jobDir), so a paused writer stays paused across a
// restart until it is resumed; a line of another drive (the writer table changed) is
// not taken over.
//
// Threads: any. stateMutex_ guards the states; fileMutex_ orders the writes of the
// file and is taken before stateMutex_, which is never held while the file is written.
#pragma once

#include <functional>
#include <mutex>
#include <string>

class JobContext;

class WriterHealth {
public:
    // The state file in the journal folder.
    static const char* const FileName; // "writers.state"
    // A reason is cut to this many bytes.
    static constexpr size_t MaxReason = 200;
    // The subject of the administrator's mail when a writer pauses itself.
    static const char* const PausedSubject; // "CD-Writer-Paused"
    // The reason of a pause by the administrator.
    static const char* const ByAdministrator; // "paused by the administrator"

    struct State {
        bool paused = false;
        int failuresInARow = 0;
        std::string reason; // the last error, or ByAdministrator; empty while not paused
        long long since = 0; // seconds since the epoch; 0 while not paused
    };

    // What pause() and resume() did.
    enum class Change { Done, AlreadyPaused, NotPaused, NoSuchWriter };

    static WriterHealth& instance();

    // Takes the state kept in dir (at start-up and at every reload, after the writer
    // table is built): the lines of writers whose device is the same as then. Without
    // a file there, the state of this run is kept and written there. report gets every
    // log line (a line not taken over, a file that cannot be read or written).
    void open(const std::string& dir, const std::function<void(const std::string&)>& report);

    // A copy of the context's writer was written: its failures in a row go back to 0.
    void copyWritten(JobContext& context);
    // A copy of the context's writer failed for a reason of the medium or the writer
    // (never of the project, never a cancel): one failure more; at the settings'
    // writerFailuresToPause (0: never) the writer pauses with reason: the queues pass
    // it by from now on, its tray opens, the log says why at level 1 and, with
    // eMailOnError set, the administrator is mailed (PausedSubject). Returns true when
    // this failure paused it. Called on the thread that holds the writer.
    bool copyFailed(JobContext& context, const std::string& reason);

    // The administrator's pause of writer (an index of the writer table): it takes no
    // new job (one it holds ends first). AlreadyPaused changes nothing.
    Change pause(int writer);
    // Back in service, the failures in a row at 0. NotPaused changes nothing.
    Change resume(int writer);

    // Writer's state now (a copy); the default state for an index out of range.
    State state(int writer) const;

    // Every writer back to the default state, no folder (tests).
    void reset();

    WriterHealth(const WriterHealth&) = delete;
    WriterHealth& operator=(const WriterHealth&) = delete;

private:
    WriterHealth();
    ~WriterHealth() = delete;

    // Pauses writer with reason at now; false when it was paused already.
    bool pauseLocked(int writer, const std::string& reason);
    // The file's text of the states now; stateMutex_ held.
    std::string textLocked() const;
    // Writes the states to the file; fileMutex_ held, stateMutex_ not. Logs a failure.
    void save();

    mutable std::mutex fileMutex_; // orders the writes of the file; before stateMutex_
    mutable std::mutex stateMutex_; // guards states_, devices_ and dir_
    State* states_; // WriterTable::MaxWriters of them
    std::string* devices_; // the device of each writer when its state was set
    std::string dir_;
};
