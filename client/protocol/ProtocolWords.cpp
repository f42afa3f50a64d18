// The escapes of the command words.
#include "protocol/ProtocolWords.h"

namespace {

// Gives -1 for anything but a hexadecimal digit, which decode takes as a malformed escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

namespace ProtocolWords {

std::string encode(const std::string& word)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(word.size());
    // Unsigned bytes keep the shifted value a valid index: 0xE4 gives digits[14] and digits[4], so
    // "%E4".
    for (unsigned char c : word) {
        if (c <= 0x20 || c == '%' || c >= 0x7F) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string decode(const std::string& word)
{
    std::string out;
    out.reserve(word.size());
    for (size_t i = 0; i < word.size(); i++) {
        int high, low;
        // Both digits must lie inside the word, so a final "%4" is copied unchanged.
        if (word[i] == '%' && i + 2 < word.size() && (high = hexValue(word[i + 1])) >= 0 &&
            (low = hexValue(word[i + 2])) >= 0) {
            out += static_cast<char>(high * 16 + low);
            // With the loop's own step this passes the whole escape, so a decoded "%" is not read
            // again: "%2541" gives "%41".
            i += 2;
        } else {
            out += word[i];
        }
    }
    return out;
}

} // namespace ProtocolWords
