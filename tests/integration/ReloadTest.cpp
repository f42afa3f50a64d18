// The reload at start-up, through the real daemon: simulation mode with a reader and a
// writer, a missing spool directory, and real mode with today's tools and no drives.
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Matches a part anywhere inside a line, so a check needs no full wording. An empty list gives
// false.
bool hasLine(const std::vector<std::string>& lines, const std::string& part)
{
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// Gives each line its newline back, so that a failed check prints the greeting line by line as the
// client got it.
std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

TEST(DaemonReload, SimulatedReaderAndWriterPassTheChecks)
{
    DaemonHarness::Options o;
    o.drives = {"cd-writer", "reader"};
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.waitForOutput("waiting for request...", 20000)) << h.output();
    std::string log = h.output();
    EXPECT_NE(std::string::npos, log.find("Config::reload() started"));
    // The colon decides here: the start line reads "Config::reload() started", with a space after
    // the brackets, and does not match, while a complaint such as "reload(): spoolDir ..." does.
    EXPECT_EQ(std::string::npos, log.find("reload(): ")) << log;
    EXPECT_NE(std::string::npos, log.find("writers = 2"));
    // The reader (drive 1 of the simulator, 0,1,0) sorts before the writer.
    size_t reader = log.find("writer = 0,1,0, writerRawDevice = /dev/scd");
    size_t writer = log.find("writer = 0,0,0, writerRawDevice = /dev/scd");
    ASSERT_NE(std::string::npos, reader) << log;
    ASSERT_NE(std::string::npos, writer) << log;
    // The two ASSERTs above have to come first: npos is the largest size_t, so a writer line that
    // is absent would otherwise pass as the later one.
    EXPECT_LT(reader, writer);
    EXPECT_NE(std::string::npos, log.find("Config::testMkisofs(): genisoimage"))
        << "the real mkisofs";

    TestClient c(h.port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(c.openProtocol(greeting, 10000)) << joined(greeting);
    EXPECT_TRUE(hasLine(greeting, "connected")) << joined(greeting);
    EXPECT_TRUE(hasLine(greeting, "copySupport")) << joined(greeting);
    EXPECT_TRUE(hasLine(greeting, "maxSpeed 8")) << joined(greeting);
}

TEST(DaemonReload, MissingSpoolDirectoryTurnsClientsAway)
{
    DaemonHarness::Options o;
    // Runs before the daemon is launched, so the reload already finds the directory gone. rmdir
    // removes a directory only while it is empty.
    o.beforeStart = [](DaemonHarness& h) { rmdir(h.path("spool").c_str()); };
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.waitForOutput("waiting for request...", 20000)) << h.output();
    EXPECT_NE(std::string::npos,
        h.output().find("reload(): spoolDir " + h.path("spool") + " does not exist"))
        << h.output();
    TestClient c(h.port());
    std::vector<std::string> greeting;
    // The result is left unchecked because this client is meant to be turned away; the lines that
    // came are what counts.
    c.openProtocol(greeting, 10000);
    EXPECT_TRUE(hasLine(greeting, "Server Configuration Error - see http://")) << joined(greeting);
    // The address in the message is checked in two parts, its beginning and its port, which leaves
    // the host name between them open.
    EXPECT_TRUE(hasLine(greeting, ":" + std::to_string(h.port()) + "/ for details"))
        << joined(greeting);
    EXPECT_FALSE(hasLine(greeting, "connected")) << joined(greeting);
}

TEST(DaemonReload, RealModeWithoutDrivesReportsTheScan)
{
    const char* tools[][2] = {{"cdrecord", "/usr/bin/wodim"}, {"mkisofs", "/usr/bin/genisoimage"},
        {"cdrdao", "/usr/bin/cdrdao"}};
    for (auto& t : tools)
        if (access(t[1], X_OK) != 0)
            GTEST_SKIP() << "needs " << t[1];
    struct stat st;
    // A drive in the machine could give the scan a writer, and then neither of the two messages
    // expected below would appear.
    if (stat("/dev/sr0", &st) == 0 || stat("/dev/scd0", &st) == 0)
        GTEST_SKIP() << "this machine has a drive";
    DaemonHarness::Options o;
    o.simulation = false;
    // Today's wodim calls itself "2.01.01a03-dvd" in its version line.
    o.items["tryPatchedCdrecord"] = "on";
    o.beforeStart = [&tools](DaemonHarness& h) {
        for (auto& t : tools) {
            // symlink() fails when the name is taken, so the entry already in the tools directory
            // has to go first.
            unlink(h.path(std::string("tools/") + t[0]).c_str());
            if (symlink(t[1], h.path(std::string("tools/") + t[0]).c_str()) != 0)
                ADD_FAILURE() << "cannot link " << t[0];
        }
    };
    DaemonHarness h(o);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.waitForOutput("waiting for request...", 60000)) << h.output();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string log = h.output();
    // Either outcome is right without drives: the scan itself may fail, or it may run and find no
    // writer. Which one comes depends on the machine.
    bool scanError = log.find("reload(): Error running \"cdrecord -scanbus\"") != std::string::npos;
    bool noWriter = log.find("reload(): Cannot autodetect a writer.") != std::string::npos;
    EXPECT_TRUE(scanError || noWriter) << log;
    EXPECT_NE(std::string::npos, log.find("Config::testMkisofs(): genisoimage")) << log;
    TestClient c(h.port());
    std::vector<std::string> greeting;
    c.openProtocol(greeting, 10000);
    EXPECT_TRUE(hasLine(greeting, "Server Configuration Error")) << joined(greeting);
    // The time is printed for information; the one limit on it is the 60 seconds of the wait
    // above.
    printf("start-up with the reload in real mode: %.2f s\n", seconds);
}

} // namespace
