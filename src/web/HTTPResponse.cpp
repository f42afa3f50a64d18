// The web response.
#include "web/HTTPResponse.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Version.h"
#include "web/HTTPRequest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// Keeps one answer as finished header lines plus a text or an open file, and writes it to a
// PrintWriter or straight to a socket. The setters prepare the lines, and header() puts them in
// their order when the answer is sent. The socket way uses sendPieces for everything but large
// files, which go by sendfile. Sending first counts the status in atomic counters shared by all
// responses. It leaves the number of body bytes behind for logAccess, so the access line has to be
// logged after the sending.
const char* const HTTPResponse::ServerName = "Pyxserver/" PYX_VERSION;

namespace {

// An ending includes its dot and is compared with case, so "A.PNG" does not match ".png".
struct TypeRule {
    const char* ending;
    const char* type;
};

// The first ending that matches wins.
const TypeRule typeRules[] = {
    {".html", "text/html"},
    {".ico", "image/x-icon"},
    {".jar", "application/x-jar"},
    {".jnlp", "application/x-java-jnlp-file"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".java", "text/plain"},
    {".txt", "text/plain"},
    {".properties", "text/plain"},
    {".css", "text/css"},
    {".js", "text/javascript"},
};

bool endsWith(const std::string& text, const char* ending)
{
    size_t n = strlen(ending);
    // The length is compared first because the subtraction is unsigned: for "js" and ".html" it
    // would wrap around to a huge position.
    return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

// Waits until fd takes data again; throws Exception "timeout" after the write timeout.
void waitUntilWritable(int fd)
{
    struct pollfd p = {};
    p.fd = fd;
    p.events = POLLOUT;
    int r;
    do
        r = poll(&p, 1, HTTPResponse::WriteTimeoutSeconds * 1000);
    while (r < 0 && errno == EINTR);
    // Zero means that the time ran out. Other results return to sendPieces, whose next sendmsg
    // shows whether the socket takes data or has failed.
    if (r == 0)
        throw new Exception("timeout");
}

// Sends the pieces, first without waiting, and waits only when the socket is full.
// Returns the bytes that went out; fewer than all when the peer is gone. extraFlags
// (MSG_MORE) holds the last piece back for what follows.
long long sendPieces(int fd, struct iovec* pieces, int count, int extraFlags)
{
    // The caller's array is used up on the way: entries are shortened in place, so it must be
    // filled anew before another call.
    long long sent = 0;
    while (count > 0) {
        struct msghdr message = {};
        message.msg_iov = pieces;
        message.msg_iovlen = size_t(count);
        // MSG_DONTWAIT keeps this call from blocking whatever the socket's own mode. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of SIGPIPE, which by default ends the
        // process.
        ssize_t n = sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL | extraFlags);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitUntilWritable(fd);
                continue;
            }
            return sent;
        }
        sent += n;
        // Steps over what went out. With pieces of 100 and 50 bytes and n = 120, the first is
        // dropped and the second starts 20 bytes further with 30 left. The ">=" also drops empty
        // pieces, so an empty body does not keep the outer loop running.
        while (count > 0 && size_t(n) >= pieces->iov_len) {
            n -= ssize_t(pieces->iov_len);
            pieces++;
            count--;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + n;
            pieces->iov_len -= size_t(n);
        }
    }
    return sent;
}

} // namespace

HTTPResponse::HTTPResponse() = default;

HTTPResponse::~HTTPResponse()
{
    if (file_ >= 0)
        close(file_);
}

const char* HTTPResponse::reasonFor(int code)
{
    switch (code) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 301:
        return "Moved Permanently";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "";
    }
}

// Must come before errorBody(), which builds its page from the status and reason set here. The
// reason is a string literal, so nothing has to be freed.
void HTTPResponse::setStatus(int code)
{
    status_ = code;
    reason_ = reasonFor(code);
}

void HTTPResponse::setLocation(const std::string& url)
{
    location_ = "Location: " + url + "\r\n";
}

void HTTPResponse::addHeader(const std::string& name, const std::string& value)
{
    extraLines_ += name + ": " + value + "\r\n";
}

void HTTPResponse::setBody(const std::string& text, const char* contentType)
{
    setBody(std::string(text), contentType);
}

void HTTPResponse::setBody(std::string&& text, const char* contentType)
{
    body_ = std::move(text);
    // Measured on body_, since the text has been moved from by now.
    contentLengthLine_ = "Content-Length: " + std::to_string(body_.size()) + "\r\n";
    contentTypeLine_ = std::string("Content-Type: ") + contentType + "\r\n";
}

// Here a missing file and a directory are errors too, where openFile only returns false.
void HTTPResponse::setFile(const std::string& path)
{
    bool directory = false;
    if (!openFile(path, directory))
        throw new Exception(String::EMPTY + "Cannot open " + path.c_str());
}

bool HTTPResponse::openFile(const std::string& path, bool& directory)
{
    directory = false;
    // Not blocking: a named pipe must not hold the thread until a writer comes.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR means that a part of the path before the last is no directory, so nothing can be
        // there either. Other errors, such as a refused permission, throw.
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throw new Exception(String::EMPTY + "Cannot open " + path.c_str());
    }
    struct stat st;
    // The check is made on the open descriptor, so type and size belong to the very file that will
    // be sent, even if the path is replaced meanwhile. A directory can be opened for reading and
    // is therefore recognised only here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        if (S_ISDIR(st.st_mode)) {
            directory = true;
            return false;
        }
        throw new Exception(String::EMPTY + "Cannot open " + path.c_str());
    }
    // The earlier file is given up only after the new one has passed the checks, so a failed call
    // leaves the response as it was.
    if (file_ >= 0)
        close(file_);
    file_ = fd;
    fileSize_ = (long long)st.st_size;
    // send() writes body_ ahead of the file, so an earlier text would end up in front of the
    // file's bytes.
    body_.clear();
    contentLengthLine_ = "Content-Length: " + std::to_string(fileSize_) + "\r\n";
    contentTypeLine_ = std::string("Content-Type: ") + contentTypeFor(path) + "\r\n";
    return true;
}

void HTTPResponse::setProtocol11(bool keepAlive)
{
    protocol11_ = true;
    keepAlive_ = keepAlive;
}

const char* HTTPResponse::contentTypeFor(const std::string& path)
{
    for (const TypeRule& rule : typeRules)
        if (endsWith(path, rule.ending))
            return rule.type;
    // Without a matching rule, "data.bin" is sent as "application/octet-stream", and a path with
    // no dot at all, such as "README", as "text/plain".
    return path.find('.') != std::string::npos ? "application/octet-stream" : "text/plain";
}

// Each stored line carries its own line end, so a part that was not set is an empty string and
// leaves no gap. Content-Type has a default and therefore appears even without a body.
std::string HTTPResponse::header() const
{
    std::string text = std::string(protocol11_ ? "HTTP/1.1 " : "HTTP/1.0 ") +
        std::to_string(status_) + " " + reason_ + "\r\n";
    text += location_;
    text += std::string("Server: ") + ServerName + "\r\n";
    text += keepAlive_ ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    text += contentLengthLine_;
    text += contentTypeLine_;
    text += extraLines_;
    text += "\r\n";
    return text;
}

void HTTPResponse::sendHeader(PrintWriter& out)
{
    countSent();
    std::string text = header();
    out.write(text.data(), 0, int(text.size()));
}

void HTTPResponse::send(PrintWriter& out)
{
    countSent();
    // The header goes out with the start of the body in one write: one packet for the
    // small pages and files, and no wait for the peer's acknowledgement in between.
    std::string text = header() + body_;
    bytesSent_ = (long long)body_.size();
    char piece[4096];
    // read moves the file's position, so a file body can be sent this way once; sendTo works with
    // offsets of its own. Without a file n is 0, which also keeps the loop below from reading.
    ssize_t n = file_ >= 0 ? read(file_, piece, sizeof piece) : 0;
    if (n > 0) {
        text.append(piece, size_t(n));
        bytesSent_ += (long long)n;
    }
    out.write(text.data(), 0, int(text.size()));
    while (n > 0 && (n = read(file_, piece, sizeof piece)) > 0) {
        out.write(piece, 0, int(n));
        bytesSent_ += (long long)n;
    }
}

bool HTTPResponse::sendTo(int socketFD, bool headerOnly)
{
    countSent();
    std::string head = header();
    // Cleared first, so sending the header alone, or failing before the body, reports no body
    // bytes.
    bytesSent_ = 0;
    struct iovec pieces[2];
    pieces[0].iov_base = const_cast<char*>(head.data());
    pieces[0].iov_len = head.size();
    if (headerOnly)
        return sendPieces(socketFD, pieces, 1, 0) == (long long)head.size();
    if (file_ < 0) {
        pieces[1].iov_base = const_cast<char*>(body_.data());
        pieces[1].iov_len = body_.size();
        long long sent = sendPieces(socketFD, pieces, 2, 0);
        // The sum includes the header. With a header of 200 bytes, 700 sent means 500 of the body,
        // and 150 sent would give -50, which is raised to 0.
        bytesSent_ = std::max(0LL, sent - (long long)head.size());
        return bytesSent_ == (long long)body_.size();
    }
    if (fileSize_ <= SmallFileBytes) {
        // Read once: a file that shrank since its fstat ends the connection short
        // (the length is sent), one that grew is cut to it.
        std::string content(size_t(fileSize_), '\0');
        size_t have = 0;
        while (have < content.size()) {
            ssize_t n = pread(file_, &content[have], content.size() - have, off_t(have));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            have += size_t(n);
        }
        pieces[1].iov_base = &content[0];
        pieces[1].iov_len = have;
        long long sent = sendPieces(socketFD, pieces, 2, 0);
        bytesSent_ = std::max(0LL, sent - (long long)head.size());
        // Compared with the announced size and not with what was read: a file that shrank gives
        // false even when all the bytes at hand went out.
        return bytesSent_ == fileSize_;
    }
    // The header waits for the first piece of the file: one packet where they fit.
    if (sendPieces(socketFD, pieces, 1, MSG_MORE) != (long long)head.size())
        return false;
    // A large file may fill the socket: each sendfile waits at most the write
    // timeout (set for this connection from now on).
    struct timeval timeout = {WriteTimeoutSeconds, 0};
    setsockopt(socketFD, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    off_t offset = 0;
    while (offset < off_t(fileSize_)) {
        // sendfile advances offset itself, so a partial send continues at the right place and
        // offset is the count of body bytes at the end.
        ssize_t n = sendfile(socketFD, file_, &offset, size_t(fileSize_ - offset));
        if (n < 0 && errno == EINTR)
            continue;
        // With the send timeout set, this error means that the wait ran out, so it is not tried
        // again. The count is stored before the throw so that it is still right for the access
        // line.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            bytesSent_ = (long long)offset;
            throw new Exception("timeout");
        }
        // Zero means that the file ended before its announced size, a negative value that sending
        // failed; both end in false.
        if (n <= 0)
            break;
    }
    bytesSent_ = (long long)offset;
    return bytesSent_ == fileSize_;
}

std::string HTTPResponse::errorBody() const
{
    std::string s = std::to_string(status_);
    return std::string("<html>\n") + "<head><title>" + reason_ + "</title></head>\n" +
        "<body><h1>Error " + s + ": " + reason_ + "</h1></body>\n" + "</html>\n";
}

void HTTPResponse::redirect(const std::string& url)
{
    // The status comes first because errorBody() reads it; notFound and notImplemented keep the
    // same order.
    setStatus(301);
    setLocation(url);
    setBody(errorBody(), "text/html");
}

void HTTPResponse::seeOther(const std::string& url)
{
    setStatus(303);
    setLocation(url);
    setBody("<html>\n<body><a href=\"" + url + "\">" + url + "</a></body>\n</html>\n", "text/html");
}

void HTTPResponse::notFound()
{
    setStatus(404);
    setBody(errorBody(), "text/html");
}

void HTTPResponse::notImplemented()
{
    setStatus(501);
    setBody(errorBody(), "text/html");
}

std::atomic<long long> HTTPResponse::sentWithStatus_[CodeCount] = {};

void HTTPResponse::countSent() const
{
    // Before the first byte goes out: a peer that has the answer finds it counted.
    int i = status_ - FirstCode;
    // Status 404 is counted in slot 304. A status outside 100 to 599 is not counted, which keeps
    // the index inside the array. The increment is atomic, so threads sending at once lose no
    // count.
    if (i >= 0 && i < CodeCount)
        sentWithStatus_[i]++;
}

long long HTTPResponse::sentWithStatus(int code)
{
    int i = code - FirstCode;
    return i >= 0 && i < CodeCount ? sentWithStatus_[i].load() : 0;
}

void HTTPResponse::logAccess(
    const String& peer, const HTTPRequest* request, const HTTPResponse& response)
{
    // Asked first, so that no time is fetched and no line built when the level is off.
    if (!Log::instance().accepts(AccessLogLevel))
        return;
    time_t now = time(nullptr);
    struct tm t;
    // localtime_r fills the caller's struct, where localtime would share one buffer among the
    // threads.
    localtime_r(&now, &t);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
        t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    // Stands in for the parts of a null request, which then logs as two blanks between the quotes.
    // It must live as long as the references below, which may be bound to it.
    String empty;
    const String& method = request ? request->method : empty;
    const String& uri = request ? request->uri : empty;
    const String& protocol = request ? request->protocol : empty;
    Log::instance().log(AccessLogLevel,
        String::EMPTY + peer + " - - [" + stamp + "] \"" + method + " " + uri + " " + protocol +
            "\" " + response.getStatus() + " " + int64_t(response.getBytesSent()));
}
