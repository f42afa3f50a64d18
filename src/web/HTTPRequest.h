// One web request as read from a connection: request line and headers.
#pragma once

#include "foundation/String.h"
#include "web/AcceptLanguage.h"
#include "web/Tokenizer.h"

#include <map>
#include <string>

class InputStream;

class HTTPRequest {
public:
    // The most words of one header value after its first.
    static const int MaxFurtherWords = 1000;

    // Reads and parses one request from in. A method other than GET, HEAD, POST, PUT
    // and DELETE (in any case) ends the reading after the method: nothing else is consumed and
    // only `method` is set. Throws Exception "method expected", "URI expected",
    // "protocol expected", "EOL expected", ": expected" for a malformed request, and
    // the Tokenizer's "request too large" / "request too slow", or "too many header
    // lines" beyond limits.maxHeaderLines; the connection is then closed unanswered.
    // The body (of a POST) is left unread; limits and the deadline stay with the
    // request for reading it (readBody).
    explicit HTTPRequest(InputStream& in, const RequestLimits& limits = RequestLimits());

    // Reads the contentLength bytes of the body. Throws Exception "request body too
    // large" above limits.maxBodyBytes, "request too slow" when it does not arrive in
    // time and "request body cut short" when the input ends first.
    std::string readBody();

    bool isMethod(const char* name) const { return method.equalsIgnoreCase(name); }
    // The value of the header name (case ignored) as the reader saw it: its words
    // joined by one blank, except that ":" joins its neighbours directly (an Origin
    // or a host with its port reads as sent); "" when it was not sent. A header sent
    // twice keeps its last value.
    std::string headerValue(const char* name) const;
    // The stream the body is read from, for a reader that takes it piece by piece
    // (an upload) instead of readBody.
    InputStream& bodyStream() { return tokenizer_.stream(); }
    // The most header values kept for headerValue.
    static const int MaxKeptHeaders = 64;
    // True for a request in HTTP/1.1 that did not ask to close ("Connection: close"):
    // its peer may send its next request on the same connection.
    bool mayKeepAlive() const { return protocol.equals("HTTP/1.1") && !closeAsked_; }
    // True while Content-Length bytes of body are announced and not all read (through
    // readBody or by whoever reads the stream itself and says so with bodyConsumed):
    // the connection cannot carry a further request then.
    bool bodyPending() const { return contentLength > 0 && !bodyRead_; }
    void bodyConsumed() { bodyRead_ = true; }

    String method;
    String uri;
    String protocol;
    String host;
    AcceptLanguage acceptLanguage;
    // Content-Length; 0 when absent, negative or not a number.
    long long contentLength = 0;

private:
    void readHeaders();
    void header(const std::string& name, const std::string& value);

    Tokenizer tokenizer_;
    RequestLimits limits_;
    // The headers by their name in small letters.
    std::map<std::string, std::string> headers_;
    bool closeAsked_ = false;
    bool bodyRead_ = false;
};
