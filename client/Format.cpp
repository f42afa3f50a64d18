// The figures of the display.
#include "Format.h"

#include <algorithm>
#include <cstdio>

namespace Format {

// Turns numbers into the text a person reads, and fits server text and progress bars to a
// terminal. The functions keep no state between calls; rate builds on bytes, and printable walks
// its text with utf8Sequence. Odd figures are bent rather than refused: a negative duration or
// clock time counts as zero, and bar clamps its percentage.
std::string count(long long n)
{
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (size_t i = 0; i < digits.size(); i++) {
        // Counted from the right: in 1204 three digits remain at i = 1, so the comma goes there; i
        // > 0 keeps one from leading 120.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

std::string bytes(long long n)
{
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    // Negative numbers leave here too, so the loop below runs at least once and unit is 0 or more
    // when it indexes units.
    if (n < 1000)
        return std::to_string(n) + (n == 1 ? " byte" : " bytes");
    double value = static_cast<double>(n);
    int unit = -1;
    // 1,234,567,890 is divided three times and reads "1.2 GB". The loop stops at TB, so
    // 5,000,000,000,000,000 reads "5000 TB".
    while (value >= 1000 && unit < 3) {
        value /= 1000;
        unit++;
    }
    char text[32];
    if (value < 10)
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    return text;
}

std::string rate(double bytesPerSecond)
{
    return bytes(static_cast<long long>(bytesPerSecond)) + "/s";
}

std::string duration(long long seconds)
{
    if (seconds < 0)
        seconds = 0;
    long long h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    // From an hour on the seconds are dropped: 3780 gives "1 h 3 min".
    if (h > 0)
        return std::to_string(h) + " h " + std::to_string(m) + " min";
    if (m > 0)
        return std::to_string(m) + " min " + std::to_string(s) + " s";
    return std::to_string(s) + " s";
}

std::string clock(long long seconds)
{
    if (seconds < 0)
        seconds = 0;
    char text[32];
    // Minutes are padded only behind an hour: 65 gives "1:05", 3723 gives "1:02:03".
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds % 3600 / 60,
            seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

namespace {

// The length of the valid UTF-8 sequence at text[at] (shortest form, no surrogates, at
// most U+10FFFF) and its code point; 0 when the bytes there are no such sequence.
size_t utf8Sequence(const std::string& text, size_t at, unsigned& codePoint)
{
    unsigned char first = static_cast<unsigned char>(text[at]);
    size_t length;
    unsigned min;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        min = 0x80;
        codePoint = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        min = 0x800;
        codePoint = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        min = 0x10000;
        codePoint = first & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; i++) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29
        // = 0xE9.
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    // min rejects overlong forms: E0 80 AF decodes to 0x2F, far below 0x800.
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string printable(const std::string& text)
{
    // Written here rather than taken from a library: the rule is the terminal's (which
    // bytes it acts on), not a text encoding's, and it is a dozen lines.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
            i++;
            continue;
        }
        unsigned codePoint = 0;
        size_t length = utf8Sequence(text, i, codePoint);
        if (length == 0) {
            // A byte outside UTF-8: an 8-bit terminal takes 0x80..0x9F as C1 (0x9B is CSI).
            out += c <= 0x9F ? '?' : static_cast<char>(c);
            // Only one byte is passed, so a valid character right after a broken lead byte is
            // still recognised.
            i++;
        } else {
            if (codePoint <= 0x9F)
                out += '?';
            else
                out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string bar(const std::string& label, double percent, const std::string& tail, int width)
{
    percent = std::max(0.0, std::min(100.0, percent));
    char number[16];
    // The cast cuts the fraction off, so 99.9 shows as 99% and 100% appears only at the very end.
    std::snprintf(number, sizeof number, "%3d%%", static_cast<int>(percent));
    std::string right = std::string(" ") + number + (tail.empty() ? "" : "  " + tail);
    std::string left = label + " ";
    // The 2 stands for the brackets. "writing" without a tail at width 80 leaves 80 - 8 - 5 - 2 =
    // 65, of which 40 become cells.
    int room = width - static_cast<int>(left.size() + right.size()) - 2;
    if (room < 10) {
        // Too narrow for a bar: the figures alone.
        std::string line = left + number + (tail.empty() ? "" : "  " + tail);
        return line.substr(0, static_cast<size_t>(std::max(width, 1)));
    }
    int cells = std::min(room, 40);
    // Rounds to the nearest cell: 33 percent of 40 cells is 13.2, so 13. The clamp above keeps
    // filled within 0 .. cells, which the subtraction below needs.
    int filled = static_cast<int>(percent * cells / 100 + 0.5);
    return left + "[" + std::string(static_cast<size_t>(filled), '#') +
        std::string(static_cast<size_t>(cells - filled), '-') + "]" + right;
}

} // namespace Format
