// The greeting, the commands and the login of the client's protocol session.
#include "protocol/ProtocolSession.h"

#include "protocol/ClientError.h"
#include "protocol/JobLine.h"
#include "protocol/ProtocolWords.h"

#include <cstdlib>
#include <cstring>

namespace {

// Sorts one greeting hint into features. Three names carry a number; a value that is not a number
// becomes 0, the same as a limit that was not announced. Other hints become flags.
void readFeature(ServerFeatures& features, const std::string& text)
{
    size_t blank = text.find(' ');
    std::string name = text.substr(0, blank);
    std::string value = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    if (name == "maxMBTransferPerProject")
        features.maxMBPerProject = std::atoll(value.c_str());
    else if (name == "maxCopies")
        features.maxCopies = std::atoi(value.c_str());
    else if (name == "maxSpeed")
        features.maxSpeed = std::atoi(value.c_str());
    else if (value.empty())
        features.flags.insert(name);
    else
        // A list such as the DVD media: each word is a flag.
        for (size_t at = 0; at <= text.size();) {
            size_t end = text.find(' ', at);
            if (end == std::string::npos)
                end = text.size();
            // Two blanks in a row give an empty word, which is skipped. "a b  c" gives the flags
            // a, b and c.
            if (end > at)
                features.flags.insert(text.substr(at, end - at));
            // After the last word this is one past the size, which ends the loop.
            at = end + 1;
        }
}

} // namespace

// Returns only after a final OK, so an existing session has its features complete and the
// connection stands ready for the first command. Every other outcome throws.
ProtocolSession::ProtocolSession(Connection& connection, int greetingMillis)
    : connection_(connection)
{
    connection_.sendLine("PyxP", greetingMillis);
    bool first = true;
    for (;;) {
        std::string line;
        // The limit applies to each line anew, not to the greeting as a whole.
        Connection::Result r = connection_.readLine(line, greetingMillis);
        if (r == Connection::Timeout)
            throw ClientError(ExitNoConnection,
                connection_.peer() + " sent no greeting within " +
                    std::to_string(greetingMillis / 1000) + " seconds");
        if (r == Connection::Interrupted)
            throw ClientError(ExitCancelled, "cancelled");
        // Only an end without any text is reported here. A last line without its line end is
        // parsed first, so the reason in a refusal is not lost when the server closes right after
        // it.
        if (r == Connection::Closed && line.empty())
            throw ClientError(ExitNoConnection,
                connection_.peer() + " closed the connection before its greeting");
        JobLine parsed = JobLine::parse(line);
        if (parsed.kind == JobLine::Err)
            throw ClientError(
                ExitNoConnection, "the server refused the connection: " + parsed.text);
        if (parsed.kind == JobLine::Ok)
            return;
        if (r == Connection::Closed)
            throw ClientError(ExitNoConnection,
                connection_.peer() + " closed the connection before its greeting");
        // Works on the raw line, because JobLine would read the hints as job steps. 5 is the
        // length of "INFO " and of "HINT ".
        if (line.compare(0, 5, "INFO ") == 0) {
            if (first)
                features_.version = line.substr(5);
            else
                features_.greeting.push_back(line.substr(5));
            first = false;
        } else if (line.compare(0, 5, "HINT ") == 0) {
            readFeature(features_, line.substr(5));
        }
    }
}

// Replies carry nothing that names their command; they match by order alone. So there must be
// exactly one call for each command sent, in the order of sending.
Reply ProtocolSession::readReply(int millis)
{
    Reply reply;
    for (;;) {
        std::string line;
        // The wait starts again with each line, so a long command that keeps reporting does not
        // time out.
        Connection::Result r = connection_.readLine(line, millis);
        if (r == Connection::Interrupted)
            throw ClientError(ExitCancelled, "cancelled");
        if (r == Connection::Timeout)
            throw ClientError(ExitJobFailed,
                "the server did not answer within " + std::to_string(millis / 1000) + " seconds");
        // Here even a last line that was cut off by the end of the stream is not accepted as a
        // reply, unlike in the greeting.
        if (r == Connection::Closed)
            throw ClientError(ExitJobFailed, "connection to the server lost");
        JobLine parsed = JobLine::parse(line);
        if (parsed.isFinal()) {
            reply.ok = parsed.kind == JobLine::Ok;
            reply.text = parsed.text;
            return reply;
        }
        // Keeps the line as it came, with its keyword, so the caller can parse it again.
        reply.lines.push_back(line);
    }
}

// Must not be called while replies to earlier commands are still awaited, as it would take the
// oldest of those for its own. The limit millis covers the reply; the write has its default limit.
Reply ProtocolSession::command(const std::string& line, int millis)
{
    connection_.sendLine(line);
    return readReply(millis);
}

// Callers can use the returned Reply without testing ok, since a refusal never gets back to them.
Reply ProtocolSession::require(const std::string& line, const std::string& what, int status)
{
    Reply reply = command(line);
    if (!reply.ok)
        throw ClientError(status, what + ": " + reply.text);
    return reply;
}

// The protocol level is announced even without a login. If the server refuses it, the exit status
// is the default 1 of require, while a refused login gives ExitNoConnection (3).
void ProtocolSession::start(const std::string& user, const std::string& password)
{
    require("setProtocol " + std::to_string(ProtocolWords::Level), "setProtocol");
    if (user.empty())
        return;
    // Only the server's text goes into the error below; the line with the password is not repeated
    // there.
    Reply reply =
        command("login " + ProtocolWords::encode(user) + " " + ProtocolWords::encode(password));
    if (!reply.ok)
        throw ClientError(ExitNoConnection, "login refused: " + reply.text);
}
