// The exposition format's small print: escaped label values, valid UTF-8 whatever a
// drive calls itself, and the lines of a family.
#include "pages/MetricsText.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// These are the three UTF-8 bytes of the replacement character U+FFFD. It is kept as a string of
// its own and joined with +, because a hex escape takes in the hex digits that follow it: "\xBD"
// written directly before "b" would be read as one longer escape.
const std::string U_FFFD = "\xEF\xBF\xBD";

// Bad input is replaced byte by byte, not sequence by sequence, so the number of U+FFFD expected
// equals the number of bad bytes: the cut sequence E2 82 gives two, the surrogate ED A0 80 three.
// Of the control bytes tried here, the line feed is the one with an escape; tab and carriage
// return are replaced.
TEST(MetricsText, LabelValuesAreEscapedAndValidUtf8)
{
    // Both texts are std::string because the NUL case holds a zero byte, which it gets through an
    // explicit length of 3.
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "PYXSIM CD-ROM 48x", "PYXSIM CD-ROM 48x"},
        {"empty", "", ""},
        {"backslash", "a\\b", "a\\\\b"},
        {"double quote", "say \"hi\"", "say \\\"hi\\\""},
        {"line feed", "one\ntwo", "one\\ntwo"},
        {"braces and commas stay", "x} y=\"z\",", "x} y=\\\"z\\\","},
        {"control byte",
            std::string("a\x01"
                        "b"),
            "a" + U_FFFD + "b"},
        {"carriage return and tab", "a\rb\tc", "a" + U_FFFD + "b" + U_FFFD + "c"},
        {"NUL", std::string("a\0b", 3), "a" + U_FFFD + "b"},
        {"DEL", "a\x7f", "a" + U_FFFD},
        {"two-byte character", "M\xC3\xBCller", "M\xC3\xBCller"},
        {"four-byte character", "\xF0\x9F\x92\xBF", "\xF0\x9F\x92\xBF"},
        {"lone continuation byte", "a\x80z", "a" + U_FFFD + "z"},
        {"Latin-1 byte", "M\xFCller", "M" + U_FFFD + "ller"},
        {"cut at the end", "ab\xC3", "ab" + U_FFFD},
        {"cut before a backslash", "\xE2\x82\\", U_FFFD + U_FFFD + "\\\\"},
        {"overlong slash", "\xC0\xAF", U_FFFD + U_FFFD},
        {"surrogate", "\xED\xA0\x80", U_FFFD + U_FFFD + U_FFFD},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", U_FFFD + U_FFFD + U_FFFD + U_FFFD},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, MetricsText::escapeLabelValue(c.in)) << c.name;
}

// The help text has its backslash and line feed escaped, so that it stays on one line.
TEST(MetricsText, FamilyHasHelpAndTypeBeforeItsSamples)
{
    MetricsText m;
    m.family("pyx_things_total", "counter", "Things,\\ counted\non two lines.");
    m.sample("pyx_things_total", {{"kind", "a\"b"}, {"writer", "1"}}, 7LL);
    m.sample("pyx_things_total", 0LL);
    m.family("pyx_ratio", "gauge", "A ratio.");
    m.sample("pyx_ratio", {}, 0.25);
    // Infinity has to come out as +Inf, not as the "inf" that printf would write.
    m.sample("pyx_ratio", {}, std::numeric_limits<double>::infinity());
    EXPECT_EQ("# HELP pyx_things_total Things,\\\\ counted\\non two lines.\n"
              "# TYPE pyx_things_total counter\n"
              "pyx_things_total{kind=\"a\\\"b\",writer=\"1\"} 7\n"
              "pyx_things_total 0\n"
              "# HELP pyx_ratio A ratio.\n"
              "# TYPE pyx_ratio gauge\n"
              "pyx_ratio 0.25\n"
              "pyx_ratio +Inf\n",
        m.text());
}

} // namespace
