// Whether a web request has all arrived, decided byte by byte as it comes.
#include "web/RequestArrival.h"

#include "foundation/Exception.h"
#include "net/InputStream.h"
#include "web/HTTPRequest.h"

#include <memory>
#include <strings.h>

RequestArrival::RequestArrival(const RequestLimits& limits) : limits_(limits) { }

bool RequestArrival::arrived(const std::string& bytes)
{
    while (seen_ < bytes.size() && state_ != Body && state_ != Done) {
        if (step((unsigned char)bytes[seen_], seen_, bytes))
            seen_++;
    }
    if (state_ == Body && bytes.size() >= wanted_)
        state_ = Done;
    return state_ == Done;
}

bool RequestArrival::step(unsigned char c, size_t at, const std::string& bytes)
{
    if (state_ != ProtocolLine && int(at) >= limits_.maxHeadBytes) {
        // The reader refuses the head at its next byte.
        state_ = Done;
        return true;
    }
    switch (state_) {
    case Blank:
        if (c == '\r' || c == '\n') {
            state_ = Done; // no method before the line end
            return true;
        }
        if (c <= 32)
            return true;
        state_ = Method;
        return false;
    case Method:
        if (c <= 32) {
            methodEnds();
            return false;
        }
        if (c == ':' || c == ',') {
            if (method_.empty()) {
                method_ += char(c);
                methodEnds();
                return true;
            }
            methodEnds();
            return false;
        }
        method_ += char(c);
        if (int(method_.size()) == Tokenizer::MaxWord)
            methodEnds();
        return true;
    case Head:
        if (afterCR_) {
            afterCR_ = false;
            if (!lineHasWord_) {
                headEnds(c == '\n' ? at + 1 : at, bytes);
                return true;
            }
            lineHasWord_ = false;
            if (c == '\n')
                return true;
        }
        if (c == '\r') {
            afterCR_ = true;
        } else if (c == '\n') {
            if (!lineHasWord_)
                headEnds(at + 1, bytes);
            lineHasWord_ = false;
        } else if (c > 32) {
            lineHasWord_ = true;
        }
        return true;
    case ProtocolLine:
        if (c == '\n' || at + 1 - protocolLineStart_ >= size_t(MaxProtocolLine))
            state_ = Done;
        return true;
    case Body:
    case Done:
        break;
    }
    return true;
}

void RequestArrival::methodEnds()
{
    const char* m = method_.c_str();
    if (strcasecmp(m, "GET") == 0 || strcasecmp(m, "HEAD") == 0 || strcasecmp(m, "POST") == 0 ||
        strcasecmp(m, "PUT") == 0 || strcasecmp(m, "DELETE") == 0) {
        state_ = Head;
    } else if (strcasecmp(m, "PyxP") == 0) {
        protocol_ = true;
        protocolLineStart_ = seen_;
        state_ = ProtocolLine;
    } else {
        state_ = Done;
    }
}

void RequestArrival::headEnds(size_t end, const std::string& bytes)
{
    state_ = Done;
    // An upload (PUT) is read by its thread piece by piece, as it comes.
    if (strcasecmp(method_.c_str(), "POST") != 0 && strcasecmp(method_.c_str(), "DELETE") != 0)
        return;
    // The head is read as the reader will read it, for its Content-Length: from the
    // bytes alone (no descriptor), which hold all of it.
    InputStream in(-1);
    in.preload(bytes.data(), int(end));
    try {
        HTTPRequest request(in, limits_);
        if (request.contentLength > 0 && request.contentLength <= limits_.maxBodyBytes) {
            wanted_ = end + size_t(request.contentLength);
            state_ = Body;
        }
    } catch (Exception* e) {
        // Refused by the reader as soon as it runs.
        delete e;
    }
}
