// The line splitter of the configuration file.
#include "config/ConfigLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SplitCase {
    const char* what;
    // A std::string and not a plain pointer, so that the case with a NUL can hold all its 7
    // characters.
    std::string text;
    const char* name;
    const char* value;
};

// A hash starts a comment only in the first column. Behind blanks it is read as a name.
const SplitCase Cases[] = {
    {"equals", "portNo=12411\n", "portNo", "12411"},
    {"blank", "portNo 12411\n", "portNo", "12411"},
    {"blanks around equals", "portNo = 12411\n", "portNo", "12411"},
    {"two equals", "portNo==12411\n", "portNo", "12411"},
    {"tabs and leading blanks", " \t portNo\t12411 \t\n", "portNo", "12411"},
    {"comment", "# portNo=1\n", "", ""},
    {"indented hash is a name", "  # not a comment\n", "#", "not a comment"},
    {"inner blanks kept, trailing dropped", "mkisofsArgs=-r -J  \t\n", "mkisofsArgs", "-r -J"},
    {"equals inside the value", "cdrecordArgs=a=b c=d\n", "cdrecordArgs", "a=b c=d"},
    {"carriage return kept", "verify=on\r\n", "verify", "on\r"},
    {"name alone", "verify\n", "verify", ""},
    {"value alone", "=on\n", "", "on"},
    {"blank line", "   \t \n", "", ""},
    {"no line feed at the end", "debug=POST", "debug", "POST"},
    {"NUL ends the text", std::string("ab\0=cd\n", 7), "ab", ""},
};

} // namespace

TEST(ConfigLine, SplitsNameAndValue)
{
    // One object serves all cases, so a name or value left over from the case before would show.
    ConfigLine line;
    for (const SplitCase& c : Cases) {
        SCOPED_TRACE(c.what);
        line.split(c.text.c_str());
        EXPECT_STREQ(c.name, line.name());
        EXPECT_STREQ(c.value, line.value());
        // A line counts as empty only when both parts are: "verify" and "=on" each still have one.
        EXPECT_EQ(!*c.name && !*c.value, line.isEmpty());
    }
}

TEST(ConfigLine, LooksAtNoMoreThan1023Characters)
{
    std::string text = "x=" + std::string(2000, 'v');
    ConfigLine line;
    line.split(text.c_str());
    EXPECT_STREQ("x", line.name());
    // Of the 1023 characters looked at, "x=" takes 2, which leaves 1021 for the value.
    EXPECT_EQ(std::string(1021, 'v'), line.value());
}
