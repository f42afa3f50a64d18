// Mailer: the mail program's arguments and input, its status, and refused addresses.
#include "accounts/Mailer.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs Mailer::send against a small shell script in place of the mail program. The tests point
// PYX_MAIL at that script, and Mailer picks its program from this variable. The script writes what
// it was given into a record file in a temporary folder, so a test can compare the record or see
// from its absence that nothing was started. TearDown removes the variable, because the
// environment belongs to the whole process and would reach later tests.
class FakeMail : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    void TearDown() override { unsetenv("PYX_MAIL"); }
    // A mail program that records its arguments and input, then ends with status.
    void install(int status)
    {
        // The record holds each argument in brackets, a line end, then the input, so an argument
        // split by a shell would show up as extra brackets. The stream is a temporary that closes
        // at the end of the statement, so the script is complete before it is run.
        std::ofstream(script_) << "#!/bin/sh\n"
                               << "for a in \"$@\"; do printf '[%s]' \"$a\"; done > " << record_
                               << "\n"
                               << "echo >> " << record_ << "\n"
                               << "cat >> " << record_ << "\n"
                               << "exit " << status << "\n";
        chmod(script_.c_str(), 0700);
        setenv("PYX_MAIL", script_.c_str(), 1);
    }
    std::string recorded() const { return dir_.read("record"); }
    TempDir dir_{"pyx-mail"};
    std::string script_ = dir_.path("mail");
    std::string record_ = dir_.path("record");
};

TEST_F(FakeMail, SendsSubjectAddressAndTextWithoutShell)
{
    install(0);
    EXPECT_TRUE(
        Mailer::send("Ferrule Account", "user@example.org; rm -rf /", "User: u, Password: P\n"));
    EXPECT_EQ(
        "[-s][Ferrule Account][user@example.org; rm -rf /]\nUser: u, Password: P\n", recorded());
}

TEST_F(FakeMail, FailuresAreReported)
{
    install(3);
    EXPECT_FALSE(Mailer::send("s", "a@b", "t")) << "non-zero status";
    install(0);
    // The run with status 3 has left a record behind. Without removing it, the access check below
    // could not show that the refused addresses started nothing.
    unlink(record_.c_str());
    EXPECT_FALSE(Mailer::send("s", "-oQ/tmp/x", "t")) << "an address that reads as an option";
    EXPECT_FALSE(Mailer::send("s", "", "t")) << "empty address";
    EXPECT_FALSE(Mailer::send("s", "a@b\nBcc: c@d", "t")) << "a line end in the address";
    EXPECT_NE(0, access(record_.c_str(), F_OK)) << "program not started for refused addresses";
    setenv("PYX_MAIL", dir_.path("missing").c_str(), 1);
    EXPECT_FALSE(Mailer::send("s", "a@b", "t")) << "program missing";
}

TEST_F(FakeMail, ProgramThatIgnoresItsInputDoesNotKillUs)
{
    std::ofstream(script_) << "#!/bin/sh\nexit 0\n";
    chmod(script_.c_str(), 0700);
    setenv("PYX_MAIL", script_.c_str(), 1);
    // The script exits without reading, so the write meets a closed pipe. By default SIGPIPE would
    // end the test process here.
    std::string big(1 << 20, 'x'); // more than a pipe holds
    EXPECT_TRUE(Mailer::send("s", "a@b", big.c_str()));
}

TEST_F(FakeMail, HungProgramIsKilledAtTheTimeLimit)
{
    // One that never reads its input, and one that reads it and never ends.
    for (const char* body : {"exec sleep 60\n", "cat > /dev/null; exec sleep 60\n"}) {
        // With exec the sleep takes over the shell's process, so killing the started process ends
        // the sleep too.
        std::ofstream(script_) << "#!/bin/sh\n" << body;
        chmod(script_.c_str(), 0700);
        setenv("PYX_MAIL", script_.c_str(), 1);
        std::string big(1 << 20, 'x'); // more than a pipe holds
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Mailer::send("s", "a@b", big.c_str(), 200)) << body;
        // Waiting for the script to finish would take 60 seconds, so staying under 30 proves that
        // the limit ended it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << body;
    }
}

TEST(MailerProgram, DefaultAndOverride)
{
    unsetenv("PYX_MAIL");
    EXPECT_STREQ("/usr/bin/mail", Mailer::program());
    setenv("PYX_MAIL", "/x/mail", 1);
    EXPECT_STREQ("/x/mail", Mailer::program());
    // No fixture cleans up after this test, so it removes the variable itself.
    unsetenv("PYX_MAIL");
}

} // namespace
