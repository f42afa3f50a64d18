// The mail to the one who asked for a job, against the running daemon in simulation:
// to the account's address or the one "setNotify" gave, with the job's end in the
// subject; refused addresses; a mail program that fails, is missing or hangs never
// changes the job. Checked from outside: the replies, the fake mail program's log and
// the daemon's log.
#include "DaemonHarness.h"
#include "support/PollUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

class JobMail : public ::testing::Test {
protected:
    // One CD writer (autoloaded with CD-R unless autoload is empty), the account dora
    // with the address dora@example.org, and the mail program given as a shell script
    // body (empty: none at all), which finds its log in $MAILLOG.
    void start(const std::string& mailScript, const std::string& autoload = "CD-R")
    {
        if (!haveTool("mkisofs"))
            GTEST_SKIP() << "needs mkisofs (genisoimage)";
        DaemonHarness::Options o;
        o.drives = {"cd-writer"};
        o.autoloadMedium = autoload;
        o.items = {{"waitForCD", "2"}};
        o.env["PYXSIM_SPEEDUP"] = "0";
        o.beforeStart = [mailScript](DaemonHarness& h) {
            std::string accounts = h.path("etc/accounts");
            DaemonHarness::writeFile(accounts,
                DaemonHarness::readFile(accounts) +
                    "dora:" + DaemonHarness::passwordHash("d-secret") + ":dora@example.org\n");
            std::string mail = h.path("tools/mail");
            if (!mailScript.empty()) {
                DaemonHarness::writeFile(mail, "#!/bin/sh\n" + mailScript);
                chmod(mail.c_str(), 0755);
            }
            h.options().env["PYX_MAIL"] = mail;
            h.options().env["MAILLOG"] = h.path("mail.log");
        };
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    // A client at protocol level 3, logged in as user unless it is empty, with a
    // project of one file and the option lines given.
    std::unique_ptr<TestClient> project(const std::string& user, const std::string& name,
        const std::vector<std::string>& options = {})
    {
        std::unique_ptr<TestClient> c(new TestClient(daemon_->port()));
        std::vector<std::string> greeting;
        EXPECT_TRUE(c->openProtocol(greeting));
        EXPECT_EQ("OK ", c->ask("setProtocol 3"));
        if (!user.empty()) {
            EXPECT_EQ(0u, c->ask("login " + user + " d-secret").find("OK"));
        }
        EXPECT_EQ("OK ", c->ask("newSession " + name));
        EXPECT_EQ("OK file stored",
            c->ask("putFile " + name + ".txt 5 644 1000000000", nullptr, 20000, "hello"));
        for (const std::string& option : options)
            EXPECT_EQ("OK ", c->ask(option)) << option;
        return c;
    }

    // The job number of the "HINT job N KEY" line among lines; 0 when none.
    static int jobNumber(const std::vector<std::string>& lines)
    {
        std::smatch m;
        for (const std::string& line : lines)
            if (std::regex_match(line, m, std::regex("HINT job ([0-9]+) [0-9a-f]{32}")))
                return std::stoi(m[1].str());
        return 0;
    }

    std::string mailLog() { return DaemonHarness::readFile(daemon_->path("mail.log")); }
    // Waits until the log holds text in a whole mail: the fake mail program writes
    // its header line, then the text it reads, then a line ".".
    bool mailArrived(const std::string& text)
    {
        return pollUntil(
            [&] {
                std::string log = mailLog();
                size_t at = log.find(text);
                return at != std::string::npos && log.find("\n.\n", at) != std::string::npos;
            },
            10000);
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

const char* const LoggingMail =
    "{ printf 'mail'; printf ' <%s>' \"$@\"; echo; cat; echo .; } >> \"$MAILLOG\"\n";

TEST_F(JobMail, TheSubmitterIsMailedHowTheJobEnded)
{
    start(LoggingMail);
    // The account's address for a job that is written.
    std::vector<std::string> lines;
    EXPECT_EQ("OK cdrecord success", project("dora", "written")->ask("burnSession", &lines, 60000));
    int done = jobNumber(lines);
    ASSERT_GT(done, 0);
    std::string header = "mail <-s> <Pyxserver job " + std::to_string(done) +
        ": done> <dora@example.org>\nProject: ";
    ASSERT_TRUE(mailArrived(header)) << mailLog();
    std::string mail = mailLog().substr(mailLog().find(header));
    EXPECT_TRUE(std::regex_search(mail,
        std::regex("^mail [^\n]*\nProject: [^\n]+\nCopies written: 1 of 1\nCopies failed: 0\n"
                   "Writers: 1 \\([^\n]+\\)\nTime taken: [0-9]+:[0-5][0-9]:[0-5][0-9]\n"
                   "First error: none\n")))
        << mail;

    // The address of setNotify for an anonymous job that fails.
    ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"fault", "0", "write-error"}, "").status);
    lines.clear();
    EXPECT_EQ("ERR write error",
        project("", "failing", {"setNotify anna@example.org"})->ask("burnSession", &lines, 60000));
    int failed = jobNumber(lines);
    std::string failedHeader =
        "mail <-s> <Pyxserver job " + std::to_string(failed) + ": failed> <anna@example.org>\n";
    ASSERT_TRUE(mailArrived(failedHeader)) << mailLog();
    mail = mailLog().substr(mailLog().find(failedHeader));
    EXPECT_NE(std::string::npos, mail.find("\nCopies failed: 1\n")) << mail;
    EXPECT_NE(std::string::npos, mail.find("\nFirst error: write error\n")) << mail;

    // A job without an address is mailed to no one.
    ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"fault", "0", "none"}, "").status);
    lines.clear();
    EXPECT_EQ("OK cdrecord success", project("", "quiet")->ask("burnSession", &lines, 60000));
    // The next mailed job is the handshake: mails go out in the order the jobs end.
    EXPECT_EQ("OK cdrecord success",
        project("", "last", {"setNotify last@example.org"})->ask("burnSession", nullptr, 60000));
    ASSERT_TRUE(mailArrived("<last@example.org>")) << mailLog();
    EXPECT_EQ(std::string::npos,
        mailLog().find("Pyxserver job " + std::to_string(jobNumber(lines)) + ":"))
        << mailLog();
}

TEST_F(JobMail, AJobThatARestartFoundUnfinishedIsMailedAsInterrupted)
{
    start(LoggingMail, "");
    std::unique_ptr<TestClient> c = project("", "killed", {"setNotify kim@example.org"});
    ASSERT_TRUE(c->sendLine("burnSession"));
    std::string line;
    bool reserved = false;
    while (!reserved && c->readLine(line, 20000))
        reserved = line == "HINT writer reserved";
    ASSERT_TRUE(reserved);
    ASSERT_EQ(0, kill(daemon_->pid(), SIGKILL));
    daemon_->waitExit(10000);
    c.reset();
    ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    ASSERT_TRUE(mailArrived("mail <-s> <Pyxserver job 1: interrupted> <kim@example.org>\n"))
        << mailLog();
    EXPECT_NE(std::string::npos, mailLog().find("\nFirst error: interrupted by restart\n"))
        << mailLog();
}

TEST_F(JobMail, AJobCancelledFromAnotherConnectionIsMailedAsCancelled)
{
    start(LoggingMail, "");
    std::unique_ptr<TestClient> c = project("", "dropped", {"setNotify kim@example.org"});
    ASSERT_TRUE(c->sendLine("burnSession"));
    std::string line, number, key;
    std::smatch m;
    bool reserved = false;
    while (!reserved && c->readLine(line, 20000)) {
        if (std::regex_match(line, m, std::regex("HINT job ([0-9]+) ([0-9a-f]{32})"))) {
            number = m[1].str();
            key = m[2].str();
        }
        reserved = line == "HINT writer reserved";
    }
    ASSERT_TRUE(reserved);
    ASSERT_FALSE(key.empty());
    TestClient other(daemon_->port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(other.openProtocol(greeting));
    EXPECT_EQ(0u, other.ask("cancelJob " + number + " " + key, nullptr, 30000).find("OK"));
    ASSERT_TRUE(
        mailArrived("mail <-s> <Pyxserver job " + number + ": cancelled> <kim@example.org>\n"))
        << mailLog();
    EXPECT_NE(std::string::npos, mailLog().find("\nFirst error: cancelled by request\n"))
        << mailLog();
}

TEST_F(JobMail, SetNotifyRefusesWhatIsNoAddress)
{
    start(LoggingMail);
    std::unique_ptr<TestClient> c(new TestClient(daemon_->port()));
    std::vector<std::string> greeting;
    ASSERT_TRUE(c->openProtocol(greeting));
    ASSERT_EQ("OK ", c->ask("setProtocol 3"));
    struct Case {
        const char* argument;
        const char* reply;
    } cases[] = {
        {"ann@example.org", "OK "},
        {"ann@example.org extra", "ERR invalid address"},
        {"ann\\_b@example.org", "ERR invalid address"}, // a blank, escaped
        {"-fann@example.org", "ERR invalid address"},
        {"ann.example.org", "ERR invalid address"},
        {"ann@b@example.org", "ERR invalid address"},
        {"@example.org", "ERR invalid address"},
        {"ann@", "ERR invalid address"},
        {"", "ERR invalid address"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.reply, c->ask(std::string("setNotify ") + k.argument)) << k.argument;
    std::string longest = std::string(254 - 12, 'a') + "@example.org";
    EXPECT_EQ("OK ", c->ask("setNotify " + longest));
    EXPECT_EQ("ERR invalid address", c->ask("setNotify a" + longest));
    EXPECT_EQ("ERR command contains control-characters", c->ask("setNotify ann\\\t@example.org"));
}

// The mail program failing, missing or hanging: the job ends as it would without it.
TEST_F(JobMail, AMailProgramThatFailsOrHangsNeverChangesTheJob)
{
    struct Case {
        const char* name;
        const char* script; // empty: no mail program
        bool logged; // the failure is logged before the test ends
    } cases[] = {
        {"failing", "cat >/dev/null\nexit 1\n", true},
        {"missing", "", true},
        // It hangs until the test lets it go (its log says it started, and that it
        // ended: the test waits for that, or the sandbox could go before it looked and
        // leave it waiting for ever).
        {"hanging",
            "printf 'started\\n.\\n' >> \"$MAILLOG\"\nwhile [ ! -e \"$MAILLOG.go\" ]; do sleep "
            "0.05; done\nprintf 'ended\\n.\\n' >> \"$MAILLOG\"\n",
            false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        start(k.script);
        EXPECT_EQ("OK cdrecord success",
            project("", "a", {"setNotify ann@example.org"})->ask("burnSession", nullptr, 60000));
        if (k.logged) {
            EXPECT_TRUE(
                daemon_->waitForOutput("cannot mail the end of job 1 to ann@example.org", 10000))
                << daemon_->output();
        } else {
            ASSERT_TRUE(mailArrived("started"));
            // The next job does not wait for the mail program either.
            EXPECT_EQ("OK cdrecord success", project("", "b")->ask("burnSession", nullptr, 60000));
            DaemonHarness::writeFile(daemon_->path("mail.log.go"), "");
            // Ended by itself, or (on a machine slow enough) killed at its time limit.
            EXPECT_TRUE(pollUntil(
                [&] {
                    return mailLog().find("ended\n.\n") != std::string::npos ||
                        daemon_->output().find("cannot mail the end of job 1") != std::string::npos;
                },
                10000));
        }
        daemon_->stop();
    }
}

} // namespace
