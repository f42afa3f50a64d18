// "writer pause N" and "writer resume N": the administrator's forms of the status page,
// sent as one HTTP/1.0 POST to the server's web port (the port of the command
// protocol), which closes the connection after its answer.
#include "Commands.h"

#include "Password.h"
#include "protocol/ClientError.h"
#include "protocol/Connection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace {

// text with every byte but letters and digits as "%XX", as a form body carries it.
std::string formEncode(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

struct Answer {
    int status = 0;
    std::string location;
    std::string body;
};

Answer post(
    const ServerAddress& address, const std::string& path, const std::string& body, int millis)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point begin = Clock::now();
    Connection connection(address.host, address.port, millis);
    // sendLine ends the body with a line feed: it is counted, and the "&" before it
    // keeps it out of the last field's value.
    std::string sent = body + "&";
    connection.sendLine("POST " + path + " HTTP/1.0\r\nHost: " + address.host +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(sent.size() + 1) + "\r\n\r\n" + sent,
        millis);
    Answer answer;
    std::string line;
    bool inBody = false, first = true;
    for (;;) {
        int left = millis -
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin)
                    .count());
        if (left <= 0)
            throw ClientError(ExitJobFailed,
                "the server did not answer within " + std::to_string(millis / 1000) + " seconds");
        Connection::Result r = connection.readLine(line, left);
        if (r == Connection::Timeout)
            continue;
        if (r == Connection::Interrupted)
            throw ClientError(ExitCancelled, "cancelled");
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (first) {
            first = false;
            if (line.compare(0, 5, "HTTP/") != 0 || line.size() < 12)
                throw ClientError(ExitJobFailed, "the server did not answer the form");
            answer.status = std::atoi(line.c_str() + 9);
        } else if (!inBody) {
            if (line.empty())
                inBody = true;
            else if (line.compare(0, 10, "Location: ") == 0)
                answer.location = line.substr(10);
        } else if (answer.body.size() < (1u << 20)) {
            answer.body += line + "\n";
        }
        if (r == Connection::Closed)
            break;
    }
    return answer;
}

std::string adminPassword(const std::string& file)
{
    if (!file.empty())
        return Password::readFile(file);
    const char* env = std::getenv("PYXSERVER_ADMIN_PASSWORD");
    if (env)
        return env;
    std::string answer;
    if (Password::ask("Administrator password: ", answer))
        return answer;
    throw ClientError(ExitNoConnection,
        "the administrator password is needed: give --admin-password-file or set "
        "PYXSERVER_ADMIN_PASSWORD");
}

} // namespace

namespace Commands {

int writer(ClientContext& context, const WriterSettings& writer)
{
    std::string password = adminPassword(writer.adminPasswordFile);
    std::string number = std::to_string(writer.number);
    Answer answer = post(context.address(), "/writers/" + number + "/" + writer.action,
        "password=" + formEncode(password), 30000);
    if (answer.status == 303) {
        context.display().finished(
            true, "done", "writer " + number + (writer.action == "pause" ? " paused" : " resumed"));
        return ExitDone;
    }
    if (answer.status == 404)
        throw ClientError(ExitJobFailed, "no writer " + number);
    std::smatch note;
    if (answer.status == 200 &&
        std::regex_search(
            answer.body, note, std::regex("<p class=\"notice\" id=\"writerNote\">([^<]*)</p>"))) {
        if (note[1].str() == "Invalid password")
            throw ClientError(ExitNoConnection, "invalid administrator password");
        // Nothing to change: paused already, or not paused.
        context.display().finished(true, "done", note[1].str());
        return ExitDone;
    }
    throw ClientError(ExitJobFailed,
        "the server does not pause writers (HTTP status " + std::to_string(answer.status) + ")");
}

} // namespace Commands
