// The error object of the server, thrown by pointer and deleted by whoever catches it.
#pragma once

#include "String.h"

class Exception {
public:
    // printf-style into 4096 bytes (longer results are cut); errorPage empty.
    explicit Exception(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Copies both texts; both are freed with String::free (so pass temporaries).
    Exception(String& message, String& errorPage);
    // Copies the message, frees it with String::free; errorPage empty.
    explicit Exception(String& message);
    virtual ~Exception() = default;

    const String& getMessage() const { return message; }
    const String& getErrorPage() const { return errorPage; }

    // The text shown to users and written to the log.
    String message;
    // Empty, a page of the web interface that explains the failure ("/config/error/x.html"),
    // or a short HTML hint shown in its place.
    String errorPage;
};
