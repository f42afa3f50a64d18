// Follows the bytes of one web request as they arrive, without a thread or a wait, and
// tells when all that its reader (HTTPRequest) and the protocol switch will read is
// there, so that a thread serving it never waits for the peer.
#pragma once

#include "web/Tokenizer.h"

#include <string>

class RequestArrival {
public:
    explicit RequestArrival(const RequestLimits& limits = RequestLimits());

    // Looks at the bytes that arrived since the last call (bytes holds everything the
    // connection sent, from its first byte; only its new end is read) and returns
    // true once nothing more is needed:
    // - a request of GET, HEAD, POST, PUT or DELETE has its request line and headers
    //   up to the empty line (the same line ends as the Tokenizer's: CR, LF or CR LF,
    //   with bytes up to 32 on the empty line), and a POST or DELETE its
    //   Content-Length bytes of body up to the form bound (the body of a PUT, an
    //   upload, is read by its thread as it comes);
    // - the method "PyxP" (any case) has its line up to "\n", or the most of it that
    //   the protocol switch reads;
    // - any other method is complete with its first word (it is answered as unknown);
    // - bytes that break the bounds or the grammar early (a line end before the
    //   method, more than the head bound) are complete too: the reader refuses them at
    //   once.
    bool arrived(const std::string& bytes);

    // True once the request line and headers are there (or refused); the whole
    // request may still want its body.
    bool headArrived() const { return state_ == Body || state_ == Done; }
    // True when the request is the protocol's "PyxP".
    bool isProtocol() const { return protocol_; }

    // The longest rest of a "PyxP" line that the protocol switch reads before the
    // protocol starts.
    static const int MaxProtocolLine = 8191;

private:
    enum State { Blank, Method, Head, ProtocolLine, Body, Done };
    // Looks at the byte c at index at; false when c is to be looked at again in the
    // state it left.
    bool step(unsigned char c, size_t at, const std::string& bytes);
    // The method word ends before index at.
    void methodEnds();
    // The head ends at bytes[end]: a POST waits for its body.
    void headEnds(size_t end, const std::string& bytes);

    RequestLimits limits_;
    State state_ = Blank;
    size_t seen_ = 0; // bytes of `bytes` looked at
    std::string method_;
    bool protocol_ = false;
    bool lineHasWord_ = true; // the current head line holds a byte above 32
    bool afterCR_ = false; // the byte before was a CR: a LF now belongs to it
    size_t protocolLineStart_ = 0;
    size_t wanted_ = 0; // Body: the request is complete at this many bytes
};
