// The status documents of one or several servers as the text "status" prints: a table
// of the writers (number, role, type, state, percent, queue length, holder when the
// server shows users, reservation time left), then the spool, the connections, the
// statistics and the history in words, never in the document's field names.
#pragma once

#include "StatusReader.h"

#include <string>
#include <vector>

namespace StatusTable {

// One server's answer: its status, or why it gave none.
struct Source {
    std::string server; // "HOST:PORT"
    const ServerStatus* status = nullptr; // null when it did not answer
    std::string error;
};

// The server's configuration error, empty when it has none.
std::string configurationError(const nlohmann::json& document);

// One server: its configuration error first, the writers, then the other parts.
std::string text(const ServerStatus& status);
// Several servers: every configuration error first, one table of all writers with a
// server column, a line for each server that did not answer, then each server's parts.
std::string text(const std::vector<Source>& sources);

} // namespace StatusTable
