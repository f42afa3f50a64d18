// The process-wide registry of protocol connections: how many are open, how many of
// them from each peer address, and the number the next one gets.
#pragma once

#include <atomic>
#include <map>
#include <pthread.h>
#include <string>

class ConnectionRegistry {
public:
    // The one registry of the process.
    static ConnectionRegistry& instance();

    // Counts a new connection from the peer address (its dotted form, "unknown" when the
    // system could not tell); returns its number (the first one gets 1) and stores the
    // open count, this one included, in *openCount and the open count of its address,
    // this one included, in *addressCount (either may be null).
    int open(const std::string& address, int* openCount, int* addressCount = nullptr);
    // Numbers the following connections after number at the least (numbers in use by
    // projects that outlived an earlier run of the server must not come again).
    void continueAfter(int number);
    // Counts a connection from address out (the address given to open()).
    void close(const std::string& address);
    // The number of open protocol connections (a snapshot).
    int openCount();
    // The number of those from address (a snapshot).
    int openCount(const std::string& address);

    // The greeting's verdict on a connection: admitted as a session, or refused (a
    // configuration error, or a limit of connections reached). Counted since the
    // start, without the mutex.
    void countAdmitted() { admitted_++; }
    void countRefused() { refused_++; }
    long long admittedTotal() const { return admitted_.load(); }
    long long refusedTotal() const { return refused_.load(); }

private:
    ConnectionRegistry();
    // Guards open_, byAddress_ and next_; taken alone (nothing is locked inside it).
    pthread_mutex_t mutex_;
    int open_ = 0;
    // Addresses with at least one open connection; an address leaves with its last.
    std::map<std::string, int> byAddress_;
    int next_ = 1;
    std::atomic<long long> admitted_{0};
    std::atomic<long long> refused_{0};
};
