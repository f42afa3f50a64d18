// A protocol session inside the server for a client that is no protocol client: the
// JSON API of the web interface speaks the command protocol to it over a socket pair,
// so that every command it gives runs through the same checks, the same messages and
// the same spool code as a client's on the network.
//
// Lifecycle: the constructor makes the socket pair and starts a detached thread that
// builds a ServerPro on its end and runs it until that end reads the end of input;
// the thread closes its end itself. The destructor (or detach()) closes this end:
// the session then ends after the command it runs, which for an offline job is after
// the job. The bridge is used by one thread at a time (its owner holds a lock around
// each exchange); nothing in it is locked.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class ProtocolBridge {
public:
    // A final reply of the session: OK or ERR and the text after the word, with the
    // information lines ("INFO ...", "HINT ...") that came before it.
    struct Reply {
        bool ok = false;
        std::string text;
        std::vector<std::string> lines;
        // The session did not answer (its end closed, or no final reply within
        // ReplyMillis): text says why.
        bool broken = false;
    };

    // The longest wait for one final reply; a login pause, a full spool or a session
    // slot are waited for within it.
    static const int ReplyMillis = 120000;

    // Starts the session for a client at peer (a dotted address), with the idle limits
    // of a client on the network, and reads its greeting (greeting()). account:
    // logged in from the start (a browser session whose password was checked by an
    // earlier session's "login"); empty for none. Throws new Exception "cannot start
    // a protocol session" when the pair or the thread cannot be made.
    ProtocolBridge(const std::string& peer, const std::string& account);
    ~ProtocolBridge();
    ProtocolBridge(const ProtocolBridge&) = delete;
    ProtocolBridge& operator=(const ProtocolBridge&) = delete;

    // The greeting's final reply: OK "connected", or ERR and why the session was not
    // admitted.
    const Reply& greeting() const { return greeting_; }

    // Sends line (a command line without its newline, made by the caller from checked
    // words) and reads up to its final reply.
    Reply command(const std::string& line);
    // Sends line and then length bytes (an upload command and its announced bytes)
    // and reads the final reply.
    Reply upload(const std::string& line, const char* bytes, size_t length);
    // Sends bytes as they are (a command line and the start of its announced bytes, or
    // more of them); false when the session's end is gone.
    bool send(const char* bytes, size_t length);
    // Reads up to the final reply of the command sent.
    Reply awaitReply();
    // Sends line (a job command) and reads until the line that names the job ("HINT
    // job N KEY"), which comes before the job starts, or a final reply when the
    // command was refused. *number and *key are set from the job line (0 and "" when
    // none came).
    Reply startJob(const std::string& line, int* number, std::string* key);

    // Closes this end: the session ends when its current command (a job) does.
    void detach();
    // Hands bridge to a thread of its own that reads and drops the session's lines
    // until the final reply of the command it runs (a job that goes offline only once
    // it holds a writer must keep its client until then), then closes it.
    static void finishInBackground(std::unique_ptr<ProtocolBridge> bridge);
    // False once the session's end was closed or did not answer: it is no use any more.
    bool usable() const { return fd_ >= 0 && !broken_; }

    // An argument word in the protocol's escape form: every byte outside letters,
    // digits and "._/-" as "%XX" (the session decodes them at its protocol level).
    static std::string encodeWord(const std::string& word);
    // The reverse, for names the session lists: "%XX" is that byte.
    static std::string decodeWord(const std::string& word);

    // The protocol level the bridge announces: its escapes are decoded, and a login
    // checks the password.
    static const int ProtocolLevel = 4;

private:
    bool writeAll(const char* bytes, size_t length);
    // The next line from the session without its line end; false at its end or when
    // the deadline passes.
    bool readLine(std::string& line, long long deadline);
    // Reads lines up to a final reply (or, with stopAtJob, a job line), for at most
    // millis.
    Reply readReply(bool stopAtJob, int* number, std::string* key, int millis = ReplyMillis);
    Reply broken(const std::string& why);

    int fd_ = -1;
    bool broken_ = false;
    std::string buffer_;
    Reply greeting_;
};
