// How client words are read and names are written: argument decoding, name
// encoding and the file name guard of the protocol session.
#include "service/Server.h"

#include "foundation/Exception.h"

#include <cstring>

void Server::checkFileName(const char* name)
{
    const char* p = name;
    while (p && *p) {
        if (p[0] == '.' && p[1] == '.')
            throw new Exception("file name contains /../");
        p = std::strchr(p, '/');
        if (p)
            p++;
    }
}

void Server::checkNotOption(const char* value, const char* what)
{
    if (value && value[0] == '-')
        throw new Exception("the %s may not begin with \"-\"", what);
}

bool Server::hasControlBytes(const char* text)
{
    for (const unsigned char* p = (const unsigned char*)text; p && *p; p++)
        if (*p < 0x20 || *p == 0x7F)
            return true;
    return false;
}

void Server::refuseControlCharacters(bool endSession)
{
    replyERR("command contains control-characters");
    if (endSession)
        finish();
}

namespace {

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

// The value of count hexadecimal digits at p, -1 when one is missing.
int hexNumber(const char* p, int count)
{
    int value = 0;
    for (int i = 0; i < count; i++) {
        int digit = hexValue(p[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Stores code point c at out as UTF-8; returns the number of bytes (1 to 3).
int putUTF8(char* out, int c)
{
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xC0 | (c >> 6));
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = (char)(0xE0 | (c >> 12));
    out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
    out[2] = (char)(0x80 | (c & 0x3F));
    return 3;
}

} // namespace

void Server::decodeArgument(char* word, int protocol, bool utf8)
{
    if (!word)
        return;
    char* out = word;
    const char* in = word;
    if (protocol > 3) {
        // Every escape is at least as long as what it stands for, so the text is
        // rewritten in place.
        while (*in) {
            if (*in != '%') {
                *out++ = *in++;
                continue;
            }
            int code;
            int length;
            bool codePoint = in[1] == 'u';
            if (codePoint) {
                code = hexNumber(in + 2, 4);
                length = 6;
            } else {
                code = hexNumber(in + 1, 2);
                length = 3;
            }
            if (code <= 0) {
                // malformed, or the code point 0
                *out++ = '_';
                in += code < 0 ? 1 : length;
                continue;
            }
            in += length;
            // "%XX" is that byte as it is; only a "%uXXXX" code point is converted.
            if (code < 0x80 || !codePoint)
                *out++ = (char)code;
            else if (utf8)
                out += putUTF8(out, code);
            else if (code <= 0xFF)
                *out++ = (char)code;
            else
                *out++ = '_';
        }
    } else {
        while (*in) {
            if (*in == '\\' && in[1]) {
                *out++ = in[1] == '_' ? ' ' : in[1];
                in += 2;
            } else {
                *out++ = *in++;
            }
        }
    }
    *out = '\0';
}

String* Server::encodeName(const char* name, int protocol)
{
    static const char digits[] = "0123456789ABCDEF";
    String* out = new String();
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        if (protocol > 3) {
            if (*p <= 0x20 || *p == '%' || *p >= 0x7F) {
                char escape[4] = {'%', digits[*p >> 4], digits[*p & 15], '\0'};
                *out + escape;
            } else {
                *out + (char)*p;
            }
        } else if (*p == ' ') {
            *out + "\\_";
        } else if (*p == '\\') {
            *out + "\\\\";
        } else {
            *out + (char)*p;
        }
    }
    return out;
}
