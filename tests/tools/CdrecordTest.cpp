// The cdrecord and cdrdao runs against tiny shell scripts standing in for the tools:
// lines that end a run stop the child, and a tool that dies, hangs or says nothing
// ends its run through the time-outs with no child left behind.
#include "tools/Cdrdao.h"
#include "tools/Cdrecord.h"

#include "parsers/DiscInfo.h"

#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

// Runs Cdrecord and Cdrdao against shell scripts that print chosen lines and then exit, hang or
// kill themselves. tool() writes such a script, readAll() reads its output until the end or an
// exception, and gone() then tells whether the child was really cleaned up. Tests that check for a
// leftover child note its pid after start() and before the run ends or is destroyed.
class CdrecordTest : public ::testing::Test {
protected:
    CdrecordTest() : dir_("pyx-cdrecord") { }

    // An executable script with body, standing in for the tool.
    std::string tool(const std::string& name, const std::string& body)
    {
        std::string path = dir_.path(name);
        dir_.write(name, "#!/bin/sh\n" + body + "\n");
        // A freshly written file has no execute permission, so without this the script could not
        // be started.
        chmod(path.c_str(), 0755);
        return path;
    }

    // Reads lines until the end; the message of the Exception thrown ("" when none).
    template<class P> std::string readAll(P& p, std::vector<std::string>* lines, int timeout = 10)
    {
        // Lines read before an exception stay in *lines, so a test can check both them and the
        // message.
        return thrown([&] {
            while (const char* line = p.readLine(timeout))
                lines->push_back(std::string(line, p.lineLength()));
        });
    }

    // True only when the child has ended and was already reaped. A running child makes waitpid
    // return 0 and a zombie makes it return the pid, so both give false. The kill with signal 0
    // then confirms that no process has this pid. Each errno is read right after the call that set
    // it.
    static bool gone(pid_t pid)
    {
        int status;
        return waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD && kill(pid, 0) < 0 &&
            errno == ESRCH;
    }

    TempDir dir_;
};

TEST_F(CdrecordTest, DeviceArgumentComesFirstAndTheLinesAreRead)
{
    DiscInfo disc;
    // The script echoes its first two arguments, which shows their order. The doubled backslashes
    // leave \n and \r for the shell's printf to turn into control characters, and its %% prints a
    // single percent sign. The progress line ends in \r instead of a newline, so this also covers
    // carriage returns as line ends.
    Cdrecord run(
        tool("cdrecord",
            "echo \"$1 $2\" >&2\n"
            "printf 'Blocks total: 359849 Blocks current: 359849 Blocks remaining: 330239\\n' >&2\n"
            "printf 'CDB:  00 00 00 00 00 00\\ncmd finished after 0.000s timeout 40s\\n' >&2\n"
            "printf 'Track 01:   12 of   57 MB written (fifo  98%%)\\r' >&2\n"
            "exit 0")
            .c_str(),
        "/dev/sr0", &disc);
    run.addArg("-v");
    run.start();
    std::vector<std::string> lines;
    EXPECT_EQ("", readAll(run, &lines));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("dev=/dev/sr0 -v", lines[0]);
    EXPECT_EQ(0, run.getResult());
    EXPECT_EQ(330239, disc.blocksRemaining);
    EXPECT_TRUE(run.unitReady());
    int written, total;
    run.getProgress(&written, &total);
    EXPECT_EQ(12, written);
    EXPECT_EQ(98, run.output().fifo());
    EXPECT_EQ(nullptr, run.errorText());
}

TEST_F(CdrecordTest, StopRulesEndTheChildBeforeTheThrow)
{
    struct Case {
        const char* name;
        const char* lines;
        const char* message;
    };
    // In the second case the disc has only 100 blocks left and the write is a multi session one.
    // Both texts stop in the middle of the countdown, without a newline.
    const Case cases[] = {
        {"may not fit",
            "WARNING: Data may not fit on current disk.\\nLast chance to quit, starting real write "
            "in    9 seconds.",
            "may not fit"},
        {"multi-session without room",
            "Blocks total: 9000 Blocks current: 9000 Blocks remaining: 100\\n"
            "Starting to write CD/DVD at speed  16.0 in real TAO mode for multi session.\\n"
            "Last chance to quit, starting real write in    9 seconds.",
            "restartWithoutMulti"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiscInfo disc;
        // The tool goes on counting down; it is stopped, not waited for.
        Cdrecord run(
            tool("cdrecord", std::string("printf '") + c.lines + "\\b\\b\\b' >&2\nexec sleep 60")
                .c_str(),
            "0,0,0", &disc);
        run.start();
        pid_t pid = run.getPid();
        std::vector<std::string> lines;
        EXPECT_EQ(c.message, readAll(run, &lines));
        EXPECT_FALSE(run.isRunning());
        // A child ended by a signal is reported as 1000 plus the signal number, here 1000 + 15 =
        // 1015. The child has therefore been ended by the time the exception arrives.
        EXPECT_EQ(1000 + SIGTERM, run.getResult());
        EXPECT_TRUE(gone(pid));
    }
}

TEST_F(CdrecordTest, FailRulesLeaveTheChildToTheDestructor)
{
    const char* cases[][2] = {
        {"Re-load disk and hit <CR>", "Hardware error. Try again!"},
        {"wodim: Cannot read first writable address\\n", "can't read first writable address"},
        {"Trying to use high speed medium on low speed writer.\\n",
            "Trying to use high speed medium on low speed writer."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c[1]);
        // Declared outside the block because the check has to come after the destructor of run.
        pid_t pid;
        {
            // The reload request has no newline: the line ends with the output.
            Cdrecord run(
                tool("cdrecord", std::string("printf '") + c[0] + "' >&2\nexec sleep 60 >&-  2>&-")
                    .c_str(),
                "0,0,0", nullptr);
            // The script's sleep closes its stdout and stderr, so the output ends while the child
            // lives on for up to 60 seconds. That leaves a live child for the destructor to deal
            // with.
            run.start();
            pid = run.getPid();
            std::vector<std::string> lines;
            EXPECT_EQ(c[1], readAll(run, &lines));
        }
        EXPECT_TRUE(gone(pid));
    }
}

TEST_F(CdrecordTest, ToolThatDiesHangsOrSaysNothing)
{
    DiscInfo disc;
    {
        // $$ is the pid of the shell itself, so the script dies by SIGKILL after one line. The end
        // of the output is no exception here: the death shows only in the result, 1000 + 9 = 1009.
        Cdrecord run(tool("dies", "echo 'Track 01: data  57 MB' >&2\nkill -KILL $$").c_str(),
            "0,0,0", &disc);
        run.start();
        std::vector<std::string> lines;
        EXPECT_EQ("", readAll(run, &lines));
        EXPECT_EQ(1000 + SIGKILL, run.getResult());
        EXPECT_EQ(57, run.output().mbTotal());
        EXPECT_EQ(nullptr, run.errorText());
    }
    pid_t pid;
    {
        Cdrecord run(tool("hangs", "exec sleep 60").c_str(), "0,0,0", &disc);
        run.start();
        pid = run.getPid();
        std::vector<std::string> lines;
        // One second of silence is enough for the time-out, so the test does not have to sit
        // through the sleep.
        EXPECT_EQ("timeout", readAll(run, &lines, 1));
        EXPECT_TRUE(lines.empty());
    }
    EXPECT_TRUE(gone(pid));
    {
        Cdrecord run(tool("silent", "exit 3").c_str(), "0,0,0", &disc);
        run.start();
        std::vector<std::string> lines;
        EXPECT_EQ("", readAll(run, &lines));
        EXPECT_TRUE(lines.empty());
        // A plain exit status comes back unchanged, which keeps it apart from the results above
        // 1000 that stand for signals.
        EXPECT_EQ(3, run.getResult());
        EXPECT_FALSE(run.unitReady());
    }
}

TEST_F(CdrecordTest, CdrdaoReadsTheCopyProgress)
{
    DiscInfo disc;
    // The two progress reports are split by \r and the later one replaces the earlier, so the
    // checks expect 6 MB and a buffer of 93, not 5 and 100. The DATA row before them is what sets
    // firstTrackData.
    Cdrdao run(
        tool("cdrdao",
            "printf ' 1      DATA    4      00:00:00(     0)\\n' >&2\n"
            "printf 'Wrote 5 of 57 MB (Buffer 100%%).\\rWrote 6 of 57 MB (Buffer  93%%).\\r' >&2")
            .c_str(),
        &disc);
    run.addArg("copy");
    run.start();
    std::vector<std::string> lines;
    EXPECT_EQ("", readAll(run, &lines));
    EXPECT_EQ(0, run.getResult());
    EXPECT_EQ(1, disc.firstTrackData);
    EXPECT_EQ(6, run.output().mbWritten());
    EXPECT_EQ(93, run.output().buffer());
}

} // namespace
