// Tests of the comparison of secrets.
#include "foundation/SameSecret.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SameSecretTest, EqualOnlyForTheSameBytes)
{
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"abc", "abc", true},
        {"", "", true},
        {"abc", "abd", false},
        {"abc", "ab", false}, // a prefix is not the key
        {"ab", "abc", false},
        {"", "a", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false}, // bytes after a NUL count
        {std::string("a\0", 2), "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.same, sameSecret(c.a, c.b)) << c.a << " / " << c.b;
}

} // namespace
