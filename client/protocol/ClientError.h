// The one failure type of Pyxclient: a message for standard error and the exit status
// that tells a script what happened.
#pragma once

#include <stdexcept>
#include <string>

// The exit statuses of Pyxclient.
enum ExitStatus {
    ExitDone = 0,
    ExitJobFailed = 1,
    ExitUsage = 2,
    ExitNoConnection = 3,
    ExitCancelled = 130,
};

class ClientError : public std::runtime_error {
public:
    ClientError(int status, const std::string& message)
        : std::runtime_error(message), status_(status)
    {
    }
    int status() const { return status_; }

private:
    int status_;
};
