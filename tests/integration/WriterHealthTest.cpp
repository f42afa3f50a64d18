// Writer health against the running daemon in simulation: a writer that fails copies
// in a row pauses itself, the administrator pauses and resumes writers through the
// status page's forms, and a job for which every writer is paused waits for one.
// Checked from outside: /status.json, the status page, the log, the fake mail
// program's log and the drives of the simulator.
#include "DaemonHarness.h"
#include "support/PollUntil.h"
#include "WebClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char* const AdminPassword = "s3cret-admin";
const char* const AdminAddress = "admin@example.org";

class WriterHealth : public ::testing::Test {
protected:
    // Two CD writers (simulator drives 0 and 1, the server's writers 1 and 2) with
    // autoloaders, the shipped pages, the administrator password, error mails to
    // AdminAddress through a mail program that logs what it is given.
    void start(
        const std::map<std::string, std::string>& items = {}, const std::string& autoload = "CD-R")
    {
        if (!haveTool("mkisofs"))
            GTEST_SKIP() << "needs mkisofs (genisoimage)";
        DaemonHarness::Options o;
        o.drives = {"cd-writer", "cd-writer"};
        o.items = items;
        o.items["eMailOnError"] = AdminAddress;
        o.autoloadMedium = autoload;
        o.env["PYXSIM_SPEEDUP"] = "0";
        o.beforeStart = [](DaemonHarness& h) {
            copyShippedPages(h.path("http"));
            DaemonHarness::writeFile(h.path("etc/password"), AdminPassword);
            chmod(h.path("etc/password").c_str(), 0600);
            std::string mail = h.path("tools/mail");
            DaemonHarness::writeFile(mail,
                "#!/bin/sh\n{ printf 'mail'; printf ' <%s>' \"$@\"; echo; cat; echo; } >> " +
                    h.path("mail.log") + "\n");
            chmod(mail.c_str(), 0755);
            h.options().env["PYX_MAIL"] = mail;
        };
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    void sim(const std::vector<std::string>& args)
    {
        DaemonHarness::Result r = daemon_->runProgram("Pyxsim", args, "");
        ASSERT_EQ(0, r.status) << r.err;
    }

    std::string burn(const std::string& name, std::vector<std::string>* lines = nullptr)
    {
        std::unique_ptr<TestClient> c =
            oneFileProject(daemon_->port(), name, {}, "content of " + name + "\n");
        return c->ask("burnSession", lines, 60000);
    }

    nlohmann::json status()
    {
        WebAnswer a = webGet(daemon_->port(), "/status.json");
        EXPECT_EQ(200, a.status);
        return nlohmann::json::parse(a.body, nullptr, false);
    }
    nlohmann::json writer(int number) { return status()["writers"][number - 1]; }

    // A POST of the writer form to path with the password given.
    WebAnswer post(const std::string& path, const std::string& password)
    {
        std::string body = "password=" + password;
        return webRequest(daemon_->port(),
            "POST " + path + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // The note the status page shows after a form that changed nothing, or "".
    static std::string note(const WebAnswer& a)
    {
        std::smatch m;
        return std::regex_search(
                   a.body, m, std::regex("<p class=\"notice\" id=\"writerNote\">([^<]*)</p>"))
            ? m[1].str()
            : "";
    }

    std::string mailLog() { return DaemonHarness::readFile(daemon_->path("mail.log")); }
    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

TEST_F(WriterHealth, FailuresInARowPauseTheWriterUntilTheAdministratorResumesIt)
{
    // Each failed copy ends its job: nothing is written again on writer 2.
    start({{"copyRetries", "0"}});
    sim({"fault", "0", "write-error"});
    // A written copy starts the count afresh.
    EXPECT_EQ("ERR write error", burn("one"));
    EXPECT_EQ(1, writer(1)["failuresInARow"]);
    EXPECT_EQ("ERR write error", burn("two"));
    EXPECT_EQ(2, writer(1)["failuresInARow"]);
    sim({"fault", "0", "none"});
    EXPECT_EQ("OK cdrecord success", burn("good"));
    EXPECT_EQ(0, writer(1)["failuresInARow"]);
    EXPECT_TRUE(writer(1)["pausedSince"].is_null());

    sim({"fault", "0", "write-error"});
    for (const char* name : {"three", "four", "five"})
        EXPECT_EQ("ERR write error", burn(name)) << name;
    nlohmann::json w = writer(1);
    EXPECT_EQ("paused", w["state"]) << w.dump();
    EXPECT_EQ("write error", w["pauseReason"]);
    EXPECT_EQ(3, w["failuresInARow"]);
    EXPECT_TRUE(std::regex_match(w["pausedSince"].get<std::string>(),
        std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]Z")))
        << w["pausedSince"];
    EXPECT_TRUE(writer(2)["pauseReason"].is_null());
    EXPECT_TRUE(daemon_->waitForOutput(" L1 writer 1 (", 5000));
    EXPECT_NE(std::string::npos,
        daemon_->output().find(") paused after 3 failed copies in a row: write error"))
        << daemon_->output();
    ASSERT_TRUE(
        pollUntil([&] { return mailLog().find("CD-Writer-Paused") != std::string::npos; }, 10000))
        << mailLog();
    EXPECT_EQ(1u, count(mailLog(), "mail <-s> <CD-Writer-Paused> <admin@example.org>"))
        << mailLog();
    // Its tray is open (the TRAY column of drive 0, before AUTOLOAD and FAULT).
    std::string drives = daemon_->runProgram("Pyxsim", {"show"}, "").out;
    EXPECT_TRUE(std::regex_search(drives, std::regex("\n0 [^\n]* open +\\S+ +write-error ")))
        << drives;

    // The queues pass it by: the next job is written on writer 2.
    EXPECT_EQ("OK cdrecord success", burn("six"));
    nlohmann::json jobs = status()["jobs"];
    ASSERT_FALSE(jobs.empty());
    EXPECT_EQ(2, jobs.back()["writer"]) << jobs.dump();
    EXPECT_EQ("paused", writer(1)["state"]);

    // A restart keeps it paused.
    daemon_->stop();
    ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    w = writer(1);
    EXPECT_EQ("paused", w["state"]) << w.dump();
    EXPECT_EQ("write error", w["pauseReason"]);

    // A wrong password changes nothing and is answered as the configuration pages do.
    WebAnswer wrong = post("/writers/1/resume", "not-the-password");
    EXPECT_EQ(200, wrong.status);
    EXPECT_EQ("Invalid password", note(wrong));
    EXPECT_EQ("paused", writer(1)["state"]);

    WebAnswer right = post("/writers/1/resume", AdminPassword);
    EXPECT_EQ(303, right.status) << right.raw;
    EXPECT_NE(std::string::npos, right.header.find("Location: /status.html\r\n")) << right.header;
    w = writer(1);
    EXPECT_EQ("free", w["state"]);
    EXPECT_EQ(0, w["failuresInARow"]);
    EXPECT_TRUE(w["pauseReason"].is_null());

    WebAnswer again = post("/writers/1/resume", AdminPassword);
    EXPECT_EQ(200, again.status);
    EXPECT_EQ("writer 1 is not paused", note(again));
    EXPECT_EQ(1u, count(mailLog(), "CD-Writer-Paused")) << "one mail for one pause";
}

TEST_F(WriterHealth, AProjectFailureDoesNotCountAgainstTheWriter)
{
    start({{"writerFailuresToPause", "1"}});
    sim({"fault", "0", "may-not-fit"});
    EXPECT_EQ("ERR may not fit", burn("big"));
    nlohmann::json w = writer(1);
    EXPECT_EQ(0, w["failuresInARow"]) << w.dump();
    EXPECT_EQ("free", w["state"]);
}

TEST_F(WriterHealth, WithEveryWriterPausedAJobWaitsUntilOneIsResumed)
{
    start();
    EXPECT_EQ(303, post("/writers/1/pause", AdminPassword).status);
    WebAnswer twice = post("/writers/1/pause", AdminPassword);
    EXPECT_EQ(200, twice.status);
    EXPECT_EQ("writer 1 is already paused", note(twice));
    EXPECT_EQ(303, post("/writers/2/pause", AdminPassword).status);
    EXPECT_EQ("paused by the administrator", writer(2)["pauseReason"]);
    for (const char* path : {"/writers/3/pause", "/writers/0/resume", "/writers/1/stop",
             "/writers/01/resume", "/writers//pause"})
        EXPECT_EQ(404, post(path, AdminPassword).status) << path;

    std::unique_ptr<TestClient> c =
        oneFileProject(daemon_->port(), "waiting", {}, "content of waiting\n");
    ASSERT_TRUE(c->sendLine("burnSession"));
    std::string line;
    bool hinted = false;
    while (!hinted && c->readLine(line, 20000))
        hinted = line == "HINT all writers for CD-R are paused";
    ASSERT_TRUE(hinted) << line;
    EXPECT_EQ("queued", status()["jobs"].back()["state"]);

    EXPECT_EQ(303, post("/writers/2/resume", AdminPassword).status);
    std::vector<std::string> lines;
    EXPECT_TRUE(c->readReply(lines, 60000));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("OK cdrecord success", lines.back());
    EXPECT_EQ(2, status()["jobs"].back()["writer"]);
    EXPECT_EQ("paused", writer(1)["state"]);
}

// Reads lines of c until one is line; false when none came in time.
bool readUntil(TestClient& c, const std::string& line)
{
    std::string got;
    while (c.readLine(got, 20000))
        if (got == line)
            return true;
    return false;
}

TEST_F(WriterHealth, AWriterPausedForMaintenanceFinishesItsJobAndThenTakesNone)
{
    // No autoloader: each job holds its writer until the test puts a disc in.
    start({{"waitForCD", "2"}}, "");
    std::unique_ptr<TestClient> first =
        oneFileProject(daemon_->port(), "held", {}, "content of held\n");
    ASSERT_TRUE(first->sendLine("burnSession"));
    ASSERT_TRUE(readUntil(*first, "HINT writer reserved"));
    EXPECT_EQ(1, status()["jobs"].back()["writer"]);

    EXPECT_EQ(303, post("/writers/1/pause", AdminPassword).status);
    nlohmann::json w = writer(1);
    EXPECT_EQ("reserved", w["state"]) << "the job it holds goes on: " << w.dump();
    EXPECT_EQ("paused by the administrator", w["pauseReason"]);
    EXPECT_FALSE(w["pausedSince"].is_null());
    sim({"insert", "0", "CD-R"});
    std::vector<std::string> lines;
    ASSERT_TRUE(first->readReply(lines, 60000));
    EXPECT_EQ("OK cdrecord success", lines.back());
    EXPECT_EQ("paused", writer(1)["state"]);

    std::unique_ptr<TestClient> second =
        oneFileProject(daemon_->port(), "next", {}, "content of next\n");
    ASSERT_TRUE(second->sendLine("burnSession"));
    ASSERT_TRUE(readUntil(*second, "HINT writer reserved"));
    // The unfinished jobs come first.
    EXPECT_EQ(2, status()["jobs"][0]["writer"]) << status()["jobs"].dump();
    sim({"insert", "1", "CD-R"});
    lines.clear();
    ASSERT_TRUE(second->readReply(lines, 60000));
    EXPECT_EQ("OK cdrecord success", lines.back());
}

} // namespace
