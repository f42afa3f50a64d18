// One numbering of the drives, seen from outside: Pyxsim's index beside the server's
// number, the reader labelled as such on the status page and in /status.json, and left
// out of the editor's table of write speeds.
#include "DaemonHarness.h"
#include "WebClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char* const AdminPassword = "adminpw";

// The drive lines of "Pyxsim show" (those that start with the index), split at blanks.
std::vector<std::vector<std::string>> showRows(const std::string& show)
{
    // A line counts as a drive only if its first character is a digit, which drops the heading.
    // Splitting at blanks keeps the first two cells, index and server number, in fixed places, but
    // a later value that contains blanks spreads over several cells.
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(show);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || !isdigit(static_cast<unsigned char>(line[0])))
            continue;
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;)
            row.push_back(w);
        rows.push_back(row);
    }
    return rows;
}

// Gives each test its own daemon with three drives: Pyxsim's indices 0 to 2 are the server's
// numbers 1 to 3, the reader being index 0 and number 1.
class DriveNumbers : public ::testing::Test {
protected:
    void SetUp() override
    {
        DaemonHarness::Options o;
        o.drives = {"reader", "cd-writer", "dvd-writer"};
        o.autoloadMedium = "";
        // The hook works through the harness it is handed, so it does not depend on daemon_ being
        // set yet.
        o.beforeStart = [](DaemonHarness& h) {
            copyShippedPages(h.path("http"));
            DaemonHarness::writeFile(h.path("etc/password"), AdminPassword);
            chmod(h.path("etc/password").c_str(), 0600);
        };
        daemon_.reset(new DaemonHarness(o));
        // A fatal failure here keeps the test body from running, so the tests use daemon_ without
        // checking it.
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

} // namespace

TEST_F(DriveNumbers, PyxsimShowsTheServersNumberBesideItsIndex)
{
    std::string show = daemon_->runProgram("Pyxsim", {"show"}, "").out;
    EXPECT_EQ(0u, show.find("N   server no. DEVICE     KIND")) << show;
    std::vector<std::vector<std::string>> rows = showRows(show);
    ASSERT_EQ(3u, rows.size()) << show;

    nlohmann::json status = nlohmann::json::parse(webGet(daemon_->port(), "/status.json").body);
    // If the key were missing, this lookup would add a null of size 0, which the size check below
    // reports before the loop indexes it.
    const nlohmann::json& writers = status["writers"];
    ASSERT_EQ(3u, writers.size()) << status.dump();
    const char* roles[] = {"reader", "writer", "writer"};
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::to_string(i), rows[i][0]);
        EXPECT_EQ(std::to_string(i + 1), rows[i][1]) << "server no.";
        // The server's writer of that number is the same drive.
        EXPECT_EQ(i + 1, writers[i]["number"].get<size_t>());
        EXPECT_EQ(roles[i], writers[i]["role"].get<std::string>());
        // The type contains blanks and so is no single cell of the row. It is looked for in the
        // whole output, which proves that it is listed but not on which row.
        EXPECT_NE(std::string::npos, show.find(writers[i]["type"].get<std::string>()));
    }
}

TEST_F(DriveNumbers, PyxsimImageTakesTheServersNumber)
{
    std::string master = daemon_->path("master.iso");
    ASSERT_EQ("",
        shell("cd '" + daemon_->root() + "' && mkdir -p m && echo hi > m/a.txt && " +
            "mkisofs -quiet -o master.iso m"));
    ASSERT_EQ(
        0, daemon_->runProgram("Pyxsim", {"insert", "0", "CD-ROM", "--image", master}, "").status);
    std::string back = daemon_->path("back.iso");
    // Number 1 must reach the disc inserted at index 0. Taken as an index, 1 would mean the
    // cd-writer, and the comparison below would not find the master.
    DaemonHarness::Result r = daemon_->runProgram("Pyxsim", {"image", "--writer", "1", back}, "");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", shell("cmp '" + master + "' '" + back + "'"));

    // 0 is a valid index but no server number, 4 is one past the last drive, and "two" is no
    // number; each is echoed in the same message.
    for (const char* bad : {"0", "4", "two"}) {
        SCOPED_TRACE(bad);
        r = daemon_->runProgram("Pyxsim", {"image", "--writer", bad, back}, "");
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(
            std::string("Pyxsim: no writer ") + bad + " on the server (its numbers are 1 to 3)\n",
            r.err);
    }
}

TEST_F(DriveNumbers, TheReaderIsLabelledAndHasNoWriteSpeeds)
{
    std::string page = webGet(daemon_->port(), "/status.html").body;
    // Joined to a number's closing tag, this matches the number only where a coloured cell follows
    // directly.
    const std::string cell = "<td bgcolor=\"";
    EXPECT_NE(std::string::npos, page.find(">1</td>" + cell)) << page;
    EXPECT_NE(std::string::npos, page.find(">reader: PYXSIM CD-ROM 48x SIM 1.00</td>")) << page;
    EXPECT_NE(std::string::npos, page.find(">PYXSIM CD-RW 52x SIM 1.00</td>")) << page;
    EXPECT_EQ(std::string::npos, page.find("reader: PYXSIM CD-RW")) << page;

    std::string editor = webGet(daemon_->port(), "/config/").body;
    EXPECT_EQ(std::string::npos, editor.find("CD-ROM 48x SIM")) << "the reader has no row";
    // The first writer keeps number 2 although the reader has no row: the table does not renumber.
    EXPECT_NE(std::string::npos, editor.find(">2</td>" + cell)) << editor.substr(0, 3000);
    EXPECT_NE(std::string::npos, editor.find("CD-RW 52x SIM")) << editor.substr(0, 3000);
    EXPECT_NE(std::string::npos, editor.find("DVD-RW DVD+RW 16"));
}
