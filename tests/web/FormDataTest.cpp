// The decoding of submitted forms.
#include "web/FormData.h"

#include <gtest/gtest.h>

namespace {

TEST(FormData, DecodesByteByByte)
{
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> lines;
    };
    // An escaped plus (%2b) stays a plus, while a bare one becomes a space. "\r\n" counts as one
    // separator, and a separator at the end adds no empty line.
    const Case cases[] = {
        {"fields", "a=1&b=x+y", {"a=1", "b=x y"}},
        {"escapes", "p=%41%62%2b", {"p=Ab+"}},
        {"high byte becomes _", "n=%E4", {"n=_"}},
        {"percent among the last two bytes stays", "a=%4", {"a=%4"}},
        {"carriage return and line feed", "a=1\r\nb=2\rc=3\r", {"a=1", "b=2", "c=3"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.lines, decodeForm(c.body)) << c.name;
}

} // namespace
