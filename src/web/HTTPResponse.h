// One web response: status line, headers, and a body from a text or a file. Every
// response closes its connection.
#pragma once

#include "foundation/PrintWriter.h"
#include "foundation/String.h"

#include <cstdio>
#include <string>

class HTTPRequest;

class HTTPResponse {
public:
    // The product and version the "Server" header names.
    static const char* const ServerName;

    // Status 200 "OK", no headers, no body.
    HTTPResponse();
    // Closes a file body.
    ~HTTPResponse();
    HTTPResponse(const HTTPResponse&) = delete;
    HTTPResponse& operator=(const HTTPResponse&) = delete;

    // 200 "OK", 301 "Moved Permanently", 404 "Not Found", 501 "Not Implemented".
    void setStatus(int code);
    void setLocation(const std::string& url);
    // The body is text; Content-Length is its length, Content-Type the given type.
    void setBody(const std::string& text, const char* contentType);
    // The body is the file path; Content-Length is its size, Content-Type follows its
    // name (contentTypeFor). Throws Exception "Cannot open " + path.
    void setFile(const std::string& path);

    // The header and the body, then a flush; counts the body bytes in bytesSent.
    void send(PrintWriter& out);
    // The header alone (the answer to HEAD).
    void sendHeader(PrintWriter& out);
    // The header text, in its order: status line, Location, Server, Connection,
    // Content-Length, Content-Type, empty line.
    std::string header() const;

    // The HTML error page of the current status.
    std::string errorBody() const;
    // 301 to url, 404 and 501, each with the error body as "text/html".
    void redirect(const std::string& url);
    void notFound();
    void notImplemented();

    // The Content-Type of a served file, by its path.
    static const char* contentTypeFor(const std::string& path);
    // The reason phrase of a status code ("" for one we never send).
    static const char* reasonFor(int code);

    // Logs at level 1 the access line: peer " - - [" local time "] \"" method " " URI
    // " " protocol "\" " status " " bytesSent. request may be null (nothing readable).
    static void logAccess(
        const String& peer, const HTTPRequest* request, const HTTPResponse& response);

    int getStatus() const { return status_; }
    const std::string& getBody() const { return body_; }
    long long getBytesSent() const { return bytesSent_; }

private:
    int status_ = 200;
    const char* reason_ = "OK";
    std::string location_;
    std::string contentLengthLine_;
    std::string contentTypeLine_ = "Content-Type: application/octet-stream\r\n";
    std::string body_;
    FILE* file_ = nullptr;
    long long bytesSent_ = 0;
};
