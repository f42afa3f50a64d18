// Argument decoding, name encoding, the file name guard and the numbers of a line.
#include "service/CommandTable.h"
#include "service/Server.h"

#include "foundation/Exception.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Checks the text side of the command line without a session: escapes decoded in a word, names
// encoded into one word, the file name guard, and CommandWords filled by hand. Each word is first
// copied into a local buffer, because decoding rewrites it in place. Failures arrive as Exception
// pointers, caught directly or turned into their message by thrown().
struct DecodeCase {
    const char* name;
    const char* input;
    int protocol;
    bool utf8;
    const char* expected;
};

// Level 4 uses percent escapes, levels 2 and 3 use the backslash. A malformed percent turns into
// "_" and the characters after it stay, so "%4" gives "_4" and "%u12" gives "_u12".
const DecodeCase decodeCases[] = {
    {"plain word", "abc", 4, false, "abc"},
    {"byte escape", "%41%42", 4, false, "AB"},
    {"lower-case hex", "%6a", 4, false, "j"},
    {"code point as UTF-8", "%41%u00e4", 4, true, "A\xC3\xA4"},
    {"code point as byte", "%41%u00e4", 4, false, "A\xE4"},
    {"byte escape stays a byte with UTF-8", "%C3%A4%E4", 4, true, "\xC3\xA4\xE4"},
    {"code point above 255 without UTF-8", "%u0100", 4, false, "_"},
    {"code point above 255 with UTF-8", "%u20ac", 4, true, "\xE2\x82\xAC"},
    {"code point 0", "a%u0000b", 4, false, "a_b"},
    {"byte 0", "a%00b", 4, false, "a_b"},
    {"short byte escape", "%4", 4, false, "_4"},
    {"bad hex", "%zz", 4, false, "_zz"},
    {"short code point", "%u12", 4, false, "_u12"},
    {"percent at the end", "ab%", 4, false, "ab_"},
    {"blank as escape", "a%20b", 4, false, "a b"},
    {"backslash kept at level 4", "a\\_b", 4, false, "a\\_b"},
    {"backslash underscore is a blank", "a\\_b", 3, false, "a b"},
    {"backslash quotes a character", "a\\\\b\\c", 2, false, "a\\bc"},
    {"lone backslash at the end", "ab\\", 3, false, "ab\\"},
    {"percent kept at level 3", "%41", 3, false, "%41"},
};

TEST(DecodeArgument, TableOfCases)
{
    for (const DecodeCase& c : decodeCases) {
        char word[64];
        snprintf(word, sizeof word, "%s", c.input);
        Server::decodeArgument(word, c.protocol, c.utf8);
        EXPECT_EQ(std::string(c.expected), std::string(word)) << c.name;
    }
}

// Round trip through both escape forms, level 3 with backslashes and level 4 with percent signs.
// The names hold the escape characters themselves, and the lone byte E4 must pass unchanged
// whatever the UTF-8 flag says.
TEST(DecodeArgument, EncodedNamesDecodeToThemselves)
{
    const char* names[] = {"a b", "100%", "x\\y", "\xE4rger", "\xC3\xA4rger", "tab\there"};
    for (int protocol : {3, 4}) {
        for (bool utf8 : {false, true}) {
            for (const char* name : names) {
                std::unique_ptr<String> encoded(Server::encodeName(name, protocol));
                char word[64];
                snprintf(word, sizeof word, "%s", encoded->cText());
                // A blank would split the name into two words of a command line.
                EXPECT_EQ(nullptr, strchr(word, ' ')) << name;
                Server::decodeArgument(word, protocol, utf8);
                EXPECT_EQ(std::string(name), std::string(word))
                    << name << " at level " << protocol << " utf8 " << utf8;
            }
        }
    }
}

TEST(CheckFileName, RefusesComponentsStartingWithTwoDots)
{
    // The start of a component decides: "a..b" passes, while "a/..b" is refused although it does
    // not name the parent directory.
    struct {
        const char* name;
        bool refused;
    } cases[] = {
        {"a/b/c", false},
        {"a..b", false},
        {".hidden", false},
        {"..", true},
        {"../x", true},
        {"a/../b", true},
        {"a/..b", true},
        {"/..", true},
    };
    for (const auto& c : cases) {
        bool refused = false;
        try {
            Server::checkFileName(c.name);
        } catch (Exception* e) {
            EXPECT_STREQ("file name contains /../", e->getMessage().cText());
            // The exception is thrown as a pointer, so the handler has to free it.
            delete e;
            refused = true;
        }
        EXPECT_EQ(c.refused, refused) << c.name;
    }
}

TEST(CommandWords, NumbersAreReadStrictly)
{
    CommandEntry entry = {"setCopies", nullptr, true, 1, 1, "missing or invalid argument"};
    char w0[] = "setCopies";
    // 2147483647 is the largest 32-bit int; one more must be an error and not wrap to a negative
    // number. The 23 nines do not fit in 64 bits either.
    struct {
        const char* word;
        bool good;
        int value;
    } cases[] = {
        {"12", true, 12},
        {"-3", true, -3},
        {"", false, 0},
        {"12x", false, 0},
        {"x", false, 0},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        char w1[64];
        snprintf(w1, sizeof w1, "%s", c.word);
        // The 1 counts the words after the command word; unused places stay null.
        CommandWords words = {{w0, w1, nullptr, nullptr, nullptr}, 1, &entry, "setCopies"};
        int value = 0;
        std::string m = thrown([&] { value = words.decimal(1); });
        if (c.good) {
            EXPECT_EQ("", m) << c.word;
            EXPECT_EQ(c.value, value) << c.word;
        } else {
            EXPECT_EQ("missing or invalid argument", m) << c.word;
        }
    }
}

TEST(CommandWords, SizesMustNotBeNegative)
{
    // With no message in the entry, the failure text falls back to "error in command".
    CommandEntry entry = {"putFileContinue", nullptr, true, 1, 1, nullptr};
    char w0[] = "putFileContinue", minus[] = "-1", big[] = "5000000000";
    CommandWords words = {{w0, minus, nullptr, nullptr, nullptr}, 1, &entry, "putFileContinue -1"};
    EXPECT_EQ("error in command", thrown([&] { words.size(1); }));
    words.word[1] = big;
    // Sizes are wider than 32 bits: 5000000000 is above 4294967295 and must come back whole.
    EXPECT_EQ(5000000000LL, words.size(1));
}

TEST(CommandWords, MessageWithLineNamesTheLine)
{
    CommandEntry entry = {"getSessionInfo", nullptr, true, 2, 2, "in command %s"};
    char w0[] = "getSessionInfo";
    // The "x" is in the line but not among the words, so finding it in the message shows that %s
    // takes the full line.
    CommandWords words = {{w0, nullptr, nullptr, nullptr, nullptr}, 0, &entry, "getSessionInfo x"};
    EXPECT_EQ("in command getSessionInfo x", thrown([&] { words.fail(); }));
}

} // namespace
