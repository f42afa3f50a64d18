// Tests of Exception: formatted messages and messages from temporaries.
#include "foundation/Exception.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Checks how an Exception builds its message from a printf format or from joined strings, with an
// optional error page, and how it is caught as a pointer. Each test hands the exception to a
// unique_ptr, which deletes it at the end of the scope.
TEST(ExceptionTest, FormatsLikePrintf)
{
    std::unique_ptr<Exception> e(
        new Exception("cannot bind socket to port %d (%s)", 12411, "busy"));
    EXPECT_STREQ(e->message.cText(), "cannot bind socket to port 12411 (busy)");
    EXPECT_TRUE(e->getErrorPage().isEmpty());
}

TEST(ExceptionTest, LongMessagesAreCutAt4096Bytes)
{
    std::string longText(5000, 'x');
    std::unique_ptr<Exception> e(new Exception("%s", longText.c_str()));
    // Of the 5000 characters 4095 stay, which with the terminating null byte fill the 4096 bytes.
    EXPECT_EQ(e->message.length(), 4095);
}

TEST(ExceptionTest, TemporariesAreCopiedAndFreed)
{
    // The file takes level 1 lines, so one written while the temporaries are freed would show in
    // the final read.
    LogCapture log(1);
    std::unique_ptr<Exception> two(new Exception(
        String::EMPTY + "tool " + "missing", String::EMPTY + "/config/error/" + "sox.html"));
    EXPECT_STREQ(two->getMessage().cText(), "tool missing");
    EXPECT_STREQ(two->getErrorPage().cText(), "/config/error/sox.html");
    std::unique_ptr<Exception> one(new Exception(String::EMPTY + "only " + 1));
    EXPECT_STREQ(one->message.cText(), "only 1");
    EXPECT_TRUE(one->errorPage.isEmpty());
    // Temporaries are freed quietly (LeakSanitizer checks they are gone).
    EXPECT_EQ(log.read(), "");
}

TEST(ExceptionTest, ThrownByPointer)
{
    try {
        throw new Exception("timeout");
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        EXPECT_TRUE(e->message.equals("timeout"));
    }
}
