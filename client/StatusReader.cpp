// One GET of "/status.json". The server's web side speaks HTTP/1.0 and closes the
// connection after its answer, so a request line, a Host header and a read to the end
// are all this needs; a general HTTP library would bring nothing for it.
#include "StatusReader.h"

#include "protocol/ClientError.h"
#include "protocol/Connection.h"

#include <chrono>

namespace {

// Takes any JSON number, so a fraction is cut to its whole part (42.7 gives 42); a missing member
// or one of another type gives fallback.
int intMember(const nlohmann::json& object, const char* name, int fallback)
{
    auto found = object.find(name);
    if (found == object.end() || !found->is_number())
        return fallback;
    return found->get<int>();
}

// A value that is neither text nor null is returned as its JSON text, so true becomes "true";
// missing and null both give an empty string.
std::string textMember(const nlohmann::json& object, const char* name)
{
    auto found = object.find(name);
    if (found == object.end())
        return std::string();
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_null())
        return std::string();
    return found->dump();
}

} // namespace

ServerStatus StatusReader::parse(const std::string& body)
{
    ServerStatus status;
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception, so the check below reports bad JSON and a non-object alike as a ClientError.
    status.document = nlohmann::json::parse(body, nullptr, false);
    if (status.document.is_discarded() || !status.document.is_object())
        throw ClientError(ExitJobFailed, "the server's status is not a JSON object");
    auto writers = status.document.find("writers");
    if (writers == status.document.end() || !writers->is_array())
        throw ClientError(ExitJobFailed, "the server's status has no \"writers\" array");
    for (const nlohmann::json& w : *writers) {
        if (!w.is_object())
            continue;
        WriterLine line;
        // Without a number of its own a writer gets its place among the objects read so far,
        // counted from 1; entries that are not objects are skipped and do not count.
        line.number = intMember(w, "number", static_cast<int>(status.writers.size()) + 1);
        line.type = textMember(w, "type");
        line.role = textMember(w, "role");
        line.state = textMember(w, "state");
        line.percent = intMember(w, "percent", -1);
        line.holder = textMember(w, "holder");
        line.reservedSeconds = intMember(w, "reservedSeconds", -1);
        status.writers.push_back(line);
    }
    return status;
}

ServerStatus StatusReader::fetch(int millis, size_t maxBytes) const
{
    using Clock = std::chrono::steady_clock;
    // Taken before connecting, so the time spent on the connection comes out of the same millis as
    // the reading.
    Clock::time_point begin = Clock::now();
    Connection connection(host_, port_, millis);
    // The text ends in a lone "\r": the blank line that ends the request is complete only with the
    // line end that sendLine adds.
    connection.sendLine(
        "GET /status.json HTTP/1.0\r\nHost: " + host_ + "\r\nAccept: application/json\r\n\r",
        millis);
    std::string statusLine, line, body;
    bool inBody = false;
    for (;;) {
        // Worked out anew for each line, so a server that sends slowly cannot stretch the total:
        // with millis 10000 and 2500 gone, the next read may wait 7500.
        int left = millis -
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin)
                    .count());
        if (left <= 0)
            throw ClientError(ExitJobFailed,
                "the server sent no status within " + std::to_string(millis / 1000) + " seconds");
        Connection::Result r = connection.readLine(line, left);
        // The next round finds no time left and throws the error above.
        if (r == Connection::Timeout)
            continue;
        if (r == Connection::Interrupted)
            throw ClientError(ExitCancelled, "cancelled");
        if (statusLine.empty() && !inBody) {
            if (line.empty() && r == Connection::Closed)
                throw ClientError(
                    ExitJobFailed, "the server closed the connection without a status");
            statusLine = line;
            if (statusLine.compare(0, 5, "HTTP/") != 0 ||
                statusLine.find(" 200") == std::string::npos)
                throw ClientError(ExitJobFailed,
                    "the server has no status page (" + statusLine.substr(0, 80) + ")");
        } else if (!inBody) {
            // The headers are skipped unread; the first empty line ends them.
            if (line.empty())
                inBody = true;
        } else {
            // The line end is put back, so it counts towards maxBytes. The limit is checked after
            // each line, not within one.
            body += line;
            body += '\n';
            if (body.size() > maxBytes)
                throw ClientError(ExitJobFailed,
                    "the server's status is larger than " + std::to_string(maxBytes / 1024) +
                        " KB");
        }
        // Tested only after the line was used, since the last line may arrive together with the
        // close. A close within the headers leaves body empty, which parse refuses.
        if (r == Connection::Closed)
            break;
    }
    return parse(body);
}
