// One web response: status line, headers, and a body from a text or a file. A response
// closes its connection unless it is marked kept alive (an HTTP/1.1 peer that may send
// its next request on the same connection).
#pragma once

#include "foundation/PrintWriter.h"
#include "foundation/String.h"

#include <atomic>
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

    // 200 "OK", 201 "Created", 202 "Accepted", 301 "Moved Permanently", 303 "See
    // Other", 400 "Bad Request", 401 "Unauthorized", 403 "Forbidden", 404 "Not Found",
    // 409 "Conflict", 413 "Payload Too Large", 501 "Not Implemented", 503 "Service
    // Unavailable".
    void setStatus(int code);
    void setLocation(const std::string& url);
    // A further header line, sent after Content-Type in the order added. name and
    // value are the server's own (never a client's text).
    void addHeader(const std::string& name, const std::string& value);
    // The body is text; Content-Length is its length, Content-Type the given type.
    void setBody(const std::string& text, const char* contentType);
    // The same, taking the text over.
    void setBody(std::string&& text, const char* contentType);
    // The body is the file path; Content-Length is its size, Content-Type follows its
    // name (contentTypeFor). Throws Exception "Cannot open " + path.
    void setFile(const std::string& path);
    // The same with one open and one fstat, for a path that may be missing: false
    // when nothing is there (directory also false) or when it is a directory
    // (directory true); the response is unchanged then. Throws Exception "Cannot open "
    // + path for what is there and cannot be served as a file.
    bool openFile(const std::string& path, bool& directory);

    // An HTTP/1.1 answer: the status line says "HTTP/1.1", and the Connection header
    // "keep-alive" when keepAlive, else "close". Without it the answer is the HTTP/1.0
    // one that closes the connection.
    void setProtocol11(bool keepAlive);
    // True when the header says the connection stays open after this response.
    bool keepsAlive() const { return keepAlive_; }

    // The header and the body, then a flush; counts the body bytes in bytesSent.
    void send(PrintWriter& out);
    // The header alone (the answer to HEAD).
    void sendHeader(PrintWriter& out);
    // Sends the response (the header alone when headerOnly) on the connected socket
    // socketFD, counting the body bytes in bytesSent. The header and a text body or a
    // file up to SmallFileBytes go in one sendmsg (the file read once); a larger file
    // follows its header by sendfile. There is no wait while the socket takes the
    // data; beyond that, each wait for the peer lasts at most WriteTimeoutSeconds and
    // throws Exception "timeout" when it runs out. A peer that is gone ends the
    // sending quietly; false then (and bytesSent counts what went out).
    bool sendTo(int socketFD, bool headerOnly = false);
    // All three count the response by its status (sentWithStatus) before they write.

    // The header text, in its order: status line, Location, Server, Connection,
    // Content-Length, Content-Type, the added lines, empty line.
    std::string header() const;

    // The HTML error page of the current status.
    std::string errorBody() const;
    // 301 to url, 404 and 501, each with the error body as "text/html".
    void redirect(const std::string& url);
    // 303 to url (the answer to a form that did what it asked), with a link to it
    // (url must be a path of ours: it is not escaped).
    void seeOther(const std::string& url);
    void notFound();
    void notImplemented();

    // The Content-Type of a served file, by its path.
    static const char* contentTypeFor(const std::string& path);
    // The reason phrase of a status code ("" for one we never send).
    static const char* reasonFor(int code);

    // Logs at AccessLogLevel the access line: peer " - - [" local time "] \"" method
    // " " URI " " protocol "\" " status " " bytesSent. request may be null (nothing
    // readable).
    static void logAccess(
        const String& peer, const HTTPRequest* request, const HTTPResponse& response);
    // The responses sent with status code since the start, on either port; 0 for a
    // code outside 100 .. 599 (none is sent).
    static long long sentWithStatus(int code);

    static const int AccessLogLevel = 3;
    // Files up to this size are read and sent with their header in one call.
    static const int SmallFileBytes = 65536;
    static const int WriteTimeoutSeconds = PrintWriter::WriteTimeoutSeconds;

    int getStatus() const { return status_; }
    // True when the header names the body's length (a kept-alive peer needs it).
    bool hasLength() const { return !contentLengthLine_.empty(); }
    const std::string& getBody() const { return body_; }
    long long getBytesSent() const { return bytesSent_; }

private:
    static const int FirstCode = 100, CodeCount = 500;
    static std::atomic<long long> sentWithStatus_[CodeCount];
    void countSent() const;

    int status_ = 200;
    const char* reason_ = "OK";
    std::string location_;
    std::string contentLengthLine_;
    std::string contentTypeLine_ = "Content-Type: application/octet-stream\r\n";
    std::string extraLines_;
    std::string body_;
    int file_ = -1;
    long long fileSize_ = 0;
    bool protocol11_ = false;
    bool keepAlive_ = false;
    long long bytesSent_ = 0;
};
