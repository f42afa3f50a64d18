// Copies written again after a failure of the medium or the writer, against the running
// daemon in simulation with two CD writers: the client's lines, the discs on the
// writers' output stacks, the usage records, the job's journal and /status.json.
#include "DaemonHarness.h"
#include "WebClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The simulator's drives: the reader, then two CD writers. The server numbers them
// from 1 in that order, so drive index i is writer i + 1 in its lines.
const int First = 1;
const int Second = 2;

class CopyRetries : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTool("mkisofs") || !haveTool("isoinfo"))
            GTEST_SKIP() << "needs mkisofs and isoinfo (genisoimage)";
    }

    void startDaemon(const std::map<std::string, std::string>& items = {})
    {
        DaemonHarness::Options o;
        o.drives = {"reader", "cd-writer", "cd-writer"};
        o.autoloadMedium = "CD-R";
        o.items = items;
        o.env["PYXSIM_SPEEDUP"] = "0";
        o.beforeStart = [](DaemonHarness& h) { copyShippedPages(h.path("http")); };
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    void fault(int drive, const char* name)
    {
        ASSERT_EQ(
            0, daemon_->runProgram("Pyxsim", {"fault", std::to_string(drive), name}, "").status);
    }

    // Writes a project of one file with the options; the final reply, the lines before
    // it in *lines.
    std::string burn(const std::string& name, const std::vector<std::string>& options,
        std::vector<std::string>* lines)
    {
        std::unique_ptr<TestClient> client =
            oneFileProject(daemon_->port(), name, options, "content of " + name + "\n");
        return client->ask("burnSession", lines, 120000);
    }

    // The discs drive wrote that hold a file system, as image files: those its
    // autoloader took out, in order, then the one still in its tray. (A disc whose
    // writing broke off reads as blank, and the autoloader drops it.)
    std::vector<std::string> writtenDiscs(int drive)
    {
        std::vector<std::string> discs;
        for (int k = 1;; k++) {
            std::string file =
                image(drive, "out" + std::to_string(k), {"--out", std::to_string(k)});
            if (file.empty())
                break;
            discs.push_back(file);
        }
        std::string inTray = image(drive, "tray", {});
        if (!inTray.empty() &&
            shell("isoinfo -d -i '" + inTray + "'").find("Volume id:") != std::string::npos)
            discs.push_back(inTray);
        return discs;
    }
    std::string image(int drive, const std::string& which, const std::vector<std::string>& more)
    {
        std::string file = daemon_->path("disc" + std::to_string(drive) + "-" + which + "-" +
            std::to_string(++images_) + ".iso");
        std::vector<std::string> args = {"image", std::to_string(drive), file};
        args.insert(args.end(), more.begin(), more.end());
        return daemon_->runProgram("Pyxsim", args, "").status == 0 ? file : std::string();
    }
    static std::string fileOn(const std::string& image, const std::string& path)
    {
        return shell("isoinfo -i '" + image + "' -x '" + path + "'");
    }

    // The status word at the end of each line of the usage file "sessions".
    std::vector<std::string> sessionStatuses()
    {
        std::vector<std::string> statuses;
        std::string text = DaemonHarness::readFile(daemon_->path("log/sessions"));
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            if (!line.empty())
                statuses.push_back(line.substr(line.rfind(' ') + 1));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return statuses;
    }

    // The job's number from its "HINT job N KEY" line, 0 without one.
    static int jobNumber(const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines)
            if (line.compare(0, 9, "HINT job ") == 0)
                return std::atoi(line.c_str() + 9);
        return 0;
    }
    static std::vector<std::string> matching(
        const std::vector<std::string>& lines, const std::string& start)
    {
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.compare(0, start.size(), start) == 0)
                out.push_back(line);
        return out;
    }

    // The job's attempts in /status.json, as "copy writer result reason" texts.
    std::vector<std::string> attempts(int number)
    {
        nlohmann::json doc =
            nlohmann::json::parse(webGet(daemon_->port(), "/status.json").body, nullptr, false);
        std::vector<std::string> out;
        if (!doc.is_object())
            return {"<no status.json>"};
        for (const nlohmann::json& job : doc["jobs"]) {
            if (job["number"] != number)
                continue;
            for (const nlohmann::json& a : job["attempts"])
                out.push_back(std::to_string(a["copy"].get<int>()) + " " +
                    std::to_string(a["writer"].get<int>()) + " " + a["result"].get<std::string>() +
                    (a["reason"].is_null() ? "" : " " + a["reason"].get<std::string>()));
        }
        return out;
    }
    int copiesWritten(int number)
    {
        nlohmann::json doc =
            nlohmann::json::parse(webGet(daemon_->port(), "/status.json").body, nullptr, false);
        if (doc.is_object())
            for (const nlohmann::json& job : doc["jobs"])
                if (job["number"] == number)
                    return job["copiesWritten"].get<int>();
        return -1;
    }
    std::string journal(int number)
    {
        return DaemonHarness::readFile(daemon_->path("jobs/" + std::to_string(number) + ".job"));
    }

    std::unique_ptr<DaemonHarness> daemon_;
    int images_ = 0;
};

TEST_F(CopyRetries, ACopyThatFailsOnOneWriterIsWrittenOnTheOther)
{
    // Three failures in a row would pause the first writer: that is writer health's.
    startDaemon({{"writerFailuresToPause", "0"}});
    struct Case {
        const char* fault;
        std::vector<std::string> options;
        const char* reason;
    } cases[] = {
        {"write-error", {}, "write error"},
        {"verify-mismatch", {"setVerify"}, "1 verify errors"},
        {"crash", {}, "unknown cdrecord error"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        fault(First, c.fault);
        size_t secondBefore = writtenDiscs(Second).size();
        size_t recordsBefore = sessionStatuses().size();
        std::vector<std::string> lines;
        std::string name = "again" + std::to_string(n++);
        EXPECT_EQ("OK cdrecord success", burn(name, c.options, &lines));
        EXPECT_EQ((std::vector<std::string>{std::string("HINT copy 1 failed on writer 2: ") +
                      c.reason + "; writing it again"}),
            matching(lines, "HINT copy "));
        std::vector<std::string> discs = writtenDiscs(Second);
        ASSERT_EQ(secondBefore + 1, discs.size());
        EXPECT_EQ("content of " + name + "\n",
            fileOn(discs.back(), "/AGAIN" + std::to_string(n - 1) + ".TXT;1"));
        std::vector<std::string> statuses = sessionStatuses();
        std::string failed = c.reason;
        std::replace(failed.begin(), failed.end(), ' ', '_');
        EXPECT_EQ((std::vector<std::string>{failed, "OK"}),
            std::vector<std::string>(statuses.begin() + recordsBefore, statuses.end()));
        int job = jobNumber(lines);
        ASSERT_GT(job, 0);
        EXPECT_EQ((std::vector<std::string>{std::string("1 2 failed ") + c.reason, "1 3 written"}),
            attempts(job));
        EXPECT_EQ(1, copiesWritten(job));
        std::string page = webGet(daemon_->port(), "/status.html").body;
        EXPECT_NE(std::string::npos,
            page.find(std::string("1: Writer 2 failed (") + c.reason + ")<br>1: Writer 3 written"))
            << page;
        std::string file = journal(job);
        EXPECT_NE(
            std::string::npos, file.find(std::string("\nattempt 1 2 failed ") + c.reason + "\n"))
            << file;
        EXPECT_NE(std::string::npos, file.find("\nattempt 1 3 written\n")) << file;
        EXPECT_NE(std::string::npos, file.find("\nwritten 1\nfailed 0\n")) << file;
        fault(First, "none");
    }
    EXPECT_EQ("", busyWriters(daemon_->port()));
}

TEST_F(CopyRetries, WithoutRetriesTheCopyFailsAsBefore)
{
    startDaemon({{"copyRetries", "0"}});
    fault(First, "write-error");
    std::vector<std::string> lines;
    EXPECT_EQ("ERR write error", burn("once", {}, &lines));
    EXPECT_TRUE(matching(lines, "HINT copy ").empty());
    EXPECT_TRUE(writtenDiscs(Second).empty());
    EXPECT_EQ((std::vector<std::string>{"write_error"}), sessionStatuses());
    int job = jobNumber(lines);
    EXPECT_EQ((std::vector<std::string>{"1 2 failed write error"}), attempts(job));
    EXPECT_NE(std::string::npos, journal(job).find("\nwritten 0\nfailed 1\n")) << journal(job);
}

// A failure of the project would be the same on every writer.
TEST_F(CopyRetries, AnImageTooBigIsNotWrittenAgain)
{
    startDaemon();
    fault(First, "may-not-fit");
    std::vector<std::string> lines;
    EXPECT_EQ("ERR may not fit", burn("big", {}, &lines));
    EXPECT_TRUE(matching(lines, "HINT copy ").empty());
    EXPECT_TRUE(writtenDiscs(Second).empty()) << "the other writer was never asked";
    EXPECT_EQ((std::vector<std::string>{"may_not_fit"}), sessionStatuses());
    EXPECT_EQ((std::vector<std::string>{"1 2 failed may not fit"}), attempts(jobNumber(lines)));
}

// Every writer fails the copy: it goes back and forth, never to the writer that failed it
// last, and the job fails once the retries are used up.
TEST_F(CopyRetries, WhenEveryWriterFailsTheJobFailsAfterTheRetries)
{
    startDaemon({{"copyRetries", "2"}});
    fault(First, "write-error");
    fault(Second, "write-error");
    std::vector<std::string> lines;
    EXPECT_EQ("ERR write error", burn("bad", {}, &lines));
    EXPECT_EQ((std::vector<std::string>{
                  "HINT copy 1 failed on writer 2: write error; writing it again",
                  "HINT copy 1 failed on writer 3: write error; writing it again",
              }),
        matching(lines, "HINT copy "));
    EXPECT_EQ((std::vector<std::string>{
                  "1 2 failed write error", "1 3 failed write error", "1 2 failed write error"}),
        attempts(jobNumber(lines)));
    EXPECT_EQ(3u, sessionStatuses().size());
    EXPECT_EQ("", busyWriters(daemon_->port()));
}

// Two copies on two writers: a copy on the faulty writer is written again on the other,
// whichever worker thread ran it, and the client hears of it. (The faulty writer may
// take the second copy too before the other worker claims its writer: each of its
// failures is then one more try on the good writer.)
TEST_F(CopyRetries, ACopyOfAParallelJobIsWrittenAgainBesideTheOther)
{
    startDaemon();
    fault(First, "write-error");
    std::vector<std::string> lines;
    EXPECT_EQ("OK cdrecord success", burn("two", {"setCopies 2"}, &lines));
    std::vector<std::string> told = matching(lines, "HINT copy ");
    ASSERT_FALSE(told.empty()) << ::testing::PrintToString(lines);
    ASSERT_LE(told.size(), 2u) << ::testing::PrintToString(lines);
    for (const std::string& line : told)
        EXPECT_TRUE(line == "HINT copy 1 failed on writer 2: write error; writing it again" ||
            line == "HINT copy 2 failed on writer 2: write error; writing it again")
            << line;
    std::vector<std::string> discs = writtenDiscs(Second);
    ASSERT_EQ(2u, discs.size());
    for (const std::string& disc : discs)
        EXPECT_EQ("content of two\n", fileOn(disc, "/TWO.TXT;1")) << disc;
    int job = jobNumber(lines);
    std::vector<std::string> tried = attempts(job);
    auto endsWith = [&](const std::string& end) {
        return (size_t)std::count_if(tried.begin(), tried.end(), [&](const std::string& a) {
            return a.size() >= end.size() && a.compare(a.size() - end.size(), end.size(), end) == 0;
        });
    };
    EXPECT_EQ(told.size() + 2, tried.size()) << ::testing::PrintToString(tried);
    EXPECT_EQ(told.size(), endsWith(" 2 failed write error")) << ::testing::PrintToString(tried);
    EXPECT_EQ(2u, endsWith(" 3 written")) << ::testing::PrintToString(tried);
    EXPECT_EQ(2, copiesWritten(job));
    EXPECT_EQ("", busyWriters(daemon_->port()));
}

} // namespace
