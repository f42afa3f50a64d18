// Tests of writer health's own state: pause and resume, and the state file in the
// journal folder that a restart reads (a line of another drive is not taken over).
#include "jobs/WriterHealth.h"

#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the process-wide writer health against a writer table of two made-up drives. Each test
// starts by publishing the drives and resetting the health, and the teardown resets it again and
// publishes an empty table, so nothing leaks into the next test. A restart is played by resetting
// and then opening the same temporary folder, so whatever survives must have come from the state
// file there.
class WriterHealthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        publish({"dev=A", "dev=B"});
        WriterHealth::instance().reset();
    }
    void TearDown() override
    {
        WriterHealth::instance().reset();
        WriterTable::instance().publish(nullptr, 0, false, 0);
    }
    static void publish(const std::vector<std::string>& devices)
    {
        std::vector<WriterEntry> entries(devices.size());
        for (size_t i = 0; i < devices.size(); i++)
            entries[i].devArg = devices[i].c_str();
        WriterTable::instance().publish(entries.data(), (int)entries.size(), false, 52);
    }
    // A restart: the state of this run forgotten, then the folder's read.
    std::vector<std::string> reopen()
    {
        std::vector<std::string> lines;
        // The reset drops only what is in memory. The state file stays, which is why a pause can
        // come back through the open that follows.
        WriterHealth::instance().reset();
        WriterHealth::instance().open(
            dir.path(), [&](const std::string& line) { lines.push_back(line); });
        return lines;
    }

    TempDir dir{"pyx-health"};
};

TEST_F(WriterHealthTest, PauseAndResumeSayWhenTheyChangeNothing)
{
    WriterHealth& health = WriterHealth::instance();
    using Change = WriterHealth::Change;
    EXPECT_EQ(Change::NotPaused, health.resume(0));
    EXPECT_EQ(Change::Done, health.pause(0));
    EXPECT_EQ(Change::AlreadyPaused, health.pause(0));
    // A pause shows in two places, the health's own state and the status slot of the same index,
    // so both are checked after each change.
    EXPECT_TRUE(WriterStatus::slot(0).paused.load());
    EXPECT_EQ(WriterHealth::ByAdministrator, health.state(0).reason);
    EXPECT_GT(health.state(0).since, 0);
    // The table holds indexes 0 and 1, so 2 is the first one past its end and -1 lies before its
    // start.
    EXPECT_EQ(Change::NoSuchWriter, health.pause(2));
    EXPECT_EQ(Change::NoSuchWriter, health.resume(-1));
    EXPECT_EQ(Change::Done, health.resume(0));
    EXPECT_FALSE(WriterStatus::slot(0).paused.load());
    EXPECT_FALSE(health.state(0).paused);
    EXPECT_EQ(0, health.state(0).since);
}

TEST_F(WriterHealthTest, APauseOutlivesARestartOfTheSameDriveOnly)
{
    WriterHealth& health = WriterHealth::instance();
    // The folder is opened before the pause, so that the pause has a file to be kept in.
    health.open(dir.path(), [](const std::string&) {});
    ASSERT_EQ(WriterHealth::Change::Done, health.pause(1));
    EXPECT_EQ(1u, reopen().size()) << "it stays paused";
    EXPECT_TRUE(health.state(1).paused);
    EXPECT_TRUE(WriterStatus::slot(1).paused.load());
    EXPECT_FALSE(health.state(0).paused);

    // Another drive under the same number starts afresh.
    publish({"dev=A", "dev=C"});
    std::vector<std::string> lines = reopen();
    ASSERT_EQ(1u, lines.size());
    // Reported numbers start at 1, so index 1 appears as writer 2.
    EXPECT_EQ("writer 2 is another drive than when its state was kept; it starts afresh", lines[0]);
    EXPECT_FALSE(health.state(1).paused);
    EXPECT_FALSE(WriterStatus::slot(1).paused.load());
    EXPECT_TRUE(reopen().empty()) << "and the file no longer holds it";
}

TEST_F(WriterHealthTest, AFileThatIsNotAStateFileIsWrittenAnew)
{
    // A state line has five fields divided by tabs: writer number from 1, device, failures in a
    // row, time of the pause and reason. The skipped lines break this one way each: a count of
    // "x", a writer number 0, and a missing reason.
    struct Case {
        const char* name;
        const char* text;
        const char* line; // reported, "" for none
    } cases[] = {
        {"another format", "junk\n1\tdev=A\t3\t100\twhy\n",
            "are not in a known format; they are written anew"},
        {"bad fields skipped",
            "PyxWriters 1\n1\tdev=A\tx\t100\twhy\n0\tdev=A\t1\t1\tw\n"
            "1\tdev=A\t3\t100\n",
            ""},
        {"a good line", "PyxWriters 1\n1\tdev=A\t4\t100\tdisc went away\n",
            "writer 1 stays paused: disc went away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the file of the one before, and the reset in reopen clears what
        // that case had restored.
        dir.write(WriterHealth::FileName, c.text);
        std::vector<std::string> lines = reopen();
        if (*c.line) {
            ASSERT_EQ(1u, lines.size());
            EXPECT_NE(std::string::npos, lines[0].find(c.line)) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }
        // Only the good line restores anything: its third field, 4, goes to the status slot and
        // its fourth, 100, to since. The other cases must leave both at 0.
        bool paused = std::string(c.name) == "a good line";
        EXPECT_EQ(paused, WriterHealth::instance().state(0).paused);
        EXPECT_EQ(paused ? 4 : 0, WriterStatus::slot(0).failuresInARow.load());
        EXPECT_EQ(paused ? 100 : 0, WriterHealth::instance().state(0).since);
    }
}

} // namespace
