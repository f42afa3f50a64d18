// Escaping of texts for pages.
#include "web/Html.h"

// Copies the text byte by byte and replaces the characters that matter in markup. Whether "@"
// stays is decided once, before the loop, for the whole text.
std::string escapeHTML(const std::string& text)
{
    size_t at = text.find('@');
    // "a@b" keeps its "@"; "@a", "a@" and "a@b@c" have each of theirs replaced.
    bool markerSafe = at == std::string::npos ||
        (at != 0 && at + 1 != text.size() && text.find('@', at + 1) == std::string::npos);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '@':
            out += markerSafe ? "@" : "&#64;";
            break;
        default:
            out += c;
        }
    }
    return out;
}
