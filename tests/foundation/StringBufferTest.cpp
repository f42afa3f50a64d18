// Tests of StringBuffer: growth, editing and the process-wide counts.
#include "foundation/StringBuffer.h"

#include "LogCapture.h"
#include "foundation/String.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Exercises StringBuffer through its public calls and reads each result back as a std::string with
// text(). The growth, edit and copy tests build their own buffers, so they do not depend on each
// other. The last test is different: it reads process-wide counts that other buffers also move, so
// it works from the values found at its start instead of fixed numbers.
std::string text(const StringBuffer& b)
{
    // The extra byte leaves room for a terminator; the resize below drops it, so comparisons see
    // exactly length() characters.
    std::string out(b.length() + 1, '\0');
    b.copyBytes(&out[0]);
    out.resize(b.length());
    return out;
}

} // namespace

TEST(StringBufferTest, GrowsInStepsOfTheIncrement)
{
    StringBuffer b;
    EXPECT_EQ(b.increment(), 16);
    b.append("0123456789abcdef");
    EXPECT_EQ(b.capacity(), 16);
    b.appendChar('g');
    EXPECT_EQ(b.capacity(), 32);
    // 17 characters plus 40 make 57, which needs four steps of 16, so the capacity goes from 32 to
    // 64 in one call.
    b.append(std::string(40, 'x').c_str());
    EXPECT_EQ(b.length(), 57);
    EXPECT_EQ(b.capacity(), 64);

    StringBuffer wide(8192, 8192);
    EXPECT_EQ(wide.capacity(), 8192);
    // One character over 8192 costs a whole further step: 2 * 8192 = 16384.
    wide.append(std::string(8193, 'y').c_str());
    EXPECT_EQ(wide.capacity(), 16384);
}

TEST(StringBufferTest, InsertAndDeleteRange)
{
    // Each edit starts from a fresh "abcdef". Positions past the end are clamped: insert at 99
    // appends, and deleteRange(2, 100) leaves "ab".
    struct Case {
        const char* name;
        void (*edit)(StringBuffer&);
        const char* result;
    } cases[] = {
        {"insert front", [](StringBuffer& b) { b.insert(0, "<"); }, "<abcdef"},
        {"insert end", [](StringBuffer& b) { b.insert(6, ">"); }, "abcdef>"},
        {"insert clamped", [](StringBuffer& b) { b.insert(99, "!"); }, "abcdef!"},
        {"insert char", [](StringBuffer& b) { b.insertChar(3, '-'); }, "abc-def"},
        {"insert int", [](StringBuffer& b) { b.insert(1, -12); }, "a-12bcdef"},
        {"insert int64", [](StringBuffer& b) { b.insert(1, static_cast<int64_t>(1) << 40); },
            "a1099511627776bcdef"},
        {"delete middle", [](StringBuffer& b) { b.deleteRange(1, 3); }, "adef"},
        {"delete past end", [](StringBuffer& b) { b.deleteRange(2, 100); }, "ab"},
        {"delete empty", [](StringBuffer& b) { b.deleteRange(3, 3); }, "abcdef"},
        {"append self", [](StringBuffer& b) { b.append(b); }, "abcdefabcdef"},
        {"null text", [](StringBuffer& b) { b.append(static_cast<const char*>(nullptr)); },
            "abcdef<null>"},
    };
    for (const Case& c : cases) {
        StringBuffer b;
        b.append("abcdef");
        c.edit(b);
        EXPECT_EQ(text(b), c.result) << c.name;
    }
}

TEST(StringBufferTest, CopiesAreIndependent)
{
    StringBuffer a;
    a.append("one");
    StringBuffer b(a);
    b.append("two");
    StringBuffer c;
    c = b;
    // Changing the last copy in the chain would show in a or b if either the copy constructor or
    // the assignment shared cells.
    c.setCharAt(0, 'O');
    EXPECT_EQ(text(a), "one");
    EXPECT_EQ(text(b), "onetwo");
    EXPECT_EQ(text(c), "Onetwo");
}

TEST(StringBufferTest, ExistingCountIsReportedEveryHundred)
{
    LogCapture log(1);
    std::vector<std::unique_ptr<StringBuffer>> buffers;
    int64_t threshold = StringBuffer::reportThreshold();
    // Stops with the count exactly at the threshold, where nothing is logged yet. The vector keeps
    // the buffers alive so that the count holds.
    while (StringBuffer::existingCount() < threshold) {
        buffers.emplace_back(new StringBuffer());
    }
    EXPECT_EQ(log.read(), "");
    // Read before the next construction, because the report gives the number of the buffer being
    // built.
    int64_t no = StringBuffer::constructedCount() + 1;
    buffers.emplace_back(new StringBuffer());
    std::string expected = " L1 StringBuffer: no = " + std::to_string(no) +
        " existing = " + std::to_string(threshold + 1) + "\n";
    EXPECT_NE(log.read().find(expected), std::string::npos) << log.read();
    EXPECT_EQ(StringBuffer::reportThreshold(), threshold + 100);

    std::string first = log.read();
    // With a threshold of T the first report came at T + 1; buffers up to T + 100 must stay silent
    // and T + 101 reports again.
    while (StringBuffer::existingCount() < threshold + 100) {
        buffers.emplace_back(new StringBuffer());
    }
    EXPECT_EQ(log.read(), first);
    buffers.emplace_back(new StringBuffer());
    EXPECT_NE(
        log.read().find(" existing = " + std::to_string(threshold + 101) + "\n"), std::string::npos)
        << log.read();
}
