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

// The white space of scanf: blank, tab, newline, vertical tab, form feed, return. A
// table, built by the compiler: a load costs less than the comparisons on every byte.
struct BlankTable {
    bool blank[256];
};

constexpr BlankTable makeBlankTable()
{
    BlankTable t{};
    t.blank[(unsigned char)' '] = true;
    for (int c = '\t'; c <= '\r'; c++)
        t.blank[c] = true;
    return t;
}

constexpr BlankTable blanks = makeBlankTable();

inline bool isBlank(unsigned char c)
{
    return blanks.blank[c];
}

// The value of c as a digit of base, -1 when it is none.
inline int digitValue(unsigned char c, int base)
{
    unsigned d = c - '0';
    if (d < 10)
        return (int)d;
    if (base == 10)
        return -1;
    d = (c | 0x20) - 'a';
    return d < 6 ? (int)d + 10 : -1;
}

// Reads one number at *p (before end); false when no digit follows the blanks and sign.
bool readNumber(const char** at, const char* end, int base, int* out)
{
    const char* p = *at;
    while (p < end && isBlank(*p))
        p++;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        p++;
    }
    if (base == 16 && end - p > 2 && p[0] == '0' && (p[1] | 0x20) == 'x' &&
        digitValue(p[2], 16) >= 0)
        p += 2;
    int d;
    if (p >= end || (d = digitValue(*p, base)) < 0)
        return false;
    const long long limit = (long long)INT_MAX + 1; // the magnitude of INT_MIN
    long long value = 0;
    do {
        if (value < limit)
            value = value * base + d;
        p++;
    } while (p < end && (d = digitValue(*p, base)) >= 0);
    if (value > limit)
        value = limit;
    if (negative)
        value = -value;
    else if (value > INT_MAX)
        value = INT_MAX;
    *out = (int)value;
    *at = p;
    return true;
}

// Moves *p past blanks and a sign; true when the sign was "-".
bool skipBlanksAndSign(std::string_view line, size_t* p)
{
    while (*p < line.size() && isBlank(line[*p]))
        (*p)++;
    if (*p < line.size() && (line[*p] == '+' || line[*p] == '-'))
        return line[(*p)++] == '-';
    return false;
}

} // namespace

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

bool readLong(std::string_view line, size_t* pos, long long* out)
{
    size_t p = *pos;
    bool negative = skipBlanksAndSign(line, &p);
    if (p >= line.size() || digitValue(line[p], 10) < 0)
        return false;
    const unsigned long long limit =
        (unsigned long long)LLONG_MAX + 1; // the magnitude of LLONG_MIN
    unsigned long long value = 0;
    for (int d; p < line.size() && (d = digitValue(line[p], 10)) >= 0; p++)
        value = value <= (limit - d) / 10 ? value * 10 + d : limit;
    if (value > limit)
        value = limit;
    if (negative)
        *out = value == limit ? LLONG_MIN : -(long long)value;
    else
        *out = value >= limit ? LLONG_MAX : (long long)value;
    *pos = p;
    return true;
}

bool readDecimal(std::string_view line, size_t* pos, double* out)
{
    size_t p = *pos;
    bool negative = skipBlanksAndSign(line, &p);
    double value = 0;
    int digits = 0;
    for (int d; p < line.size() && (d = digitValue(line[p], 10)) >= 0; p++, digits++)
        value = value * 10 + d;
    if (p < line.size() && line[p] == '.') {
        double scale = 0.1;
        size_t q = p + 1;
        for (int d; q < line.size() && (d = digitValue(line[q], 10)) >= 0;
             q++, digits++, scale /= 10)
            value += d * scale;
        if (q > p + 1 || digits > 0)
            p = q;
    }
    if (digits == 0)
        return false;
    *out = negative ? -value : value;
    *pos = p;
    return true;
}

int scan(std::string_view line, const char* format, int* out)
{
    return Format(format).scan(line, out);
}

Format::Format(const char* format)
{
    for (const char* f = format; *f && count_ < MaxPieces;) {
        Piece& piece = pieces_[count_++];
        piece.text = f;
        piece.length = 0;
        if (isBlank(*f)) {
            piece.kind = Blanks;
            while (isBlank(*f))
                f++;
        } else if (f[0] == '%' && (f[1] == 'd' || f[1] == 'x')) {
            piece.kind = f[1] == 'd' ? Decimal : Hex;
            f += 2;
        } else {
            piece.kind = Literal;
            do {
                f++;
                piece.length++;
            } while (*f && !isBlank(*f) && !(f[0] == '%' && (f[1] == 'd' || f[1] == 'x')) &&
                piece.length < 255);
        }
    }
}

int Format::scan(std::string_view line, int* out) const
{
    int count = 0;
    const char* p = line.data();
    const char* end = p + line.size();
    for (int i = 0; i < count_; i++) {
        const Piece& piece = pieces_[i];
        switch (piece.kind) {
        case Blanks:
            while (p < end && isBlank(*p))
                p++;
            break;
        case Literal:
            // Literals are a few letters: a call to memcmp costs more than the loop.
            if (end - p < piece.length)
                return count;
            for (int k = 0; k < piece.length; k++)
                if (p[k] != piece.text[k])
                    return count;
            p += piece.length;
            break;
        default:
            if (count == MaxNumbers ||
                !readNumber(&p, end, piece.kind == Decimal ? 10 : 16, &out[count]))
                return count;
            count++;
            break;
        }
    }
    return count;
}

} // namespace LineScan
