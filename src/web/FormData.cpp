// The decoding of submitted forms.
#include "web/FormData.h"

#include <cctype>
#include <cstring>

namespace {

// The value of one hexadecimal digit; anything else counts as 0, as in the old decoder.
int hexValue(char c)
{
    static const char digits[] = "0123456789abcdef";
    // strchr also finds the terminating zero of digits, so a null character is kept out; it would
    // otherwise count as 16.
    const char* at = c ? strchr(digits, tolower((unsigned char)c)) : nullptr;
    return at ? int(at - digits) : 0;
}

} // namespace

// Works in two passes: the first decodes the body into one text with a newline at each line end,
// the second cuts that text into lines.
std::vector<std::string> decodeForm(const std::string& body)
{
    std::string text;
    size_t n = body.size();
    for (size_t i = 0; i < n; i++) {
        char c = body[i];
        if (c == '&') {
            text += '\n';
        } else if (c == '+') {
            text += ' ';
        } else if (c == '%' && i + 2 < n) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A; "%C3" gives 195 and becomes "_".
            int value = hexValue(body[i + 1]) * 16 + hexValue(body[i + 2]);
            text += value > 127 ? '_' : char(value);
            i += 2;
        } else if (c == '\r') {
            text += '\n';
            if (i + 1 < n && body[i + 1] == '\n')
                i++;
        } else {
            text += c;
        }
    }
    std::vector<std::string> lines;
    size_t start = 0;
    // An empty stretch between two line ends is kept: "a=1&&b=2" gives three lines, the middle one
    // empty, while "a=1&" gives just one.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
