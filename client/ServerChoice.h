// The choice among several servers for a job: every server's /status.json is read at
// once (each within ChoiceMillis and MaxStatusBytes), the servers that can take the job
// are ranked, and the others keep the reason why not.
#pragma once

#include "ServerAddress.h"
#include "StatusReader.h"

#include <string>
#include <vector>

// Every server's answer, read at the same time.
struct ServerAnswer {
    ServerAddress address;
    bool answered = false;
    ServerStatus status;
    std::string error; // why it did not answer
};

struct ServerRanking {
    std::vector<ServerAddress> order; // those that can take the job, the best first
    std::vector<std::string> why; // for each of order: why it is there ("writer 3 is free")
    std::vector<std::string> leftOut; // "HOST:PORT: why" for each that cannot
};

namespace ServerChoice {

// The limits of one server's status while choosing.
const int ChoiceMillis = 2000;
const size_t MaxStatusBytes = 1024 * 1024;

// Reads every server's /status.json at once, each within millis and maxBytes; the
// answers in the order of servers.
std::vector<ServerAnswer> fetchAll(const std::vector<ServerAddress>& servers,
    int millis = ChoiceMillis, size_t maxBytes = MaxStatusBytes);

// Ranks the servers for a job that writes medium (copy: that also reads a master):
// those that answered without a configuration error and have a writer that offers the
// medium and is not paused (a copy: and another drive); first those with such a writer
// free and its queue empty, then by the fewest jobs queued per such writer; a tie goes
// to the first in the list.
ServerRanking rank(const std::vector<ServerAnswer>& answers, const std::string& medium, bool copy);

} // namespace ServerChoice
