// A failure inside a simulated tool: the message the tool prints and the exit status it ends with.
#pragma once

#include <string>

class SimError {
public:
    // Thrown as `throw new SimError(...)`; the catcher deletes it.
    SimError(const std::string& message, int exitStatus)
        : message_(message), exitStatus_(exitStatus)
    {
    }
    const std::string& message() const { return message_; }
    int exitStatus() const { return exitStatus_; }

private:
    std::string message_;
    int exitStatus_;
};
