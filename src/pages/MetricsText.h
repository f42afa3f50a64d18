// The text that Prometheus scrapes: families of samples in its text exposition format,
// version 0.0.4.
//
// A family is opened with family(), which writes its "# HELP" and "# TYPE" lines; the
// samples that follow belong to it. Names and label names are the program's own
// constants; label values may come from drives or media, so they are escaped as the
// format asks (backslash, double quote, line feed) and made valid UTF-8: a byte that
// is no part of a well-formed UTF-8 character, and any other control character,
// becomes U+FFFD. So a value stays one label value whatever it held.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

class MetricsText {
public:
    // The Content-Type of the page.
    static const char* const ContentType; // "text/plain; version=0.0.4; charset=utf-8"

    using Label = std::pair<const char*, std::string>;

    // Starts a family: type is "counter", "gauge" or "untyped"; help one line.
    void family(const char* name, const char* type, const char* help);
    // One sample of the family: name{label="value",...} value.
    void sample(const char* name, std::initializer_list<Label> labels, long long value);
    void sample(const char* name, std::initializer_list<Label> labels, double value);
    // The same without labels.
    void sample(const char* name, long long value) { sample(name, {}, value); }

    // The page so far.
    const std::string& text() const { return text_; }

    // value as it stands between the double quotes of a label.
    static std::string escapeLabelValue(const std::string& value);

private:
    void begin(const char* name, std::initializer_list<Label> labels);

    std::string text_;
};
