// Jobs that go wrong against the running daemon in simulation mode: tools that hang,
// clients that leave, cancel or send junk at each step of a job, and burnSession asked
// for what cannot be written. Each must leave the writer free for the next job, no tool
// running and one usage record for each copy that reached the writing step.
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void writeScript(const std::string& path, const std::string& text)
{
    unlink(path.c_str());
    DaemonHarness::writeFile(path, "#!/bin/sh\n" + text);
    chmod(path.c_str(), 0755);
}

class BurnFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTool("mkisofs"))
            GTEST_SKIP() << "needs mkisofs (genisoimage)";
    }

    // A daemon with a reader and one CD writer; o's drives and mkisofs are set here.
    void startDaemon(DaemonHarness::Options o)
    {
        o.drives = {"reader", "cd-writer"};
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    // A client with protocol level 3 and, unless name is empty, an open project.
    std::unique_ptr<TestClient> client(const std::string& name)
    {
        std::unique_ptr<TestClient> c(new TestClient(daemon_->port()));
        std::vector<std::string> greeting;
        EXPECT_TRUE(c->openProtocol(greeting));
        EXPECT_EQ("OK ", c->ask("setProtocol 3"));
        if (!name.empty()) {
            EXPECT_EQ("OK ", c->ask("newSession " + name));
        }
        return c;
    }

    void putFile(TestClient& c, const std::string& name, const std::string& bytes)
    {
        EXPECT_EQ("OK file stored", c.ask("putFile " + name + " " + std::to_string(bytes.size()) + " 644 1000000000",
                                          nullptr, 20000, bytes));
    }

    std::string burnSmallProject(const std::string& name, const std::vector<std::string>& optionLines = {})
    {
        std::unique_ptr<TestClient> c = client(name);
        putFile(*c, name + ".txt", "content of " + name + "\n");
        for (const std::string& option : optionLines)
            EXPECT_EQ("OK ", c->ask(option)) << option;
        return c->ask("burnSession", nullptr, 120000);
    }

    std::vector<std::string> sessions()
    {
        std::vector<std::string> lines;
        std::string text = DaemonHarness::readFile(daemon_->path("log/sessions"));
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    // The tools the daemon has running now (the ps of this look left out).
    std::string children()
    {
        return shell("ps --ppid " + std::to_string(daemon_->pid()) + " -o comm= | grep -v '^ps$'");
    }

    // The lines of the writer's entry in "Pyxsim show".
    std::string writerState() { return daemon_->runProgram("Pyxsim", {"show"}, "").out; }

    std::unique_ptr<DaemonHarness> daemon_;
};

// Wrappers that hang (exec sleep, so that stopping the tool stops the hang) while the
// file named after the step is in the control folder, and are the simulator's tools
// otherwise.
void installHangingTools(DaemonHarness& h, const std::string& control)
{
    std::string bin = DaemonHarness::binDir();
    std::string realMkisofs = access((bin + "/mkisofs-dummy").c_str(), X_OK) == 0 ? bin + "/mkisofs-dummy"
                                                                                   : "/usr/bin/mkisofs";
    writeScript(h.path("tools/mkisofs"), "case \" $* \" in *\" -version \"*) ;; *) [ -e " + control +
                                             "/mkisofs ] && exec sleep 1000;; esac\nexec " + realMkisofs +
                                             " \"$@\"\n");
    writeScript(h.path("tools/cdrecord-hang"),
                "case \" $* \" in *\" -data \"*)\n"
                "  [ -e " + control + "/writing ] && exec sleep 1000\n"
                "  if [ -e " + control + "/fixating ]; then cat >/dev/null; echo Fixating...; exec sleep 1000; fi;;\n"
                "esac\nexec " + bin + "/cdrecord-dummy \"$@\"\n");
    writeScript(h.path("tools/verify-hang"),
                "[ -e " + control + "/verifying ] && exec sleep 1000\nexec " + bin + "/Pyxverify-dummy \"$@\"\n");
    std::string config = h.path("etc/config");
    DaemonHarness::writeFile(config, DaemonHarness::readFile(config) + "cdrecordSimulationPath " +
                                         h.path("tools/cdrecord-hang") + "\nverifySimulationPath " +
                                         h.path("tools/verify-hang") + "\n");
}

TEST_F(BurnFailure, HangingToolIsStoppedAndTheWriterTakesTheNextJob)
{
    for (const char* onTheFly : {"on", "off"}) {
        SCOPED_TRACE(std::string("imageOnTheFly ") + onTheFly);
        DaemonHarness::Options o;
        o.items = {{"imageOnTheFly", onTheFly}};
        o.env["PYXSIM_SPEEDUP"] = "0";
        // Every silence limit of the tools cut to 2 seconds (or ticks while fixating).
        o.env["PYX_TOOL_SILENCE"] = "2";
        std::string control;
        o.beforeStart = [&control](DaemonHarness& h) {
            control = h.path("hang");
            mkdir(control.c_str(), 0755);
            installHangingTools(h, control);
        };
        startDaemon(o);
        struct Case {
            const char* step;
            const char* reply;
        } cases[] = {
            {"mkisofs", "ERR mkisofs timeout"},
            {"writing", "ERR cdrecord timeout"},
            {"fixating", "ERR cdrecord timeout"},
            {"verifying", "ERR verify timeout"},
        };
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.step);
            std::string flag = control + "/" + c.step;
            DaemonHarness::writeFile(flag, "");
            EXPECT_EQ(c.reply, burnSmallProject("hang" + std::to_string(n++), {"setVerify"}));
            unlink(flag.c_str());
            std::vector<std::string> records = sessions();
            ASSERT_FALSE(records.empty());
            std::string status = std::string(c.reply).substr(4);
            for (char& ch : status)
                if (ch == ' ')
                    ch = '_';
            EXPECT_EQ(status, records.back().substr(records.back().rfind(' ') + 1)) << records.back();
            EXPECT_EQ("", children()) << "no tool left running";
            size_t before = records.size();
            EXPECT_EQ("OK cdrecord success", burnSmallProject("next" + std::to_string(n), {"setVerify"}));
            EXPECT_EQ(before + 1, sessions().size());
        }
        daemon_.reset();
    }
}

}  // namespace
