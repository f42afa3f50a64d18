// The password modes: reading the password line, the accounts file they find, the messages.
#include "server/PasswordTool.h"

#include "accounts/Accounts.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Feeds the password modes from streams, a pseudo terminal and a scratch accounts file, and
// compares what they return, print and store. The first tests call readPassword and
// accountsFilePath directly, while the fixture further down goes through PasswordTool::run with
// the answer in one memory stream and the output in another. The tool derives the accounts path
// from the PyxserverConfig environment variable, so the fixture points it into its own folder
// before a run and unsets it afterwards. The stream made here reads the caller's string in place,
// so that string must outlive it.
FILE* input(const std::string& text)
{
    return fmemopen(const_cast<char*>(text.data()), text.size(), "r");
}

TEST(PasswordTool, ReadPasswordLine)
{
    struct Case {
        const char* name;
        std::string in;
        bool got;
        const char* password;
    };
    // The long rows bracket the limit of 18 characters: 18 letters come back whole, 19 lose the
    // final s, and 25 also end at r. An empty line and the end of input both give no characters,
    // but only the line counts as a password read.
    const Case cases[] = {
        {"plain line", "secret\n", true, "secret"},
        {"empty line", "\n", true, ""},
        {"25 characters cut to 18", "abcdefghijklmnopqrstuvwxy\n", true, "abcdefghijklmnopqr"},
        {"18 characters kept", "abcdefghijklmnopqr\n", true, "abcdefghijklmnopqr"},
        {"19 characters cut", "abcdefghijklmnopqrs\n", true, "abcdefghijklmnopqr"},
        {"last line without newline kept", "abc", true, "abc"},
        {"end of input", "", false, ""},
    };
    for (const Case& c : cases) {
        std::string copy = c.in;
        // An empty text is read from /dev/null because fmemopen may refuse a length of zero; the
        // reader then meets the end of input at once.
        FILE* in = c.in.empty() ? fopen("/dev/null", "r") : input(copy);
        char password[PasswordTool::MaxPasswordLength + 2] = "";
        EXPECT_EQ(c.got, PasswordTool::readPassword(in, stdout, password)) << c.name;
        if (c.got) {
            EXPECT_STREQ(c.password, password) << c.name;
        }
        fclose(in);
    }
}

TEST(PasswordTool, NoEchoOnATerminal)
{
    int master = -1, slave = -1;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    FILE* in = fdopen(slave, "r");
    // readPassword blocks this thread until a line arrives, so a second thread has to do the
    // typing.
    std::thread typist([master, slave] {
        // Typed once the prompt has switched the echo off: the switch drops what came before.
        struct termios t;
        // Gives the prompt about five seconds (1000 times 5 ms) to switch the echo off, then types
        // anyway, so that the reader gets its line and the test fails on its checks instead of
        // hanging.
        for (int i = 0; i < 1000 && tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(7, write(master, "secret\n", 7));
    });
    char password[PasswordTool::MaxPasswordLength + 2] = "";
    FILE* out = fopen("/dev/null", "w");
    EXPECT_TRUE(PasswordTool::readPassword(in, out, password));
    typist.join();
    EXPECT_STREQ("secret", password);
    struct termios now;
    // The terminal's settings are asked for while the slave is still open; fclose(in) below closes
    // it.
    ASSERT_EQ(0, tcgetattr(slave, &now));
    EXPECT_TRUE(now.c_lflag & ECHO) << "echo restored";
    // Whatever the terminal echoed would now wait on the master side.
    struct pollfd p = {master, POLLIN, 0};
    std::string echoed;
    // Collects the echo until the terminal stays quiet for 100 ms, so a silent terminal costs one
    // such wait.
    while (poll(&p, 1, 100) > 0) {
        char buf[64];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        echoed.append(buf, size_t(n));
    }
    EXPECT_EQ(std::string::npos, echoed.find("secret")) << echoed;
    fclose(out);
    // The stream took over the slave descriptor, so this closes both, and only the master needs
    // its own close.
    fclose(in);
    close(master);
}

TEST(PasswordTool, AccountsFileFromEnvironment)
{
    struct Case {
        const char* env; // null: unset
        const char* path;
    };
    // The last part of the variable's path is replaced by "accounts", and a slash at the end does
    // not count as a part: with or without it, /srv/pyx/etc/config leads to /srv/pyx/etc/accounts.
    // A bare "config" has no folder, which leaves "/accounts".
    const Case cases[] = {
        {nullptr, "/etc/Pyxserver/accounts"},
        {"/srv/pyx/etc/config", "/srv/pyx/etc/accounts"},
        {"/srv/pyx/etc/config/", "/srv/pyx/etc/accounts"},
        {"/config", "/accounts"},
        {"config", "/accounts"},
    };
    for (const Case& c : cases) {
        if (c.env)
            setenv("PyxserverConfig", c.env, 1);
        else
            unsetenv("PyxserverConfig");
        EXPECT_STREQ(c.path, PasswordTool::accountsFilePath().cText()) << (c.env ? c.env : "unset");
    }
    unsetenv("PyxserverConfig");
}

// Each test starts with a single account, "old", with the password "old" and the e-mail old@x.
// Accounts::destroy() comes after the variable and the file are set, and again before each run, so
// that nothing Accounts holds from earlier is carried over.
class PasswordModes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ok());
        setenv("PyxserverConfig", dir_.path("config").c_str(), 1);
        dir_.write("accounts", "old:" + hash("old") + ":old@x\n");
        Accounts::destroy();
    }
    void TearDown() override
    {
        Accounts::destroy();
        unsetenv("PyxserverConfig");
    }
    // The String from passwordHash belongs to the caller, so it is copied and deleted. Comparing
    // whole files with this result relies on one password giving the same hash each time.
    static std::string hash(const char* password)
    {
        String* h = Accounts::passwordHash(password);
        std::string s = h->cText();
        delete h;
        return s;
    }
    std::string file() const { return dir_.read("accounts"); }
    // Runs the mode and returns its status; out gets what it printed.
    int run(CommandLine::Mode mode, std::vector<const char*> args, const std::string& in,
        std::string& out)
    {
        Accounts::destroy();
        std::vector<char*> argv;
        for (const char* a : args)
            argv.push_back(const_cast<char*>(a));
        std::string copy = in;
        FILE* inFile = in.empty() ? fopen("/dev/null", "r") : input(copy);
        char* text = nullptr;
        size_t size = 0;
        FILE* outFile = open_memstream(&text, &size);
        int status = PasswordTool::run(mode, int(argv.size()), argv.data(), inFile, outFile);
        // Closing the memory stream settles text and size, so both are read only afterwards; the
        // buffer is then ours to free.
        fclose(outFile);
        fclose(inFile);
        out.assign(text, size);
        free(text);
        return status;
    }
    TempDir dir_{"pyx-passwd"};
};

TEST_F(PasswordModes, UserAddThenPasswd)
{
    std::string out;
    EXPECT_EQ(0, run(CommandLine::UserAddMode, {"Pyxuseradd", "neu"}, "first\n", out));
    EXPECT_EQ("Enter password for neu: ", out);
    EXPECT_EQ("old:" + hash("old") + ":old@x\nneu:" + hash("first") + ":\n", file());

    EXPECT_EQ(0, run(CommandLine::PasswdMode, {"/usr/sbin/Pyxpasswd", "old"}, "second\n", out));
    EXPECT_EQ("Enter new password for old: ", out);
    EXPECT_EQ("old:" + hash("second") + ":old@x\nneu:" + hash("first") + ":\n", file())
        << "e-mail kept";
}

TEST_F(PasswordModes, Failures)
{
    struct Case {
        const char* name;
        CommandLine::Mode mode;
        std::vector<const char*> args;
        const char* in;
        const char* out;
    };
    // The expected texts show when each check comes: a missing ID or an option prints the usage
    // without a prompt, while an ID in use or the end of input is reported after it. The usage
    // repeats the program name as it was called, "./bin/" included.
    const Case cases[] = {
        {"no user id", CommandLine::PasswdMode, {"./bin/Pyxpasswd"}, "x\n",
            "Usage: ./bin/Pyxpasswd <userid>\n"},
        {"an option", CommandLine::UserAddMode, {"Pyxuseradd", "-x"}, "x\n",
            "Usage: Pyxuseradd <userid>\n"},
        {"id in use", CommandLine::UserAddMode, {"Pyxuseradd", "old"}, "x\n",
            "Enter password for old: ID already in use.\n"},
        {"end of input", CommandLine::UserAddMode, {"Pyxuseradd", "x"}, "",
            "Enter password for x: No password given.\n"},
    };
    std::string before = file();
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(1, run(c.mode, c.args, c.in, out)) << c.name;
        EXPECT_EQ(c.out, out) << c.name;
        EXPECT_EQ(before, file()) << c.name;
    }
}

TEST_F(PasswordModes, HelpPrintsTheUsage)
{
    std::string before = file();
    // Asking for help prints the same usage as a wrong option, but with status 0 instead of 1.
    for (const char* option : {"--help", "-h"}) {
        std::string out;
        EXPECT_EQ(0, run(CommandLine::UserAddMode, {"Pyxuseradd", option}, "x\n", out));
        EXPECT_EQ("Usage: Pyxuseradd <userid>\n", out) << option;
    }
    EXPECT_EQ(before, file());
}

TEST_F(PasswordModes, MissingAccountsFile)
{
    unlink(dir_.path("accounts").c_str());
    std::string out;
    EXPECT_EQ(1, run(CommandLine::PasswdMode, {"Pyxpasswd", "old"}, "x\n", out));
    EXPECT_EQ("Enter new password for old: Cannot open " + dir_.path("accounts") + ".\n", out);
}

} // namespace
