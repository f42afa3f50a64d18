// The parts of the burn and blank jobs that need no writer (the jobs themselves are
// tested against the running daemon, tests/integration/BurnSessionTest.cpp).
#include "jobs/BurnJob.h"

#include <gtest/gtest.h>

TEST(BurnJobTest, WordsOfTheBlankLineNameTheMode)
{
    struct Case {
        const char* words;
        const char* mode;
    } cases[] = {{" fast", "fast"}, {" all", "all"}, {" session", "session"}, {"", "help"},
        {" fastest", "help"}, {" session all", "all"}, {" x fast", "fast"}, {" FAST", "help"}};
    for (const Case& c : cases)
        EXPECT_STREQ(c.mode, BurnJob::blankMode(c.words)) << "<" << c.words << ">";
}
