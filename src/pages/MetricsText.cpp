// The Prometheus text format: family headers, samples, escaped label values.
#include "pages/MetricsText.h"

#include <cmath>
#include <cstdio>

const char* const MetricsText::ContentType = "text/plain; version=0.0.4; charset=utf-8";

namespace {

const char Replacement[] = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed UTF-8 character at text[i] (1 to 4), or 0 when the
// bytes there are none (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8Length(const std::string& text, size_t i)
{
    // Read as unsigned, since a plain char may be negative for bytes from 0x80 on and the
    // comparisons would go wrong.
    unsigned char c = (unsigned char)text[i];
    if (c < 0x80)
        return 1;
    size_t n;
    // The range of the second byte, narrowed for four lead bytes: after E0 it starts at A0 and
    // after F0 at 90, which shuts out overlong forms; after ED it ends at 9F (no surrogates),
    // after F4 at 8F (nothing above U+10FFFF).
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else
        return 0;
    // A character cut off by the end of the text counts as malformed; this test also keeps the
    // loop below within the string.
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; k++) {
        unsigned char next = (unsigned char)text[i + k];
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
    }
    return n;
}

} // namespace

std::string MetricsText::escapeLabelValue(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size();) {
        unsigned char c = (unsigned char)value[i];
        size_t n = utf8Length(value, i);
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else if (n == 0 || c < 0x20 || c == 0x7F)
            out += Replacement;
        else
            out.append(value, i, n);
        // After a malformed byte just that byte is skipped, so the next one is examined afresh: E2
        // 82 followed by "A" gives two replacements and then the "A".
        i += n == 0 ? 1 : n;
    }
    return out;
}

void MetricsText::family(const char* name, const char* type, const char* help)
{
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    // The help texts are constants of ours; escaped all the same, as the format asks.
    for (const char* p = help; *p; p++) {
        if (*p == '\\')
            text_ += "\\\\";
        else if (*p == '\n')
            text_ += "\\n";
        else
            text_ += *p;
    }
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
}

// Writes a sample line up to the blank before its value; the caller must add the value and the
// line feed. An empty list leaves out the braces.
void MetricsText::begin(const char* name, std::initializer_list<Label> labels)
{
    text_ += name;
    if (labels.size() > 0) {
        text_ += '{';
        bool first = true;
        for (const Label& label : labels) {
            if (!first)
                text_ += ',';
            first = false;
            text_ += label.first;
            text_ += "=\"";
            text_ += escapeLabelValue(label.second);
            text_ += '"';
        }
        text_ += '}';
    }
    text_ += ' ';
}

void MetricsText::sample(const char* name, std::initializer_list<Label> labels, long long value)
{
    begin(name, labels);
    text_ += std::to_string(value);
    text_ += '\n';
}

void MetricsText::sample(const char* name, std::initializer_list<Label> labels, double value)
{
    begin(name, labels);
    // Handled apart because printf would write "nan" and "inf", while the format spells them NaN,
    // +Inf and -Inf.
    if (std::isnan(value))
        text_ += "NaN";
    else if (std::isinf(value))
        text_ += value > 0 ? "+Inf" : "-Inf";
    else {
        char number[32];
        // Fifteen digits keep 1700000123.45 whole, where a plain %g would give 1.7e+09. The
        // longest result has 22 characters, so the buffer suffices.
        snprintf(number, sizeof number, "%.15g", value);
        text_ += number;
    }
    text_ += '\n';
}
