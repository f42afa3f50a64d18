// The word reader of the web requests.
#include "web/Tokenizer.h"

#include "foundation/Exception.h"
#include "foundation/MonotonicClock.h"

#include <ctime>

Tokenizer::Tokenizer(InputStream& in, const RequestLimits& limits)
    : in_(in), limits_(limits),
      deadline_(
          (limits.sinceMillis > 0 ? limits.sinceMillis : monotonicMillis()) + limits.maxMillis)
{
}

int Tokenizer::millisLeft() const
{
    long long left = deadline_ - monotonicMillis();
    return left > 0 ? int(left) : 0;
}

int Tokenizer::read()
{
    if (in_.available() == 0) {
        int left = millisLeft();
        if (left == 0 || !in_.waitForData(left))
            throw new Exception("request too slow");
    }
    in_.mark(1);
    int c = in_.read();
    if (c >= 0 && ++bytes_ > limits_.maxHeadBytes)
        throw new Exception("request too large");
    return c;
}

void Tokenizer::putBack()
{
    // read() does not count the end of input, so the count drops only when a byte really went
    // back.
    if (in_.reset() > 0)
        bytes_--;
}

Tokenizer::Type Tokenizer::nextToken(std::string& word)
{
    word.clear();
    for (;;) {
        int c = read();
        if (c < 0)
            return EndOfInput;
        if (c == '\r') {
            if (read() != '\n')
                putBack();
            return EndOfLine;
        }
        if (c == '\n')
            return EndOfLine;
        if (c > 32) {
            putBack();
            break;
        }
    }
    while (int(word.size()) < MaxWord) {
        int c = read();
        if (c < 0)
            return EndOfInput;
        if (c <= 32) {
            putBack();
            return Word;
        }
        if (c == ':' || c == ',') {
            // "Host:" gives the word "Host" first and ":" on the next call.
            if (!word.empty()) {
                putBack();
                return Word;
            }
            word += char(c);
            return Word;
        }
        word += char(c);
    }
    return Word;
}
