// Tests of StringTokenizer.
#include "foundation/StringTokenizer.h"

#include "foundation/NoSuchElementException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// All tokens of text, then whether the tokenizer threw at the end.
std::vector<std::string> tokens(const char* text, const char* delimiters, bool* threw)
{
    StringTokenizer t(text, delimiters);
    std::vector<std::string> out;
    *threw = false;
    // The bound ends the loop for a tokenizer that would not stop; threw then stays false and the
    // caller's check fails.
    for (int i = 0; i < 100; i++) {
        // Asked before nextToken so that the answer can be compared with what the call then does.
        bool more = t.hasMoreTokens();
        try {
            out.push_back(t.nextToken());
            EXPECT_TRUE(more) << "hasMoreTokens said no before <" << out.back() << ">";
        } catch (NoSuchElementException* e) {
            // The exception is thrown as a pointer, so whoever catches it deletes it.
            delete e;
            EXPECT_FALSE(more);
            *threw = true;
            break;
        }
    }
    return out;
}

} // namespace

TEST(StringTokenizerTest, SplitsAtAnyDelimiterAndThrowsAtTheEnd)
{
    // Runs of delimiters, also at the start or end, give no empty tokens: "a,b;;c" yields three.
    // With an empty delimiter set the whole text is one token.
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    } cases[] = {
        {"  a b", " \t", {"a", "b"}},
        {"a\t\tb  c\t", " \t", {"a", "b", "c"}},
        {"", " ", {}},
        {"   ", " ", {}},
        {"one", " ", {"one"}},
        {"a,b;;c", ",;", {"a", "b", "c"}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        bool threw;
        EXPECT_EQ(tokens(c.text, c.delimiters, &threw), c.tokens) << "<" << c.text << ">";
        EXPECT_TRUE(threw) << "<" << c.text << ">";
    }
}

TEST(StringTokenizerTest, NewDelimitersApplyFromTheCurrentPosition)
{
    StringTokenizer t("GET /a b?x HTTP/1.0", " ");
    EXPECT_STREQ(t.nextToken(), "GET");
    // The space that ended "GET" is already consumed, so the token starts at "/"; with "?" as the
    // delimiter the next space belongs to the token.
    EXPECT_STREQ(t.nextToken("?"), "/a b");
    EXPECT_STREQ(t.nextToken(" "), "x");
    // Without an argument the set given last, " ", stays in force.
    EXPECT_STREQ(t.nextToken(), "HTTP/1.0");
    bool threw = false;
    try {
        t.nextToken();
    } catch (NoSuchElementException* e) {
        delete e;
        threw = true;
    }
    EXPECT_TRUE(threw);
}

TEST(StringTokenizerTest, TokensStayValidWhileTheTokenizerLives)
{
    std::string text = "x y";
    StringTokenizer t(text.c_str(), " ");
    char* first = t.nextToken();
    // Overwrites the source text, so "y" can come only from a copy held by the tokenizer. The
    // first token must also survive the second call.
    text = "changed";
    char* second = t.nextToken();
    EXPECT_STREQ(first, "x");
    EXPECT_STREQ(second, "y");
}
