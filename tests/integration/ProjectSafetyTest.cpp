// Projects that must not lose what they hold, against the running daemon: a server
// killed in the middle of an upload, a directory made through a file, and project
// names too long for their session ID.
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The account that login() below uses; without it the login would be refused.
DaemonHarness::Options options()
{
    DaemonHarness::Options o;
    o.accounts = {{"alice", "secret"}};
    return o;
}

// A protocol session logged in as alice (protocol level 3).
bool login(TestClient& client)
{
    std::vector<std::string> greeting;
    // The && keeps the order greeting, level, login and stops at the first step that fails.
    return client.openProtocol(greeting) && client.ask("setProtocol 3") == "OK " &&
        client.ask("login alice secret") == "OK LOGIN completed";
}

// The announced size is taken from bytes, so the daemon takes exactly the content and reads the
// next command after it: "first file" is sent under "putFile f0 10 644 1000000000".
std::string putFile(TestClient& client, const std::string& name, const std::string& bytes)
{
    return client.ask("putFile " + name + " " + std::to_string(bytes.size()) + " 644 1000000000",
        nullptr, 20000, bytes);
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST(ProjectSafety, ServerKilledMidUploadKeepsTheStoredFiles)
{
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    const std::string dir = h.path("spool/alice-crash");
    // The sizes give the total checked below: 10 bytes and 5 bytes count as 1 KB each, 300000
    // bytes round up to 293 KB, together 295.
    const std::vector<std::string> contents = {"first file", std::string(300000, 's'), "third"};
    {
        TestClient c(h.port());
        ASSERT_TRUE(login(c));
        ASSERT_EQ("OK ", c.ask("newSession crash"));
        for (size_t i = 0; i < contents.size(); i++)
            ASSERT_EQ("OK file stored", putFile(c, "f" + std::to_string(i), contents[i]));
        // A fourth file is on its way when the server dies.
        ASSERT_EQ("OK file created", c.ask("putFileStart partial"));
        // Of the 100000 bytes announced only 5000 follow, so the command cannot finish before the
        // kill. The checks below hold however much of them the daemon had read by then.
        ASSERT_TRUE(c.sendRaw("putFileContinue 100000\n" + std::string(5000, 'p')));
        // SIGKILL cannot be caught: the server gets no chance to tidy up, and the disc shows just
        // what it had written so far.
        ASSERT_EQ(0, kill(h.pid(), SIGKILL));
        ASSERT_EQ(128 + SIGKILL, h.waitExit(10000));
    }
    // The counts of the last finished command, whole: 1 + 256 + 37 + 1 KB in four files.
    EXPECT_EQ(
        "sizeInKBytes=295\nfiles=4\ntracks=1\n", DaemonHarness::readFile(dir + "/Pyxserver.info"));
    // The fourth is received beside the track, never in it.
    struct stat st;
    EXPECT_EQ(0, lstat((dir + "/Pyxserver.receiving/file").c_str(), &st));
    // Only the return value of lstat counts: 0 means the entry exists, anything else that it does
    // not.
    EXPECT_NE(0, lstat((dir + "/track001/partial").c_str(), &st));
    // The same harness starts again, so the new server finds the spool the killed one left.
    ASSERT_TRUE(h.start());
    TestClient c(h.port());
    ASSERT_TRUE(login(c));
    std::vector<std::string> info;
    ASSERT_EQ("OK ", c.ask("openSession crash", &info));
    // Opened again, the project drops what was cut.
    EXPECT_EQ((std::vector<std::string>{"HINT files 3", "HINT tracks 1"}), info);
    EXPECT_NE(0, lstat((dir + "/Pyxserver.receiving").c_str(), &st));
    // An upload after the reopening goes to a new track, track002, and leaves track001 alone; the
    // last count is therefore 3 + 1 files in 2 tracks.
    ASSERT_EQ("OK file stored", putFile(c, "later", "after the restart"));
    ASSERT_EQ("OK ", c.ask("closeSession"));
    // Compared inside EXPECT_TRUE, so that a mismatch does not print 300000 bytes.
    for (size_t i = 0; i < contents.size(); i++)
        EXPECT_TRUE(contents[i] == DaemonHarness::readFile(dir + "/track001/f" + std::to_string(i)))
            << "f" << i;
    EXPECT_NE(0, lstat((dir + "/track001/partial").c_str(), &st));
    EXPECT_EQ("after the restart", DaemonHarness::readFile(dir + "/track002/later"));
    ASSERT_EQ("OK ", c.ask("getSessionInfo alice crash", &info));
    EXPECT_EQ((std::vector<std::string>{"HINT files 4", "HINT tracks 2"}), info);
}

TEST(ProjectSafety, MkdirThroughAFileIsRefusedAndNamesIt)
{
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    TestClient c(h.port());
    ASSERT_TRUE(login(c));
    ASSERT_EQ("OK ", c.ask("newSession dirs"));
    ASSERT_EQ("OK file stored", putFile(c, "a/f", "keep me"));
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"mkdir a/f/sub 755 1000000000", "ERR cannot create directory a/f/sub: a/f is a file"},
        {"mkdir a/f 755 1000000000", "ERR cannot create directory a/f: a/f is a file"},
        {"mkdir a/g/h 755 1000000000", "OK directory created"},
    };
    // Both refusals name a/f, the part of the path that is in the way, even where the path asked
    // for goes deeper. The last case makes two missing levels, g and h, with one command.
    for (const Case& k : cases)
        EXPECT_EQ(k.reply, c.ask(k.line)) << k.line;
    EXPECT_EQ("OK ", c.ask("noop"));
    const std::string track = h.path("spool/alice-dirs/track001");
    EXPECT_EQ("keep me", DaemonHarness::readFile(track + "/a/f"));
    EXPECT_TRUE(isDirectory(track + "/a/g/h"));
}

TEST(ProjectSafety, NameTooLongForItsSessionIDIsRefused)
{
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    TestClient c(h.port());
    ASSERT_TRUE(login(c));
    // "alice", "-" and 58 characters make an ID of 64.
    const std::string longest(58, 'n');
    // One character more makes an ID of 65; without the "-" that is 64 characters, one over the 63
    // the refusal speaks of.
    const std::string tooLong = longest + "X";
    // This project must exist before the refused commands run: a name cut to its first 58
    // characters would reach it, and the counts at the end would show a change.
    ASSERT_EQ("OK ", c.ask("newSession " + longest));
    ASSERT_EQ("OK file stored", putFile(c, "kept", "kept"));
    ASSERT_EQ("OK ", c.ask("closeSession"));
    const std::string refusal =
        "ERR The session name is too long: user name and session name may have at most 63 "
        "characters together.";
    for (const char* command : {"newSession ", "openSession ", "getSessionInfo alice "})
        EXPECT_EQ(refusal, c.ask(command + tooLong)) << command;
    std::vector<std::string> info;
    ASSERT_EQ("OK ", c.ask("openSession " + longest, &info));
    EXPECT_EQ((std::vector<std::string>{"HINT files 1", "HINT tracks 1"}), info);
    EXPECT_EQ("kept", DaemonHarness::readFile(h.path("spool/alice-" + longest + "/track001/kept")));
}
