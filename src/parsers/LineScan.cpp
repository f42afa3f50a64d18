// The matching helpers of the tool-output rules.
//
// sscanf itself is not used: it needs a terminated line, its result is undefined for
// numbers beyond the range of int (tools print 64-bit block counts), and it costs
// several times more than these loops on every line of a long write log.
#include "parsers/LineScan.h"

#include <climits>
#include <cstring>

namespace LineScan {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int digitValue(char c, int base)
{
    int v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else
        return -1;
    return v < base ? v : -1;
}

// Reads one number at line[*pos]; false when no digit follows the blanks and sign.
bool readNumber(std::string_view line, size_t* pos, int base, int* out)
{
    size_t p = *pos;
    while (p < line.size() && isBlank(line[p]))
        p++;
    bool negative = false;
    if (p < line.size() && (line[p] == '+' || line[p] == '-')) {
        negative = line[p] == '-';
        p++;
    }
    if (base == 16 && p + 2 < line.size() && line[p] == '0' && (line[p + 1] == 'x' || line[p + 1] == 'X') &&
        digitValue(line[p + 2], 16) >= 0)
        p += 2;
    if (p >= line.size() || digitValue(line[p], base) < 0)
        return false;
    long long value = 0;
    const long long limit = (long long)INT_MAX + 1;  // the magnitude of INT_MIN
    for (int d; p < line.size() && (d = digitValue(line[p], base)) >= 0; p++)
        if (value < limit)
            value = value * base + d;
    if (value > limit)
        value = limit;
    if (negative)
        value = -value;
    else if (value > INT_MAX)
        value = INT_MAX;
    *out = (int)value;
    *pos = p;
    return true;
}

}  // namespace

bool contains(std::string_view line, std::string_view text)
{
    if (text.empty())
        return true;
    if (line.size() < text.size())
        return false;
    return memmem(line.data(), line.size(), text.data(), text.size()) != nullptr;
}

bool startsWith(std::string_view line, std::string_view text)
{
    return line.size() >= text.size() && memcmp(line.data(), text.data(), text.size()) == 0;
}

int scan(std::string_view line, const char* format, int* out)
{
    int count = 0;
    size_t p = 0;
    for (const char* f = format; *f; f++) {
        if (isBlank(*f)) {
            while (p < line.size() && isBlank(line[p]))
                p++;
        } else if (f[0] == '%' && (f[1] == 'd' || f[1] == 'x')) {
            int value;
            if (count == MaxNumbers || !readNumber(line, &p, f[1] == 'd' ? 10 : 16, &value))
                return count;
            out[count++] = value;
            f++;
        } else {
            if (p >= line.size() || line[p] != *f)
                return count;
            p++;
        }
    }
    return count;
}

}  // namespace LineScan
