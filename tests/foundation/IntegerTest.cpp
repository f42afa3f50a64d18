// Tests of Integer: the parser of the configuration and the value object.
#include "foundation/Integer.h"

#include "foundation/Exception.h"
#include "foundation/String.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Checks the parser against texts it must take and texts it must refuse, then the value object
// through its base class. A refusal arrives as a thrown pointer whose message quotes the whole
// text.
TEST(IntegerTest, ParseAcceptsBlanksMinusAndDigits)
{
    // Without a digit the result is 0. Leading zeros do not count towards the range, so twenty
    // digits can still be valid.
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"  42", 42},
        {"-7", -7},
        {"", 0},
        {"-", 0},
        {"   ", 0},
        {"0012", 12},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"00000000002147483647", 2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Integer::parse(c.text), c.value) << "<" << c.text << ">";
    }
}

TEST(IntegerTest, ParseRejectsEverythingElseWithTheWholeText)
{
    // Beyond the 32-bit range as well: a wrapped value would pass any range check.
    const char* cases[] = {"4 2", "42 ", "\t42", "+5", "--5", "- 5", "4a", "0x10", "1.5",
        "2147483648", "-2147483649", "4294967280", "4294967297", "99999999999999",
        "99999999999999999999999"};
    for (const char* text : cases) {
        try {
            // 4294967297 is 2^32 + 1 and would wrap to a harmless-looking 1.
            Integer::parse(text);
            ADD_FAILURE() << "accepted <" << text << ">";
        } catch (Exception* e) {
            // The exception was thrown as a pointer, so the catcher has to delete it.
            std::unique_ptr<Exception> owned(e);
            EXPECT_EQ(
                std::string(e->message.cText()), std::string("invalid integer <") + text + ">");
            EXPECT_TRUE(e->errorPage.isEmpty());
        }
    }
}

TEST(IntegerTest, IsAnObjectNamedIntegerWithDecimalText)
{
    Integer i(-15);
    const Object& o = i;
    EXPECT_TRUE(o.instanceOf("Integer"));
    EXPECT_TRUE(o.instanceOf("Object"));
    EXPECT_FALSE(o.instanceOf("String"));
    EXPECT_FALSE(o.instanceOf("Boolean"));
    // toString() returns a new String that the caller owns.
    std::unique_ptr<String> text(o.toString());
    EXPECT_STREQ(text->cText(), "-15");
    EXPECT_EQ(i.intValue(), -15);
}
