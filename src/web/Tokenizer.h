// The word reader of the web requests: words, line ends and the end of input, read
// from a connection's buffered stream within the bounds of one request.
#pragma once

#include "net/InputStream.h"

#include <string>

// How much of a request one connection may send, and how slowly. Anything beyond
// these throws, and the connection is closed without a response.
struct RequestLimits {
    // Request line and headers together, in bytes.
    int maxHeadBytes = 16 * 1024;
    // Header lines after the request line.
    int maxHeaderLines = 100;
    // A POST body, in bytes.
    int maxBodyBytes = 64 * 1024;
    // The whole request (line, headers and body) must arrive within this time.
    int maxMillis = 30000;
    // When that time began (monotonicMillis(): the request's first byte,
    // which may have come before a reader was made); 0: when the reader starts.
    long long sinceMillis = 0;
};

class Tokenizer {
public:
    enum Type { EndOfInput = 0, EndOfLine = 1, Word = 3 };
    // The longest word; a longer run of characters arrives as several words.
    static const int MaxWord = 1024;

    // Reads in (not owned). The deadline of limits.maxMillis starts at
    // limits.sinceMillis, or now.
    Tokenizer(InputStream& in, const RequestLimits& limits);

    // The next token; for a Word its text is in word (else word is empty).
    // A carriage return or a line feed ends a line (a line feed right after a carriage
    // return belongs to it); bytes up to 32 between words are skipped; ":" and "," are
    // words of their own. End of input inside a word gives EndOfInput.
    // Throws Exception "request too large" after limits.maxHeadBytes bytes and
    // "request too slow" when the deadline passes while waiting for a byte.
    Type nextToken(std::string& word);

    // Milliseconds left until the deadline (0 when it has passed).
    int millisLeft() const;
    InputStream& stream() { return in_; }

private:
    // The next byte, -1 at the end of input; counts it against the bounds.
    int read();
    // Steps back over the byte just read (it was marked before).
    void putBack();

    InputStream& in_;
    RequestLimits limits_;
    long long deadline_;
    int bytes_ = 0;
};
