// Tests of String: append chains, temporaries, queries, index errors and C text.
#include "foundation/String.h"

#include "LogCapture.h"
#include "foundation/Exception.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Destroys s a second time. Touching a destroyed object is exactly the misuse the tag
// catches, so the sanitizer's type check is off here.
__attribute__((no_sanitize("vptr"))) void destroyAgain(String* s)
{
    // The qualified name calls this destructor directly, without a virtual lookup in an object
    // that is already destroyed.
    s->String::~String();
}

} // namespace

TEST(StringTest, NullTextGivesNullMarker)
{
    // The cast selects the constructor for C text; a bare nullptr could also mean the one that
    // takes over a String pointer.
    String s(static_cast<const char*>(nullptr));
    EXPECT_STREQ(s.cText(), "<null>");
    String t("x");
    // The + operator changes its left operand when that is a named string, so the result can be
    // dropped and t itself is checked.
    t + static_cast<const char*>(nullptr);
    EXPECT_STREQ(t.cText(), "x<null>");
}

// EMPTY is shared and must stay empty, so appending to it starts a new heap temporary. Further
// appends extend that same object, which is why a whole chain leaves one string to free.
TEST(StringTest, AppendChainStartsAtEmpty)
{
    String& first = String::EMPTY + "a";
    EXPECT_NE(&first, &String::EMPTY);
    EXPECT_TRUE(first.isTmp());
    EXPECT_EQ(String::EMPTY.length(), 0);
    String& second = first + "b";
    EXPECT_EQ(&second, &first);
    EXPECT_STREQ(second.cText(), "ab");
    EXPECT_EQ(String::EMPTY.length(), 0);
    String::free(second);
}

TEST(StringTest, EveryAppendFormStartsATemporaryAtEmpty)
{
    String other("s");
    // One element for each append overload: C text, String, char, int, int64_t and text with a
    // length. The cast keeps 8 from choosing the int form, and append("xy", 1) takes only the "x".
    String* made[] = {&(String::EMPTY + "t"), &(String::EMPTY + other), &(String::EMPTY + 'c'),
        &(String::EMPTY + 7), &(String::EMPTY + static_cast<int64_t>(8)),
        &String::EMPTY.append("xy", 1)};
    const char* texts[] = {"t", "s", "c", "7", "8", "x"};
    for (size_t i = 0; i < sizeof made / sizeof made[0]; i++) {
        EXPECT_TRUE(made[i]->isTmp()) << texts[i];
        EXPECT_STREQ(made[i]->cText(), texts[i]);
        String::free(made[i]);
    }
    EXPECT_TRUE(String::EMPTY.isEmpty());
}

TEST(StringTest, NumbersAppendTheirDecimalText)
{
    struct Case {
        int64_t value;
        // Chooses the int64_t overload; otherwise the value is narrowed to int, which the cases
        // marked false fit into.
        bool wide;
        const char* text;
    } cases[] = {
        {INT_MIN, false, "-2147483648"},
        {INT_MAX, false, "2147483647"},
        {0, false, "0"},
        {-1, true, "-1"},
        {INT64_MIN, true, "-9223372036854775808"},
        {INT64_MAX, true, "9223372036854775807"},
    };
    for (const Case& c : cases) {
        String s;
        if (c.wide) {
            s + c.value;
        } else {
            s + static_cast<int>(c.value);
        }
        EXPECT_STREQ(s.cText(), c.text) << c.text;
        // The number constructors must give the same text as the append forms.
        EXPECT_STREQ(
            (c.wide ? String(c.value) : String(static_cast<int>(c.value))).cText(), c.text);
    }
    String ints(INT_MIN);
    // Ten digits and the minus sign.
    EXPECT_EQ(ints.length(), 11);
}

TEST(StringTest, FreeOfNamedStringLogsAndKeepsIt)
{
    LogCapture log(1);
    String named("kept");
    // The string lives on the stack, so free must not delete it; it tells by the temporary mark
    // and only logs.
    String::free(named);
    EXPECT_STREQ(named.cText(), "kept");
    EXPECT_TRUE(log.contains(" L1 String::free: non-tmp string: <kept>\n")) << log.read();
}

TEST(StringTest, FreeOfTemporaryDeletesQuietly)
{
    LogCapture log(9);
    String::free(String::EMPTY + "gone");
    // Null is accepted and, like a real temporary, leaves no log line.
    String::free(static_cast<String*>(nullptr));
    EXPECT_EQ(log.read(), "");
}

TEST(StringTest, DestroyingADestroyedStringOnlyLogs)
{
    LogCapture log(1);
    // Raw storage gets no automatic destructor call, so exactly the two explicit ones below run,
    // and the memory is still there for the second to look at.
    alignas(String) unsigned char storage[sizeof(String)];
    String* s = new (storage) String("once");
    s->~String();
    destroyAgain(s);
    EXPECT_TRUE(log.contains(" L1 tried to free invalid String\n")) << log.read();
}

TEST(StringTest, IndexErrorsThrowWithTheirMessages)
{
    String abc("abc");
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. The delete inside the
        // substring cases frees the result if a call fails to throw.
        std::string (*run)(String&);
        const char* message;
    } cases[] = {
        {"substring 2..1", [](String& s) { return thrown([&] { delete s.substring(2, 1); }); },
            "StringBuffer::substring: beginIndex = 2, endIndex = 1, len = 3"},
        {"substring past end", [](String& s) { return thrown([&] { delete s.substring(1, 4); }); },
            "StringBuffer::substring: beginIndex = 1, endIndex = 4, len = 3"},
        {"substring negative", [](String& s) { return thrown([&] { delete s.substring(-1); }); },
            "StringBuffer::substring: beginIndex = -1, endIndex = 3, len = 3"},
        {"charAt length", [](String& s) { return thrown([&] { s.charAt(3); }); },
            "StringBuffer::charAt: index = 3, len = 3"},
        {"charAt negative", [](String& s) { return thrown([&] { s.charAt(-1); }); },
            "StringBuffer::charAt: index = -1, len = 3"},
        {"setCharAt length", [](String& s) { return thrown([&] { s.setCharAt(3, 'x'); }); },
            "StringBuffer::setCharAt: index = 3, len = 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(abc), c.message) << c.name;
        // A failed call must leave the text as it was; this matters most for setCharAt.
        EXPECT_STREQ(abc.cText(), "abc") << c.name;
    }
}

TEST(StringTest, SubstringsAreNewNamedStrings)
{
    String abc("abc");
    // Begin and end may both equal the length, which gives an empty string and no exception.
    std::unique_ptr<String> end(abc.substring(3, 3));
    EXPECT_TRUE(end->isEmpty());
    // The end index is exclusive, so 1 to 2 is the single character "b".
    std::unique_ptr<String> mid(abc.substring(1, 2));
    EXPECT_STREQ(mid->cText(), "b");
    // Not being a temporary, a substring must be deleted by its owner; String::free would only log
    // and keep it.
    EXPECT_FALSE(mid->isTmp());
    std::unique_ptr<String> tail(abc.substring(1));
    EXPECT_STREQ(tail->cText(), "bc");
}

TEST(StringTest, QueriesAtTheEdges)
{
    struct Case {
        const char* text;
        const char* arg;
        bool startsWith;
        bool endsWith;
        // An empty argument is found at 0 in any non-empty text of the table, but gives -1 when
        // the text is empty too.
        int indexOf;
        // An empty argument is found last at the length: 3 for "bcd" and 0 for an empty text,
        // where indexOf gives -1.
        int lastIndexOf;
    } cases[] = {
        {"bcd", "abcd", false, false, -1, -1},
        {"bcd", "", true, true, 0, 3},
        {"", "", true, true, -1, 0},
        {"x", "", true, true, 0, 1},
        {"xy", "", true, true, 0, 2},
        {"abab", "ab", true, true, 0, 2},
        {"abab", "ba", false, false, 1, 1},
        {"abc", "abc", true, true, 0, 0},
        {"abc", "c", false, true, 2, 2},
    };
    for (const Case& c : cases) {
        String s(c.text);
        SCOPED_TRACE(std::string("<") + c.text + "> with <" + c.arg + ">");
        EXPECT_EQ(s.startsWith(c.arg), c.startsWith);
        EXPECT_EQ(s.endsWith(c.arg), c.endsWith);
        EXPECT_EQ(s.indexOf(c.arg), c.indexOf);
        EXPECT_EQ(s.lastIndexOf(c.arg), c.lastIndexOf);
    }
}

TEST(StringTest, HighBytesAreSignExtendedAndComeBack)
{
    String s("a\xE4");
    // 0xE4 is 228, and as a signed byte 228 - 256 = -28.
    EXPECT_EQ(s.charAt(1), -28);
    EXPECT_EQ(static_cast<unsigned char>(s.cText()[1]), 0xE4);
    EXPECT_TRUE(s.equals("a\xE4"));
    // A search by character must match the unsigned value 228 as well, although charAt reports the
    // same cell as -28.
    EXPECT_EQ(s.indexOf(0xE4), 1);
    EXPECT_EQ(s.indexOf("\xE4"), 1);
    s.setCharAt(0, 0xF6);
    EXPECT_EQ(s.charAt(0), -10);
    EXPECT_STREQ(s.cText(), "\xF6\xE4");
}

TEST(StringTest, CaseInsensitiveOperations)
{
    String s("Hello-World");
    EXPECT_TRUE(s.equalsIgnoreCase("hELLO-world"));
    EXPECT_FALSE(s.equalsIgnoreCase("hello-worl"));
    EXPECT_EQ(s.compareIgnoreCase("HELLO-WORLD"), 0);
    // The first difference is "w" against "x", so the result is -1; where one text is the start of
    // the other, the longer one is greater.
    EXPECT_EQ(s.compareIgnoreCase("hello-x"), -1);
    EXPECT_EQ(s.compareIgnoreCase("hello"), 1);
    std::unique_ptr<String> upper(s.toUpperCase());
    EXPECT_STREQ(upper->cText(), "HELLO-WORLD");
    EXPECT_STREQ(s.cText(), "Hello-World");
}

TEST(StringTest, EqualsComparesLengthAndCells)
{
    String a("ab");
    EXPECT_TRUE(a.equals(String("ab")));
    EXPECT_FALSE(a.equals(String("abc")));
    EXPECT_FALSE(a.equals("a"));
    EXPECT_TRUE(String().equals(""));
}

TEST(StringTest, TakeOverAndTakeMoveTheTextAndDeleteTheTemporary)
{
    String& tmp = String::EMPTY + "moved";
    // Creates the cached C text before the move, so that a take-over that mishandles the cache
    // would show.
    tmp.cText();
    // This constructor takes the text and deletes the temporary, so tmp must not be used
    // afterwards.
    String taken(&tmp);
    EXPECT_STREQ(taken.cText(), "moved");
    EXPECT_FALSE(taken.isTmp());

    String target("old");
    target.cText();
    // The + operators group from the left: "new" starts the temporary and 1 is appended as a
    // digit, giving "new1".
    target.take(String::EMPTY + "new" + 1);
    EXPECT_STREQ(target.cText(), "new1");

    // A named heap string (a substring) may be taken over too.
    String* sub = target.substring(1);
    String fromSub(sub);
    EXPECT_STREQ(fromSub.cText(), "ew1");
}

TEST(StringTest, TakeOfANamedStringSwapsAndLogsWithoutDeleting)
{
    LogCapture log(1);
    String named("named");
    String target("old");
    // take swaps the contents and then passes the argument to free. The argument is named, so it
    // survives with the text "old", which is also what the log line shows.
    target.take(named);
    EXPECT_STREQ(target.cText(), "named");
    EXPECT_STREQ(named.cText(), "old");
    EXPECT_TRUE(log.contains(" L1 String::free: non-tmp string: <old>\n")) << log.read();
}

TEST(StringTest, AssignmentCopiesAndDropsTheCachedText)
{
    String s("first");
    const char* before = s.cText();
    EXPECT_STREQ(before, "first");
    s.assign(s);
    EXPECT_STREQ(s.cText(), "first");
    // The argument points into the string's own cached text, so assign must copy the characters
    // before it drops that cache.
    s.assign(s.cText() + 1);
    EXPECT_STREQ(s.cText(), "irst");
    s = String("second");
    EXPECT_STREQ(s.cText(), "second");
    s + s;
    EXPECT_STREQ(s.cText(), "secondsecond");
    // Again the source is the string's own cached text: 12 characters are appended to 12, giving
    // 24.
    s + s.cText();
    EXPECT_EQ(s.length(), 24);
    // The end 100 lies past the length 24 and is cut to it. Edits made directly on the buffer must
    // also invalidate the cached C text, or the next cText() would return the old one.
    s.buffer()->deleteRange(6, 100);
    EXPECT_STREQ(s.cText(), "second");
    s.buffer()->insert(0, 42);
    EXPECT_STREQ(s.cText(), "42second");
}

TEST(StringTest, IsAnObjectNamedString)
{
    String s("v");
    const Object& o = s;
    EXPECT_TRUE(o.instanceOf("String"));
    EXPECT_TRUE(o.instanceOf("Object"));
    EXPECT_FALSE(o.instanceOf("Integer"));
    // toString returns a separate string that the caller owns and must delete.
    std::unique_ptr<String> copy(o.toString());
    EXPECT_STREQ(copy->cText(), "v");
    EXPECT_FALSE(copy->isTmp());
    EXPECT_NE(copy.get(), &s);
}

// A job's settings are one snapshot that all of the job's workers read at once; the
// first cText() of a string is a write inside a const call. Two readers released
// together must get one and the same text (the thread sanitizer pass sees a race if not).
TEST(StringTest, TwoThreadsReadingOneStringGetOneText)
{
    // Each string offers only one first cText(), so many strings give the two threads many chances
    // to meet on it.
    constexpr int Strings = 200;
    std::vector<std::unique_ptr<String>> strings;
    for (int i = 0; i < Strings; i++)
        strings.push_back(
            std::make_unique<String>(("-dao driveropts=burnfree " + std::to_string(i)).c_str()));
    // Each thread appends only to its own vector, so these need no lock; they are compared after
    // both joins.
    std::vector<const char*> seen[2];
    std::atomic<int> ready{0};
    auto reader = [&](int me) {
        ready++;
        // Spins until both threads have started, so that they enter the loop at nearly the same
        // time.
        while (ready.load() < 2) {
        }
        for (const auto& s : strings)
            seen[me].push_back(s->cText());
    };
    std::thread a(reader, 0), b(reader, 1);
    a.join();
    b.join();
    for (int i = 0; i < Strings; i++) {
        // Compares addresses, not characters: both readers must get the same cached text.
        EXPECT_EQ(seen[0][i], seen[1][i]) << "string " << i;
        EXPECT_STREQ(("-dao driveropts=burnfree " + std::to_string(i)).c_str(), seen[0][i]);
    }
}
