// The answers a client gives while a job waits: what each one changes, whether the
// line is used up or left to the command loop, and whether the medium is loaded again.
#include "SessionHarness.h"
#include "ServerTestAccess.h"

#include "queues/WriterStatus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A session that counts how often an answer asked to load the medium again.
class CountingSession : public ServerPro {
public:
    using ServerPro::ServerPro;
    void reloadMedium(int) override { reloads++; }
    int reloads = 0;
};

struct AnswerCase {
    const char* name;
    const char* line;
    // The line arrives as the pending line of the job's own writer (another connection
    // forwarded it) instead of from the client.
    bool forwarded;
    bool stops; // what filterCancel returns
    bool pending; // the line is left for the command loop
    bool reloaded; // the medium is loaded again
    // The options afterwards; before, both reject flags are on, the key is "old" and
    // the medium "CD-R". The writer holds a DVD+RW.
    bool rejectEmptyCD;
    bool rejectWithoutUserID;
    const char* acceptKey;
    const char* medium;
    bool offline; // the job goes on without the client (burnOffline too)
    int forwardedTo; // the writer slot that received the line, -1 for none
};

const char* const ThirtyTwoKs = "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk";

const AnswerCase cases[] = {
    {"accept an empty disc", "setAcceptEmptyCD", false, false, false, true, false, true, "old",
        "CD-R", false, -1},
    {"the word in any case", "SETACCEPTEMPTYCD", false, false, false, true, false, true, "old",
        "CD-R", false, -1},
    {"accept a key", "setAcceptKey2 abc", false, false, false, true, true, true, "abc", "CD-R",
        false, -1},
    {"the key by its first name", "setAcceptKey xyz", false, false, false, true, true, true, "xyz",
        "CD-R", false, -1},
    {"no key is the default key", "setAcceptKey", false, false, false, true, true, true, "default",
        "CD-R", false, -1},
    {"a long key is cut", "setAcceptKey2 kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", false, false,
        false, true, true, true, ThirtyTwoKs, "CD-R", false, -1},
    {"accept the medium in the writer", "setAcceptMedium", false, false, false, true, true, true,
        "old", "DVD+RW", false, -1},
    {"accept a disc without user ID", "setAcceptWithoutUserID", false, false, false, true, true,
        false, "old", "CD-R", false, -1},
    {"offline keeps the line for the loop", "setBurnOffline", false, false, true, false, true, true,
        "old", "CD-R", true, -1},
    {"addressed to the job's own writer", "W 0 setAcceptKey abc", false, false, false, true, true,
        true, "abc", "CD-R", false, -1},
    {"another command ends the wait and waits for the loop", "noop", false, true, true, false, true,
        true, "old", "CD-R", false, -1},
    {"a typo ends the wait as well", "setAcceptKye abc", false, true, true, false, true, true,
        "old", "CD-R", false, -1},
    {"a blank line answers nothing", "   ", false, false, false, false, true, true, "old", "CD-R",
        false, -1},
    {"a writer number without a word", "W 0", false, true, true, false, true, true, "old", "CD-R",
        false, -1},
    {"a line for another writer is passed on", "W 3 setAcceptKey abc", false, false, false, false,
        true, true, "old", "CD-R", false, 3},
    {"a forwarded answer", "W 0 setAcceptEmptyCD", true, false, false, true, false, true, "old",
        "CD-R", false, -1},
    {"a forwarded other line stops the job", "W 0 cancel", true, true, false, false, true, true,
        "old", "CD-R", false, -1},
    {"a forwarded offline", "W 0 setBurnOffline", true, false, false, false, true, true, "old",
        "CD-R", true, -1},
};

class AnswerTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SessionHarness::configure("maxOpenConnections 10\n");
        std::unique_ptr<String> medium(WriterStatus::slot(0).mediumType());
        medium_ = *medium;
    }
    void TearDown() override
    {
        for (int i = 0; i < WriterTable::MaxWriters; i++)
            delete WriterStatus::slot(i).takePendingLine();
        WriterStatus::slot(0).setMediumType(medium_);
    }
    String medium_;
};

TEST_F(AnswerTableTest, EachAnswerDoesWhatItsRowSays)
{
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        std::unique_ptr<CountingSession> session(new CountingSession(fds[1], nullptr, 0));
        BurnOptions& o = session->options();
        o.rejectEmptyCD = true;
        o.rejectWithoutUserID = true;
        o.acceptKey = "old";
        o.medium = "CD-R";
        WriterStatus::slot(0).setMediumType(String("DVD+RW"));
        bool stops;
        if (c.forwarded) {
            WriterStatus::slot(0).setPendingLine(String(c.line));
            stops = session->filterCancel(false, 0);
        } else {
            std::string line = std::string(c.line) + "\n";
            ASSERT_EQ((ssize_t)line.size(), write(fds[0], line.data(), line.size()));
            stops = session->filterCancel(true, 0);
        }
        EXPECT_EQ(c.stops, stops);
        EXPECT_EQ(c.pending, ServerTestAccess::linePending(*session));
        EXPECT_EQ(c.reloaded ? 1 : 0, session->reloads);
        EXPECT_EQ(c.rejectEmptyCD, o.rejectEmptyCD);
        EXPECT_EQ(c.rejectWithoutUserID, o.rejectWithoutUserID);
        EXPECT_STREQ(c.acceptKey, o.acceptKey.cText());
        EXPECT_STREQ(c.medium, o.medium.cText());
        EXPECT_EQ(c.offline, session->isOffline());
        EXPECT_EQ(c.offline, o.burnOffline);
        for (int i = 1; i < WriterTable::MaxWriters; i++) {
            std::unique_ptr<String> passed(WriterStatus::slot(i).takePendingLine());
            EXPECT_EQ(i == c.forwardedTo, passed != nullptr) << "writer " << i;
            if (passed) {
                EXPECT_EQ(0, passed->indexOf(c.line));
            }
        }
        session.reset();
        close(fds[0]);
        close(fds[1]);
    }
}

} // namespace
