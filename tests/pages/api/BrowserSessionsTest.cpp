// The browser sessions of the JSON API: cookies that name them, their ends by age, by
// idleness and by number, and the comparisons in constant time.
#include "pages/api/BrowserSessions.h"

#include "foundation/Clock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// A clock the test moves.
class TestClock : public Clock {
public:
    time_t now() const override { return now_; }
    // Moves the time on instead of waiting. The method is const in the base class, which is why
    // now_ has to be mutable.
    void sleep(int seconds) const override { now_ += seconds; }
    mutable time_t now_ = 1000000;
};

class BrowserSessionsTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::install(&clock_); }
    // The installed clock is a member of this fixture, so it has to be taken out before the
    // fixture is destroyed; code that asks for the time later would otherwise use a dead object.
    void TearDown() override { Clock::install(nullptr); }
    TestClock clock_;
    BrowserSessions sessions_;
};

TEST_F(BrowserSessionsTest, ACookieNamesItsSessionAndNoAlteredOne)
{
    std::string cookie;
    auto made = sessions_.create("127.0.0.1", &cookie);
    ASSERT_EQ(48u, cookie.size());
    EXPECT_EQ(32u, made->csrf().size());
    // Compares the pointers: find must return the very session that create made.
    EXPECT_EQ(made, sessions_.find(cookie));
    std::string other;
    auto second = sessions_.create("127.0.0.1", &other);
    EXPECT_NE(cookie, other);
    EXPECT_NE(made->csrf(), second->csrf());

    std::string flipped = cookie;
    // The last character is changed to one that surely differs: a '0' becomes '1', anything else
    // becomes '0'. The length stays 48, so the content alone has to fail.
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    const std::string altered[] = {flipped, cookie.substr(0, 47), cookie + "0", "",
        std::string(48, 'g'), cookie.substr(0, 16)};
    for (const std::string& c : altered)
        EXPECT_EQ(nullptr, sessions_.find(c)) << c;
    sessions_.remove(cookie);
    EXPECT_EQ(nullptr, sessions_.find(cookie));
    EXPECT_EQ(second, sessions_.find(other));
}

TEST_F(BrowserSessionsTest, ASessionEndsIdleAnHourOrTwelveHoursOld)
{
    std::string idle, busy;
    sessions_.create("127.0.0.1", &idle);
    sessions_.create("127.0.0.1", &busy);
    clock_.now_ += BrowserSessions::MaxIdleSeconds - 1;
    // This use one second before the limit renews the busy session. One second later the idle one
    // has been unused for exactly MaxIdleSeconds, which is already too long.
    ASSERT_NE(nullptr, sessions_.find(busy));
    clock_.now_ += 1;
    EXPECT_EQ(nullptr, sessions_.find(idle));
    // Used every half hour, it still ends at twelve hours.
    for (long long t = BrowserSessions::MaxIdleSeconds; t + 1800 < BrowserSessions::MaxAgeSeconds;
         t += 1800) {
        clock_.now_ += 1800;
        ASSERT_NE(nullptr, sessions_.find(busy)) << t;
    }
    // The loop has stopped 1800 seconds short of the age limit, at 41400 of 43200. This step
    // reaches it exactly, and the session ends although it was used half an hour ago.
    clock_.now_ += 1800;
    EXPECT_EQ(nullptr, sessions_.find(busy));
    EXPECT_EQ(0, sessions_.size());
}

TEST_F(BrowserSessionsTest, BeyondAThousandTheOneIdleLongestGoes)
{
    std::string first, second;
    sessions_.create("127.0.0.1", &first);
    // The clock has to move between these steps, or the sessions would share one time of last use
    // and none would be the longest idle.
    clock_.now_ += 1;
    sessions_.create("127.0.0.1", &second);
    clock_.now_ += 1;
    sessions_.find(first); // first is used again: second is now idle longest
    // Starts at 2 for the two sessions already made, so the table is exactly full afterwards and
    // the next create must push one out.
    for (int i = 2; i < BrowserSessions::MaxSessions; i++) {
        std::string c;
        sessions_.create("127.0.0.1", &c);
    }
    EXPECT_EQ(BrowserSessions::MaxSessions, sessions_.size());
    std::string newest;
    sessions_.create("127.0.0.1", &newest);
    EXPECT_EQ(BrowserSessions::MaxSessions, sessions_.size());
    EXPECT_EQ(nullptr, sessions_.find(second));
    EXPECT_NE(nullptr, sessions_.find(first));
    EXPECT_NE(nullptr, sessions_.find(newest));
}

// The cookie's name must match as a whole: a longer name that begins or ends with it gives the
// empty text, as does an empty header.
TEST(BrowserSessions, CookieHeaderAndComparisons)
{
    struct Case {
        const char* header;
        const char* value;
    } cases[] = {
        {"PyxSession=abc", "abc"},
        {"a=1; PyxSession=abc; b=2", "abc"},
        {"XPyxSession=abc", ""},
        {"PyxSessionX=abc", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, BrowserSessions::cookieFrom(c.header)) << c.header;
}

} // namespace
