// The texts every user reads, as the package ships them: the greeting and the request
// for a medium, which names the medium, what is done with it and the writer by the
// number the status page shows.
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class ShippedTexts : public ::testing::Test {
protected:
    // A reader (1), a CD writer (2) fed CD-RW and a DVD writer (3) fed DVD+R; the
    // greeting and waitForCD files are the package's.
    void SetUp() override
    {
        if (!haveTool("mkisofs"))
            GTEST_SKIP() << "needs mkisofs (genisoimage)";
        DaemonHarness::Options o;
        o.drives = {"reader", "cd-writer", "dvd-writer"};
        o.autoloadMedium = "CD-RW";
        o.env["PYXSIM_SPEEDUP"] = "0";
        o.beforeStart = [](DaemonHarness& d) {
            for (const char* name : {"greeting", "waitForCD"})
                DaemonHarness::writeFile(d.path(std::string("etc/") + name),
                    DaemonHarness::readFile(
                        std::string(DaemonHarness::sourceDir()) + "/packaging/" + name));
            d.runProgram("Pyxsim", {"autoload", "2", "DVD+R"}, "");
        };
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    std::unique_ptr<TestClient> connect(std::vector<std::string>* greeting = nullptr)
    {
        std::unique_ptr<TestClient> client(new TestClient(daemon_->port()));
        std::vector<std::string> lines;
        EXPECT_TRUE(client->openProtocol(lines));
        EXPECT_EQ("OK ", client->ask("setProtocol 3"));
        if (greeting)
            *greeting = lines;
        return client;
    }

    // The INFO lines of lines, without "INFO ".
    static std::vector<std::string> infos(const std::vector<std::string>& lines)
    {
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.compare(0, 5, "INFO ") == 0)
                out.push_back(line.substr(5));
        return out;
    }

    // The request for a medium: the lines of the reservation message.
    static std::vector<std::string> request(const std::string& what, const std::string& writer)
    {
        return {"Please insert " + what + " into " + writer + " and close the tray.",
            "The writer is kept for you for 10 minutes."};
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

const char* const CdWriter = "writer 2 (PYXSIM CD-RW 52x SIM 1.00)";
const char* const DvdWriter = "DVD writer 3 (PYXSIM DVD-RW DVD+RW 16 1.00)";

} // namespace

TEST_F(ShippedTexts, TheGreetingWelcomesWithoutAServerPath)
{
    std::vector<std::string> greeting;
    connect(&greeting);
    std::vector<std::string> text = infos(greeting);
    ASSERT_GE(text.size(), 4u) << ::testing::PrintToString(greeting);
    EXPECT_EQ((std::vector<std::string>{"Welcome to Pyxserver.", "",
                  "Upload a project and choose the medium and the number of copies;",
                  "the server tells you which writer to put each disc into."}),
        std::vector<std::string>(text.end() - 4, text.end()));
    for (const std::string& line : greeting)
        EXPECT_EQ(std::string::npos, line.find(daemon_->root())) << line;
}

TEST_F(ShippedTexts, TheRequestNamesTheMediumItsUseAndTheWriter)
{
    // A blank asks for the rewritable disc to blank.
    std::unique_ptr<TestClient> client = connect();
    std::vector<std::string> lines;
    EXPECT_EQ("OK cdrecord success", client->ask("blank fast", &lines, 60000));
    EXPECT_EQ(request("the CD-RW to blank", CdWriter), infos(lines));

    // A DVD goes to the DVD writer, which says what it is.
    client = connect();
    EXPECT_EQ("OK ", client->ask("newSession dvd"));
    std::string bytes = "on a DVD\n";
    EXPECT_EQ(
        "OK file stored", client->ask("putFile a.txt 9 644 1000000000", nullptr, 20000, bytes));
    EXPECT_EQ("OK ", client->ask("setMedium DVD+R"));
    lines.clear();
    EXPECT_EQ("OK cdrecord success", client->ask("burnSession", &lines, 120000));
    std::vector<std::string> dvd = infos(lines);
    ASSERT_GE(dvd.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(request("a blank DVD+R", DvdWriter),
        std::vector<std::string>(dvd.begin(), dvd.begin() + 2));

    // An append asks for the disc to add to; the blank fed is refused and the job
    // cancelled once the request is read.
    client = connect();
    EXPECT_EQ("OK ", client->ask("newSession more"));
    EXPECT_EQ(
        "OK file stored", client->ask("putFile b.txt 9 644 1000000000", nullptr, 20000, bytes));
    EXPECT_EQ("OK ", client->ask("setRejectEmptyCD"));
    ASSERT_TRUE(client->sendLine("burnSession"));
    std::vector<std::string> append;
    std::string line;
    while (client->readLine(line, 60000) && line != "HINT writer reserved")
        append.push_back(line);
    EXPECT_EQ(request("the disc to add to", CdWriter), infos(append));
    lines.clear();
    ASSERT_TRUE(client->sendLine("cancel"));
    EXPECT_TRUE(client->readReply(lines, 60000));
}
