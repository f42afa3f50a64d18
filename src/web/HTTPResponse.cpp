// The web response.
#include "web/HTTPResponse.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Version.h"
#include "web/HTTPRequest.h"

#include <cstring>
#include <ctime>
#include <sys/stat.h>

const char* const HTTPResponse::ServerName = "Pyxserver/" PYX_VERSION;

namespace {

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
};

bool endsWith(const std::string& text, const char* ending)
{
    size_t n = strlen(ending);
    return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

} // namespace

HTTPResponse::HTTPResponse() = default;

HTTPResponse::~HTTPResponse()
{
    if (file_)
        fclose(file_);
}

const char* HTTPResponse::reasonFor(int code)
{
    switch (code) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 404:
        return "Not Found";
    case 501:
        return "Not Implemented";
    default:
        return "";
    }
}

void HTTPResponse::setStatus(int code)
{
    status_ = code;
    reason_ = reasonFor(code);
}

void HTTPResponse::setLocation(const std::string& url)
{
    location_ = "Location: " + url + "\r\n";
}

void HTTPResponse::setBody(const std::string& text, const char* contentType)
{
    body_ = text;
    contentLengthLine_ = "Content-Length: " + std::to_string(text.size()) + "\r\n";
    contentTypeLine_ = std::string("Content-Type: ") + contentType + "\r\n";
}

void HTTPResponse::setFile(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    struct stat st;
    if (!f || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (f)
            fclose(f);
        throw new Exception(String::EMPTY + "Cannot open " + path.c_str());
    }
    if (file_)
        fclose(file_);
    file_ = f;
    body_.clear();
    contentLengthLine_ = "Content-Length: " + std::to_string((long long)st.st_size) + "\r\n";
    contentTypeLine_ = std::string("Content-Type: ") + contentTypeFor(path) + "\r\n";
}

const char* HTTPResponse::contentTypeFor(const std::string& path)
{
    for (const TypeRule& rule : typeRules)
        if (endsWith(path, rule.ending))
            return rule.type;
    return path.find('.') != std::string::npos ? "application/octet-stream" : "text/plain";
}

std::string HTTPResponse::header() const
{
    std::string text = "HTTP/1.0 " + std::to_string(status_) + " " + reason_ + "\r\n";
    text += location_;
    text += std::string("Server: ") + ServerName + "\r\n";
    text += "Connection: close\r\n";
    text += contentLengthLine_;
    text += contentTypeLine_;
    text += "\r\n";
    return text;
}

void HTTPResponse::sendHeader(PrintWriter& out)
{
    std::string text = header();
    out.write(text.data(), 0, int(text.size()));
}

void HTTPResponse::send(PrintWriter& out)
{
    // The header goes out with the start of the body in one write: one packet for the
    // small pages and files, and no wait for the peer's acknowledgement in between.
    std::string text = header() + body_;
    bytesSent_ = (long long)body_.size();
    char piece[4096];
    size_t n = file_ ? fread(piece, 1, sizeof piece, file_) : 0;
    text.append(piece, n);
    bytesSent_ += (long long)n;
    out.write(text.data(), 0, int(text.size()));
    while (n > 0 && (n = fread(piece, 1, sizeof piece, file_)) > 0) {
        out.write(piece, 0, int(n));
        bytesSent_ += (long long)n;
    }
}

std::string HTTPResponse::errorBody() const
{
    std::string s = std::to_string(status_);
    return std::string("<html>\n") + "<head><title>" + reason_ + "</title></head>\n" +
        "<body><h1>Error " + s + ": " + reason_ + "</h1></body>\n" + "</html>\n";
}

void HTTPResponse::redirect(const std::string& url)
{
    setStatus(301);
    setLocation(url);
    setBody(errorBody(), "text/html");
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

void HTTPResponse::logAccess(
    const String& peer, const HTTPRequest* request, const HTTPResponse& response)
{
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
        t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    String empty;
    const String& method = request ? request->method : empty;
    const String& uri = request ? request->uri : empty;
    const String& protocol = request ? request->protocol : empty;
    Log::instance().log(1,
        String::EMPTY + peer + " - - [" + stamp + "] \"" + method + " " + uri + " " + protocol +
            "\" " + response.getStatus() + " " + int64_t(response.getBytesSent()));
}
