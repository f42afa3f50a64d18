// The error of the ISO 9660 reader: one message that says what failed and where.
#pragma once

#include <string>

// Thrown by pointer (`throw new IsoError(...)`); whoever catches it deletes it.
// Every failure of the reader (unreadable sector, damaged descriptor or directory,
// sizes beyond the volume, a directory loop) is reported this way; the reader never
// aborts the process.
class IsoError {
public:
    explicit IsoError(std::string message);

    // The text for a user: "cannot read sector 17 of /dev/sr0: Input/output error".
    const std::string& message() const { return message_; }

private:
    std::string message_;
};
