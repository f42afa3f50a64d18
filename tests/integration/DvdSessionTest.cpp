// Writing projects to DVD against the running daemon in simulation mode: the medium
// keys, the formatting of blank rewritable DVDs and the appended sessions, checked from
// outside (the disc image with isoinfo, the replies, the daemon's log).
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string shell(const std::string& command)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (pipe)
        pclose(pipe);
    return out;
}

bool has(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

class DvdSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (shell("command -v mkisofs && command -v isoinfo").find("isoinfo") == std::string::npos)
            GTEST_SKIP() << "needs mkisofs and isoinfo (genisoimage)";
        DaemonHarness::Options o;
        o.drives = {"dvd-writer"};
        o.autoloadMedium = "";
        o.items = {{"waitForCD", "1"}, {"ejectOnDone", "off"}, {"ejectOnReservation", "off"}};
        o.env["PYXSIM_SPEEDUP"] = "0";
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }
    void sim(const std::vector<std::string>& args)
    {
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", args, "").status);
    }
    // One project with one file, written with the option lines; the final reply.
    std::string burn(const std::string& name, const std::vector<std::string>& options,
        std::vector<std::string>* lines)
    {
        TestClient client(daemon_->port());
        std::vector<std::string> greeting;
        EXPECT_TRUE(client.openProtocol(greeting));
        EXPECT_EQ("OK ", client.ask("setProtocol 3"));
        EXPECT_EQ("OK ", client.ask("newSession " + name));
        std::string bytes = "content of " + name + "\n";
        EXPECT_EQ("OK file stored",
            client.ask(
                "putFile " + name + ".txt " + std::to_string(bytes.size()) + " 644 1000000000",
                nullptr, 20000, bytes));
        for (const std::string& option : options)
            EXPECT_EQ("OK ", client.ask(option)) << option;
        return client.ask("burnSession", lines, 120000);
    }
    std::string image()
    {
        std::string file = daemon_->path("dvd.iso");
        EXPECT_EQ(0, daemon_->runProgram("Pyxsim", {"image", "0", file}, "").status);
        return file;
    }

    // The logged command line of the last dvd+rw-format run: its program line and the
    // argument lines after it.
    std::string formatCommand()
    {
        std::string log = DaemonHarness::readFile(daemon_->path("daemon.out"));
        size_t at = log.rfind("dvd+rw-format-dummy\"");
        if (at == std::string::npos)
            return "";
        size_t end = log.find(" S", at); // the first line of its output
        return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

TEST_F(DvdSession, KeyedDvdPlusRIsAppendedToWithItsKey)
{
    sim({"insert", "0", "DVD+R"});
    std::vector<std::string> lines;
    EXPECT_EQ("OK cdrecord success",
        burn("first", {"setMedium DVD+R", "setWriteProtection abc"}, &lines));
    EXPECT_TRUE(has(lines, "HINT growisofs started"));
    EXPECT_TRUE(has(lines, "HINT capacity 4590208 4590208 "));
    std::string header = shell("isoinfo -d -i " + image());
    EXPECT_NE(std::string::npos, header.find("Data preparer id: Key: abc, Pyxserver")) << header;

    lines.clear();
    EXPECT_EQ(
        "OK cdrecord success", burn("second", {"setMedium DVD+R", "setAcceptKey abc"}, &lines));
    // A session added after the first: growisofs was given -M.
    EXPECT_TRUE(has(lines, "MKISOFS Executing '")) << ::testing::PrintToString(lines);
    size_t executing = 0;
    while (executing < lines.size() && lines[executing].find("Executing") == std::string::npos)
        executing++;
    ASSERT_LT(executing, lines.size());
    const std::string& line = lines[executing];
    ASSERT_NE(std::string::npos, line.find(" -C 0,")) << line;
    std::string start = line.substr(line.find(" -C 0,") + 6);
    start = start.substr(0, start.find(' '));
    std::string files = shell("isoinfo -f -T " + start + " -i " + image());
    EXPECT_NE(std::string::npos, files.find("/FIRST.TXT")) << files;
    EXPECT_NE(std::string::npos, files.find("/SECOND.TXT")) << files;
    std::string text = DaemonHarness::readFile(daemon_->path("log/sessions"));
    EXPECT_NE(std::string::npos, text.find(" SD ")) << text;
}

TEST_F(DvdSession, BlankDvdPlusRwIsFormattedFirstAndWithForceWhenAsked)
{
    sim({"insert", "0", "DVD+RW"});
    std::vector<std::string> lines;
    EXPECT_EQ("OK cdrecord success", burn("first", {"setMedium DVD+RW"}, &lines));
    EXPECT_TRUE(has(lines, "HINT dvd-format started"));
    EXPECT_EQ(std::string::npos, formatCommand().find("-force")) << formatCommand();
    EXPECT_NE(std::string::npos, shell("isoinfo -f -i " + image()).find("/FIRST.TXT"));

    lines.clear();
    EXPECT_EQ("OK cdrecord success", burn("again", {"setMedium DVD+RW", "setFormat"}, &lines));
    EXPECT_TRUE(has(lines, "HINT dvd-format started"));
    EXPECT_NE(std::string::npos, formatCommand().find("-force")) << formatCommand();
    // A fresh start: only the new project is on the disc.
    std::string files = shell("isoinfo -f -i " + image());
    EXPECT_NE(std::string::npos, files.find("/AGAIN.TXT")) << files;
    EXPECT_EQ(std::string::npos, files.find("/FIRST.TXT")) << files;
}

} // namespace
