// Tests of Boolean: the parser of the configuration and the value object.
#include "foundation/Boolean.h"

#include "foundation/Exception.h"
#include "foundation/String.h"

#include <gtest/gtest.h>

#include <memory>

// Checks that Boolean::parse ignores case and the blanks or tabs around true, on, 1, false, off
// and 0, and throws for other text. The last test builds Boolean objects and checks their class
// names and their text.
TEST(BooleanTest, ParseAcceptsTheSixSpellingsInAnyCase)
{
    struct Case {
        const char* text;
        bool value;
    } cases[] = {
        {" On\t", true},
        {"1", true},
        {"TRUE", true},
        {"on", true},
        {"\t true  ", true},
        {"FALSE", false},
        {"0", false},
        {"Off", false},
        {" false ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Boolean::parse(c.text), c.value) << "<" << c.text << ">";
    }
}

TEST(BooleanTest, ParseRejectsOtherWords)
{
    // Blanks inside a word, longer or shorter words and empty text are refused. A newline is not
    // stripped as blanks and tabs are, so "\n1" fails although "1" parses.
    const char* cases[] = {"yes", "", " ", "o n", "onn", "2", "tru", "\n1"};
    for (const char* text : cases) {
        try {
            Boolean::parse(text);
            ADD_FAILURE() << "accepted <" << text << ">";
        } catch (Exception* e) {
            // The exception is thrown by pointer, so the catcher has to delete it.
            std::unique_ptr<Exception> owned(e);
            EXPECT_STREQ(e->message.cText(), "invalid boolean") << "<" << text << ">";
        }
    }
}

TEST(BooleanTest, IsAnObjectNamedBooleanWithWordText)
{
    Boolean yes(true), no(false);
    EXPECT_TRUE(yes.instanceOf("Boolean"));
    EXPECT_TRUE(yes.instanceOf("Object"));
    EXPECT_FALSE(yes.instanceOf("Integer"));
    std::unique_ptr<String> t(yes.toString()), f(no.toString());
    EXPECT_STREQ(t->cText(), "true");
    EXPECT_STREQ(f->cText(), "false");
}
