// Splits a private copy of a text into tokens separated by delimiter characters.
#include "foundation/StringTokenizer.h"

#include "foundation/NoSuchElementException.h"

#include <cstring>

namespace {

// Null is copied as an empty text, so the members are never null. The caller owns the array and
// must release it with delete[].
char* copyText(const char* text)
{
    if (!text) {
        text = "";
    }
    size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

} // namespace

// length_ is measured on text_, which is declared first in the class and therefore already set.
StringTokenizer::StringTokenizer(const char* text, const char* delimiters)
    : text_(copyText(text)), delimiters_(copyText(delimiters)), position_(0),
      length_(static_cast<int>(std::strlen(text_)))
{
}

StringTokenizer::~StringTokenizer()
{
    delete[] text_;
    delete[] delimiters_;
}

char* StringTokenizer::nextToken(const char* delimiters)
{
    // Copied before the old set is deleted, so a failed allocation leaves the old set in place.
    // The new set stays in force for later calls.
    char* copy = copyText(delimiters);
    delete[] delimiters_;
    delimiters_ = copy;
    return nextToken();
}

// For "a,,b" split at ",", the first call returns "a" and leaves position_ at 2; the second skips
// the other comma and returns "b"; a third throws. Empty tokens are therefore never returned.
char* StringTokenizer::nextToken()
{
    // The length test must come first: strchr also finds the terminating NUL, so without it the
    // loop would run past the end.
    while (position_ < length_ && std::strchr(delimiters_, text_[position_])) {
        position_++;
    }
    if (position_ >= length_) {
        throw new NoSuchElementException();
    }
    char* token = text_ + position_;
    while (position_ < length_ && !std::strchr(delimiters_, text_[position_])) {
        position_++;
    }
    if (position_ < length_) {
        // The delimiter that ends the token is overwritten; the next search starts after it.
        text_[position_] = '\0';
        position_++;
    }
    return token;
}

bool StringTokenizer::hasMoreTokens() const
{
    for (int i = position_; i < length_; i++) {
        if (!std::strchr(delimiters_, text_[i])) {
            return true;
        }
    }
    return false;
}
