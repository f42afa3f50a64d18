// The server side of one protocol connection: greeting, admission, the command loop,
// and the reply operations that every command and job writes through.
//
// Lifecycle: built on the connection thread with the connected descriptor; run()
// greets, admits and reads commands until the client leaves; the destructor ends the
// session (the descriptor itself is closed by the owner of the socket, exactly once).
//
// Access for the command handlers (the tables of CommandTable.h): the session state is
// private; the handlers change it through the operations below, on the connection
// thread, which is the only thread that changes it. They reply through
// replyOK/replyERR (exactly once per command) and sendLine (information lines), read
// announced bytes through getInput() (or its C stream getInput().getStream()), and
// throw new Exception(...) for every failure (the loop turns it into one ERR reply).
// The jobs see the session only as a JobReporter.
#pragma once

#include "foundation/String.h"
#include "jobs/BurnOptions.h"
#include "jobs/JobReporter.h"
#include "service/ClientStream.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

class Queue;
class Session;
class UploadStream;

class Socket;

class Server : public JobReporter {
public:
    // The size of the command buffer: lines of at most LineBytes - 1 characters.
    static const int LineBytes = 1024;
    // Texts of the reply lines are cut to this many bytes.
    static const int MaxTextBytes = 8191;
    // A connection on which no command arrives for this long, between two commands,
    // is closed. Jobs run inside their command, so a job that waits for a writer or a
    // medium never counts as idle.
    static const int IdleSeconds = 600;
    // The same for a connection that holds nothing between two commands (no project
    // open or being recorded): it only keeps a place of `maxOpenConnections` from
    // others. Never longer than IdleSeconds.
    static const int IdleSecondsHoldingNothing = 60;
    // The version announced in the greeting.

    // Registers the connection (count and number), sets the text fields to "unknown",
    // resets the options, switches keep-alive on and learns the peer's address.
    // fd: the connected descriptor (not owned). pending/pendingLength: bytes already
    // read from fd ahead of the command lines (copied).
    // peerName: the address a client inside this process acts for (the web
    // interface's browser sessions speak the protocol over a socket pair, which has no
    // peer address); null takes the descriptor's peer. socket: the Socket of fd when
    // there is one (not owned); a connection of the listener comes with its address
    // and options, and the system is not asked again.
    Server(int fd, const char* pending, int pendingLength, const char* peerName = nullptr,
        Socket* socket = nullptr);
    // Writes the connection's "connects" record, leaves the registry (the last session
    // runs a pending reload), closes the project file and releases the open project
    // session.
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Greeting and admission, then one command after the other until `finished_`.
    void run();

    // --- final replies: exactly one per command line; refused (and logged) when no
    // command is open; nothing is sent while `silent_`. The text is cut at its first
    // newline and to MaxTextBytes. ---
    void replyOK(); // "OK " and the newline
    void replyOK(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void replyERR(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    // Frees tmp (String::free).
    void replyERR(String& tmp);
    // Ends the open command without any reply (an answer to a job given while none
    // runs); nothing when no command is open.
    void consumeCommand();

    // Information line keyword + " " + text. Dropped when called from another thread
    // than the session's, while `silent_`, and for "CDRECORD"/"MKISOFS" unless
    // showCdrecord_/showMkisofs_.
    void sendLine(const char* keyword, const char* format, ...) override
        __attribute__((format(printf, 3, 4)));
    // Frees tmp.
    void sendLine(const char* keyword, String& tmp);
    // A numbered line (see JobReporter).
    void sendNumbered(int writer, int code, const char* text, int logLevel) override;
    // A line of a worker thread (see JobReporter): sent as sendLine sends it on the
    // session's thread; from another thread kept until the session's thread sends its
    // next line or reply, or calls deliverLines().
    void sendLineFromWorker(const char* keyword, const char* text) override;
    void deliverLines() override;

    // Polls the client during a job without waiting: true when it sent "cancel"; any
    // other line is kept (linePending_) and executed after the job. A line the client
    // has not finished is left for a later call.
    bool isCommandCancelled() override;
    // Waits up to seconds for a whole line from the client (or the end of its input),
    // for the job loops that poll it (then filterCancel(true)): 1 when one waits, 0 on
    // time-out, -1 when the wait fails. It reads nothing. On another thread (a worker
    // of parallel copies) it only sleeps the seconds and gives 0.
    int waitForClient(int seconds) override;
    // Takes the answers a client gives while a job waits (medium, key, offline; the
    // table of AnswerTable.h). readFromClient: input is waiting on the connection;
    // writer: the one the job holds, -1 while it holds none. Returns true when the wait is to end: the client sent "cancel" (used up), any
    // other line that is no answer (left pending, so the command loop runs it after
    // the job's reply), an overlong line, or ended its input; a line arrived while
    // one read ahead still waits for the loop (neither is lost); or a forwarded line
    // that is no answer arrived for this job.
    bool filterCancel(bool readFromClient, int writer) override;
    // The job goes on offline: no line is written to the client any more.
    void goOffline() { silent_ = true; }
    bool isOffline() const override { return silent_; }
    void setOffline(bool offline) override { silent_ = offline; }

    // --- guards (throw new Exception) ---
    void requireLogin() const; // "Not logged in."
    void requireSession() const; // "no open session"
    // "file name contains /../" when a component of name begins with "..".
    static void checkFileName(const char* name);
    // "the <what> may not begin with \"-\"" when value does: a value that becomes the
    // argument of a tool's option (growisofs reads any word that begins with "-" as
    // an option, also after an option of mkisofs that takes a value).
    static void checkNotOption(const char* value, const char* what);
    // True when text holds a byte below 0x20 or 0x7F.
    static bool hasControlBytes(const char* text);
    // Refuses the command line with "command contains control-characters"; with
    // endSession the session ends after it (raw control bytes, or an upload whose
    // announced bytes could not be told from the commands after them).
    void refuseControlCharacters(bool endSession);

    // Decodes an argument word in place at this session's protocol level.
    void decodeArgument(char* word) const;
    // The decoder itself: above level 3 "%XX" is that byte and "%uXXXX" that code
    // point (above 127 as UTF-8 when utf8, else up to 255 as that byte; malformed
    // escapes, 0 and unrepresentable code points become "_"); at level 3 and below "\_" is a
    // blank and a backslash stands for the character after it. Never lengthens word.
    static void decodeArgument(char* word, int protocol, bool utf8);

    // A name as the client reads it in lists, the reverse of decodeArgument: above
    // level 3 blanks, control bytes, "%" and bytes from 0x7F on as "%XX"; at level 3
    // and below a blank as "\_" and a backslash as "\\". A new heap String.
    static String* encodeName(const char* name, int protocol);

    // --- the command line being executed ---
    // The line as the dispatcher sees it (cut at its end); valid until the next
    // command is read.
    const char* commandLine() const { return lineStr_; }
    // Replaces it (the logged form of a line with a password), cut to LineBytes - 1.
    void replaceCommandLine(const char* line);
    // Saves the command buffer to the log's lineStr folder.
    void saveLineStr();

    // --- who the client is ---
    // The words of "system"; info null keeps the one before.
    void setSystem(const char* name, const char* info);
    // The words of "user" (null keeps the one before); while nobody is logged in the
    // user ID becomes the system name, "-" + word1 when given, and "-" + word2.
    void setUser(const char* word1, const char* word2);
    // A successful login: the account becomes the user ID, credential its hash; the
    // count of failed logins in a row starts again.
    void logIn(const char* account, const char* credential);
    // Counts a failed login and waits the pause it earns (LoginThrottle) before the
    // reply goes out.
    void pauseAfterFailedLogin();
    // Logged in: a credential was given with a successful login.
    bool isLoggedIn() const { return !credential_.equals("unknown"); }
    const String& userID() const { return userID_; }
    const String& userWord2() const { return userWord2_; }
    const String& peerName() const { return peerName_; }
    int connectionNo() const { return connectionNo_; }
    JobRequester requester() const override;

    // --- protocol level and tool output ---
    // Above level 1 the raw output of cdrecord and mkisofs is forwarded as well.
    void setProtocol(int level);
    void setShowCdrecord() { showCdrecord_ = true; }
    void setShowMkisofs() { showMkisofs_ = true; }

    // --- the choices for the next job ---
    BurnOptions& options() override { return options_; }
    const BurnOptions& options() const override { return options_; }

    // --- the job the session runs now (set by the job commands, on its thread) ---
    JobEntry* job() override { return job_.get(); }
    void setJob(std::shared_ptr<JobEntry> job) { job_ = std::move(job); }
    // A line of a job this connection follows, sent as it is.
    void sendFollowedLine(const char* line);

    // --- the open project session ---
    Session* projectSession() override { return session_; }
    // Takes session (owned from now on, may be null) as the open project session
    // called name; one still open is released first.
    void setProjectSession(Session* session, const char* name);
    // Seconds since the epoch at which the last project was opened.
    void setSessionStart(int seconds) { sessionStart_ = seconds; }
    // Counts bytes that an upload command announced, whether it then succeeds or not.
    void addAnnouncedBytes(int64_t bytes) { bytesAnnounced_ += bytes; }

    // --- the project being recorded by "saveProject" ---
    // Takes file (owned from now on); one still open is closed first.
    void startProjectFile(FILE* file);
    bool isRecordingProject() const { return projectFile_ != nullptr; }
    // Appends line and a newline to the project file and flushes it; nothing when none
    // is open.
    void recordProjectLine(const char* line);
    // Closes the project file, when one is open.
    void closeProjectFile();

    // Ends the session after the current command.
    void finish() { finished_ = true; }
    ClientStream& getInput() { return *input_; }

    // Waits (polling once a second) until job id stands at rank `limit` or better in
    // queue; 0, or non-zero when the user cancelled (WriterClaim::waitForService). The
    // spool store waits for a session slot through it.
    int waitForService(Queue& queue, int limit, int id);
    // Releases and deletes the open project session (session_ := none). Defined with
    // the project commands (ProjectCommands.cpp).
    void releaseProjectSession();
    // The files, tracks and size in KB of the spool session of owner and name, all 0
    // when there is none. Defined with the project commands (ProjectCommands.cpp).
    void getProjectCounts(
        const char* owner, const char* name, int* files, int* tracks, int* sizeKB);

    // --- upload hooks: virtual, so ServerPro can turn the upload of a file the client
    // has on this machine into a link (the commands are in FileCommands.cpp, the base
    // hooks in ServerUploads.cpp) ---
    // Creates name in the open project session; localPath: the client's own copy of
    // the file on this machine, or null (the base ignores it).
    virtual void putFileStart(const char* name, const char* localPath);
    // Appends the announced bytes of in to the open file and replies OK
    // "file continued". On failure what is left in `in` is the caller's to drop.
    virtual void putFileContinue(UploadStream& in);
    // Closes the open file; with mode >= 0 sets its mode and both its times.
    virtual void putFileEnd(int mode, time_t mtime);

    // --- the parts a session class may replace ---
    // Text hook: a new heap String from text (owned by the caller).
    String* textHook(const String& text) override;
    virtual void checkDVDSize();
    // Selects a medium type other than CD-R and CD-RW; the base refuses it (throws).
    virtual void selectMedium(const char* type);
    // Medium preparation hook before writing; nothing here.
    virtual void prepareMedium();
    // The feature lines of the greeting, each a "HINT" line.
    virtual void sendFeatures();
    // Status lines while a job waits; nothing here.
    void sendWriterStatus() override;
    // The medium checks without DVD media and user IDs (MediumPolicy::Plain).
    MediumPolicy mediumPolicy() const override { return MediumPolicy::Plain; }
    // Counts the tool runs of the connection's jobs (any thread).
    int nextToolRun() override { return ++toolRuns_; }
    // Loads the medium again after an answer in filterCancel so the job looks at it
    // anew: cdrecord "-load" on writer, the one the job holds, while it is reserved
    // (WriterClaim::reloadReservedMedium); nothing for -1, a job in the queues.
    virtual void reloadMedium(int writer);

private:
    friend class ServerTestAccess;

    // Sends the greeting and admits or refuses the client; false when refused.
    bool greetAndAdmit();
    bool greetAndAdmitGathered();
    // Sends each complete line of the greeting file as an "INFO" line (nothing when
    // it cannot be opened).
    void sendGreetingFile();
    // How a read of one client line into lineStr_ ended.
    enum class LineRead { Line, End, Idle, TooLong };
    // Reads one line of the client into lineStr_, waiting at most idleMillis for it
    // (-1: no limit). A line of more than LineBytes - 1 characters (its "\n" or
    // "\r\n" not counted) is TooLong: it is not stored, and tooLong_ is set.
    LineRead readClientLine(int idleMillis);
    // Reads the next command into lineStr_ (or takes the pending one); false at end.
    bool readCommand();
    // True while the connection holds something that the idle limit of a connection
    // holding nothing must not take away: an open project session or a project being
    // recorded. (Jobs and waits run inside their command.)
    bool holdsSomething() const { return session_ || projectFile_; }
    // Executes lineStr_: control characters end the session, else the command set.
    void executeLine();
    void sendReply(const char* prefix, const char* text);
    void sendText(const char* prefix, const char* text);
    // prefix + text (up to its first newline) to the followers of the running job.
    void publishLine(const char* prefix, const char* text);
    // Writes one whole line as it is (one write); nothing when the line would be empty
    // or the connection is known to be dead.
    void writeLine(const char* bytes, int length);
    // Writes all bytes, waiting at most WriteTimeoutSeconds for the client to take
    // data; a failure marks the connection dead (nothing more is sent).
    void writeAll(const char* bytes, int length);
    // While set, writeAll gathers the bytes here instead (the greeting goes out in one
    // write).
    std::string* gathering_ = nullptr;

    static const int WriteTimeoutSeconds = 60;

    // The lines worker threads left for the client (sendLineFromWorker), each with its
    // keyword and blank; guarded by workerLinesMutex_, which is taken alone.
    std::mutex workerLinesMutex_;
    std::vector<std::string> workerLines_;
    std::atomic<bool> workerLinesWaiting_{false};

    // --- session state, written on the connection thread only ---
    int thread_; // the connection thread; lines from other threads are dropped
    int connectionNo_; // running number, the first connection gets 1
    int connectedAt_; // seconds since the epoch
    int sessionStart_; // set after "newSession"/"openSession" succeeded, 0 until then
    int64_t bytesAnnounced_; // sizes announced by the upload commands
    int fd_;
    ClientStream* input_; // the command lines and announced bytes (owned)
    char lineStr_[LineBytes];
    int openCommands_;
    bool linePending_;
    // Read by the job's worker threads; set on them too when a reservation goes offline.
    std::atomic<bool> silent_;
    std::atomic<int> toolRuns_{0};
    String systemName_, systemInfo_;
    String userWord1_, userWord2_;
    String userID_;
    String credential_; // the hash of a successful login; "unknown": not logged in
    bool showCdrecord_;
    bool showMkisofs_;
    BurnOptions options_;
    Session* session_; // the open project session or null
    // The registry's job this session runs; its lines (also offline) go to its
    // followers. Set and read on the connection thread only.
    std::shared_ptr<JobEntry> job_;
    String sessionName_;
    FILE* projectFile_; // the project being recorded by "saveProject", or null
    bool finished_;
    String peerName_;
    bool dead_;
    bool admitted_; // counted as a live session by ReloadControl
    bool tooLong_; // the client sent an overlong line: the stream is not trusted any more
    int failedLogins_; // failed logins in a row
};
