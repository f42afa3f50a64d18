// The server's machine-readable status: "/status.json" fetched from its web port (the
// port of the command protocol) with one HTTP/1.0 GET, and the writers read from it.
#pragma once

#include "protocol/JobLine.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

struct ServerStatus {
    nlohmann::json document; // the whole object as the server sent it
    std::vector<WriterLine> writers; // its "writers" array, in order
};

class StatusReader {
public:
    StatusReader(const std::string& host, int port) : host_(host), port_(port) { }

    // Fetches and reads the status within millis. Throws ClientError(ExitNoConnection)
    // when the server cannot be reached and ClientError(ExitJobFailed) when it answers
    // with anything but a JSON object with a "writers" array (an older server that has
    // no such page, say).
    // At most maxBytes of the body are read; a longer one is refused as too large.
    ServerStatus fetch(int millis = 10000, size_t maxBytes = MaxBytes) const;

    // The most a status page may hold unless the caller says less.
    static constexpr size_t MaxBytes = 16 * 1024 * 1024;

    // Reads a status document (the body of the page). Throws as fetch does.
    static ServerStatus parse(const std::string& body);

private:
    std::string host_;
    int port_;
};
