// The command protocol over one connection: the greeting and its feature lines, one
// command and its final reply, the login.
#pragma once

#include "protocol/Connection.h"

#include <set>
#include <string>
#include <vector>

// What the greeting announced.
struct ServerFeatures {
    std::string version; // the text of the first "INFO" line (the server's name and version)
    std::set<std::string> flags; // the one-word hints ("audioCDSupport", "mp3", "verify", ...)
    long long maxMBPerProject = 0; // "maxMBTransferPerProject"; 0 when not announced
    int maxCopies = 0;
    int maxSpeed = 0;
    std::vector<std::string> greeting; // the other "INFO" lines (the greeting file)

    bool has(const std::string& flag) const { return flags.count(flag) != 0; }
};

struct Reply {
    bool ok = false;
    std::string text; // the final reply's text
    std::vector<std::string> lines; // the information lines before it, as they came
};

class ProtocolSession {
public:
    // How long the server may take for an ordinary command: its own waits are short,
    // but a command may wait for a place in the spool.
    static constexpr int CommandMillis = 120000;

    // Sends "PyxP" (which skips the server's wait for a silent client) and reads the
    // greeting to its final reply. A refusal ("ERR 10 users (the maximum) are already
    // connected", a configuration error) throws ClientError(ExitNoConnection) with the
    // server's text; so does a greeting that does not come within greetingMillis.
    ProtocolSession(Connection& connection, int greetingMillis = 30000);

    const ServerFeatures& features() const { return features_; }
    Connection& connection() { return connection_; }

    // Sends line and reads to its final reply, at most millis for each line; a lost
    // connection or a reply that does not come throws ClientError(ExitJobFailed).
    // Information lines before the reply go to onLine when given, else into the Reply.
    Reply command(const std::string& line, int millis = CommandMillis);
    // Reads to the final reply of a command sent already (an upload's data follows
    // its line), as command does.
    Reply readReply(int millis = CommandMillis);
    // command, and a refusal throws ClientError(status) "what: " + the server's text.
    Reply require(const std::string& line, const std::string& what, int status = 1);

    // Announces the protocol level and, when user is not empty, logs in (the password
    // travels escaped; the server hashes it before it logs the line). A refused login
    // throws ClientError(ExitNoConnection) "login refused: " + the server's text.
    void start(const std::string& user, const std::string& password);

private:
    Connection& connection_;
    ServerFeatures features_;
};
