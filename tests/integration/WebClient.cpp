// A web client for the integration tests.
#include "WebClient.h"

#include "DaemonHarness.h"

#include <nlohmann/json.hpp>

#include <filesystem>

// Sends raw HTTP requests to the daemon under test and splits the answers into status line, header
// and body. webGet builds its request text and hands it to webRequest, which cuts up the bytes
// after reading them all, while readWebAnswer goes line by line so that the connection can serve
// further requests. busyWriters builds on webGet. In either reader a status of 0 marks a failed
// exchange.
WebAnswer webRequest(int port, const std::string& request, int millis)
{
    WebAnswer a;
    TestClient client(port);
    if (!client.connected() || !client.sendRaw(request))
        return a;
    a.closed = client.readAll(a.raw, millis);
    size_t end = a.raw.find("\r\n\r\n");
    size_t line = a.raw.find("\r\n");
    if (line != std::string::npos) {
        a.statusLine = a.raw.substr(0, line);
        // "HTTP/1.0 " is nine characters, so "HTTP/1.0 200 OK" gives 200; a shorter line is read
        // at its terminator and gives 0.
        a.status = atoi(a.statusLine.c_str() + (a.statusLine.size() > 9 ? 9 : a.statusLine.size()));
    }
    if (end != std::string::npos) {
        // Keeps the last header line's "\r\n"; without header lines end equals line and the length
        // is 0.
        a.header = a.raw.substr(line + 2, end + 2 - (line + 2));
        a.body = a.raw.substr(end + 4);
    }
    return a;
}

WebAnswer readWebAnswer(TestClient& client, bool headOnly, int millis, int closeMillis)
{
    WebAnswer a;
    std::string line;
    if (!client.readLine(line, millis))
        return a;
    a.statusLine = line;
    a.raw = line + "\r\n";
    long long length = 0;
    for (;;) {
        if (!client.readLine(line, millis))
            return a;
        a.raw += line + "\r\n";
        if (line.empty())
            break;
        a.header += line + "\r\n";
        if (line.compare(0, 16, "Content-Length: ") == 0)
            length = atoll(line.c_str() + 16);
    }
    if (!headOnly && length > 0 && !client.readBytes(a.body, size_t(length), millis))
        return a;
    a.raw += a.body;
    // Set only now, so that a head or body cut short leaves status at 0.
    a.status = atoi(a.statusLine.c_str() + (a.statusLine.size() > 9 ? 9 : a.statusLine.size()));
    if (closeMillis > 0)
        a.closed = client.waitClosed(closeMillis);
    return a;
}

WebAnswer webGet(int port, const std::string& path, const std::string& headers)
{
    return webRequest(port,
        "GET " + path + " HTTP/1.0\r\nHost: localhost:" + std::to_string(port) + "\r\n" + headers +
            "\r\n");
}

void copyShippedPages(const std::string& dir)
{
    std::filesystem::copy(std::string(DaemonHarness::sourceDir()) + "/http", dir,
        std::filesystem::copy_options::recursive |
            std::filesystem::copy_options::overwrite_existing);
}

std::string busyWriters(int port)
{
    WebAnswer a = webGet(port, "/status.json");
    if (a.status != 200)
        return "status.json: " + a.statusLine;
    // Without exceptions, bad JSON comes back as a discarded value, tested next.
    nlohmann::json doc = nlohmann::json::parse(a.body, nullptr, false);
    if (doc.is_discarded() || !doc["writers"].is_array() || !doc["queues"].is_array())
        return "status.json: " + a.body;
    std::string busy;
    for (const nlohmann::json& w : doc["writers"])
        if (w["state"] != "free")
            busy += "writer " + w["number"].dump() + " " + w["state"].dump() + "; ";
    for (const nlohmann::json& q : doc["queues"])
        if (q["length"] != 0)
            busy += "queue " + q["writer"].dump() + " length " + q["length"].dump() + "; ";
    return busy;
}
