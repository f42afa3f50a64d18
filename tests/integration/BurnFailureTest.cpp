// Jobs that go wrong against the running daemon in simulation mode: tools that hang,
// clients that leave, cancel or send junk at each step of a job, and burnSession asked
// for what cannot be written. Each must leave the writer free for the next job, no tool
// running and one usage record for each copy that reached the writing step.
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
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
        EXPECT_EQ("OK file stored",
            c.ask("putFile " + name + " " + std::to_string(bytes.size()) + " 644 1000000000",
                nullptr, 20000, bytes));
    }

    std::string burnSmallProject(const std::string& name,
        const std::vector<std::string>& optionLines = {}, std::vector<std::string>* lines = nullptr)
    {
        std::unique_ptr<TestClient> c = client(name);
        putFile(*c, name + ".txt", "content of " + name + "\n");
        for (const std::string& option : optionLines)
            EXPECT_EQ("OK ", c->ask(option)) << option;
        return c->ask("burnSession", lines, 120000);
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
    std::string realMkisofs = access((bin + "/mkisofs-dummy").c_str(), X_OK) == 0
        ? bin + "/mkisofs-dummy"
        : "/usr/bin/mkisofs";
    writeScript(h.path("tools/mkisofs"),
        "case \" $* \" in *\" -version \"*) ;; *) [ -e " + control +
            "/mkisofs ] && exec sleep 1000;; esac\nexec " + realMkisofs + " \"$@\"\n");
    writeScript(h.path("tools/cdrecord-hang"),
        "case \" $* \" in *\" -data \"*)\n"
        "  [ -e " +
            control +
            "/writing ] && exec sleep 1000\n"
            "  if [ -e " +
            control +
            "/fixating ]; then\n"
            "    case \" $* \" in *\" - \"*) cat >/dev/null;; esac\n"
            "    echo Fixating...; exec sleep 1000\n"
            "  fi;;\n"
            "esac\nexec " +
            bin + "/cdrecord-dummy \"$@\"\n");
    writeScript(h.path("tools/verify-hang"),
        "[ -e " + control + "/verifying ] && exec sleep 1000\nexec " + bin +
            "/Pyxverify-dummy \"$@\"\n");
    std::string config = h.path("etc/config");
    DaemonHarness::writeFile(config,
        DaemonHarness::readFile(config) + "cdrecordSimulationPath " +
            h.path("tools/cdrecord-hang") + "\nverifySimulationPath " +
            h.path("tools/verify-hang") + "\n");
}

// A tool that hangs at one step, with the image made on the fly or first.
struct HangCase {
    const char* onTheFly; // imageOnTheFly
    const char* step; // the control file that makes the tool of that step hang
    const char* hint; // the last hint before the hang
    const char* reply;
};

void PrintTo(const HangCase& c, std::ostream* out)
{
    *out << c.step << ", imageOnTheFly " << c.onTheFly;
}

std::string hangCaseName(const ::testing::TestParamInfo<HangCase>& info)
{
    return std::string(info.param.step) + "_onTheFly_" + info.param.onTheFly;
}

const HangCase HangCases[] = {
    {"on", "mkisofs", "making image", "ERR mkisofs timeout"},
    {"on", "writing", "cdrecord started", "ERR cdrecord timeout"},
    {"on", "fixating", "fixating", "ERR cdrecord timeout"},
    {"on", "verifying", "verifying", "ERR verify timeout"},
    {"off", "mkisofs", "making image", "ERR mkisofs timeout"},
    {"off", "writing", "cdrecord started", "ERR cdrecord timeout"},
    {"off", "fixating", "fixating", "ERR cdrecord timeout"},
    {"off", "verifying", "verifying", "ERR verify timeout"},
};

// Each row a test of its own with a daemon of its own, so the rows run side by side.
class HangingTool : public BurnFailure, public ::testing::WithParamInterface<HangCase> { };

TEST_P(HangingTool, IsStoppedAndTheWriterTakesTheNextJob)
{
    const HangCase& c = GetParam();
    DaemonHarness::Options o;
    o.items = {{"imageOnTheFly", c.onTheFly}};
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
    std::string flag = control + "/" + c.step;
    DaemonHarness::writeFile(flag, "");
    std::vector<std::string> lines;
    EXPECT_EQ(c.reply, burnSmallProject("hang", {"setVerify"}, &lines));
    // The hang is in the step named, not in an earlier one.
    bool reached = false;
    for (const std::string& line : lines)
        reached = reached || line == std::string("HINT ") + c.hint;
    EXPECT_TRUE(reached) << c.hint;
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
    EXPECT_EQ("OK cdrecord success", burnSmallProject("next", {"setVerify"}));
    EXPECT_EQ(before + 1, sessions().size());
}

INSTANTIATE_TEST_SUITE_P(EachStep, HangingTool, ::testing::ValuesIn(HangCases), hangCaseName);

// The drive column TRAY of writer 1 in "Pyxsim show".
std::string trayOfWriter(const std::string& show)
{
    size_t at = show.find("\n1 ");
    if (at == std::string::npos)
        return std::string();
    std::string line = show.substr(at + 1, show.find('\n', at + 1) - at - 1);
    for (const char* tray : {" closed ", " open "})
        if (line.find(tray) != std::string::npos)
            return std::string(tray).substr(1, std::string(tray).size() - 2);
    return line;
}

// A client acts at one step of a job: it leaves, cancels or sends junk.
enum class StepAction { Leave, Cancel, Junk };

struct StepCase {
    const char* step;
    const char* hint; // the hint after which the client acts
    StepAction action;
    const char* reply; // the job's reply when the client stays
    int records; // usage records the job writes
};

const char* actionName(StepAction action)
{
    return action == StepAction::Leave ? "leave" : action == StepAction::Cancel ? "cancel" : "junk";
}

// "queued_leave" and the like: the name of the row's own test.
std::string stepCaseName(const ::testing::TestParamInfo<StepCase>& info)
{
    std::string name = std::string(info.param.step) + "_" + actionName(info.param.action);
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
}

void PrintTo(const StepCase& c, std::ostream* out)
{
    *out << c.step << ", " << actionName(c.action);
}

const StepCase StepCases[] = {
    {"queued", "HINT rank", StepAction::Leave, nullptr, 0},
    {"queued", "HINT rank", StepAction::Cancel, "ERR waiting for writer cancelled", 0},
    {"queued", "HINT rank", StepAction::Junk, "ERR waiting for writer cancelled", 0},
    {"reserved", "HINT writer reserved", StepAction::Leave, nullptr, 0},
    {"reserved", "HINT writer reserved", StepAction::Cancel, "ERR reservation cancelled", 0},
    {"reserved", "HINT writer reserved", StepAction::Junk, "ERR reservation cancelled", 0},
    {"making image", "HINT making image", StepAction::Leave, nullptr, 1},
    {"making image", "HINT making image", StepAction::Cancel, "OK cdrecord success", 1},
    {"making image", "HINT making image", StepAction::Junk, "OK cdrecord success", 1},
    {"writing", "HINT Track 01:", StepAction::Leave, nullptr, 1},
    {"writing", "HINT Track 01:", StepAction::Cancel, "OK cdrecord success", 1},
    {"writing", "HINT Track 01:", StepAction::Junk, "OK cdrecord success", 1},
    {"fixating", "HINT fixating", StepAction::Leave, nullptr, 1},
    {"fixating", "HINT fixating", StepAction::Cancel, "OK cdrecord success", 1},
    {"fixating", "HINT fixating", StepAction::Junk, "OK cdrecord success", 1},
    {"verifying", "HINT verifying", StepAction::Leave, nullptr, 1},
    {"verifying", "HINT verifying", StepAction::Cancel, "OK cdrecord success", 1},
    {"verifying", "HINT verifying", StepAction::Junk, "OK cdrecord success", 1},
};

// Each row is a test of its own with a daemon of its own, so the rows run side by side.
class BurnFailureAtStep : public BurnFailure, public ::testing::WithParamInterface<StepCase> { };

TEST_P(BurnFailureAtStep, ClientThatLeavesCancelsOrSendsJunkLeavesNothing)
{
    const StepCase& c = GetParam();
    DaemonHarness::Options o;
    // Slow enough for a client to act inside each step: writing and fixating take a
    // moment, and mkisofs waits a second before it starts.
    o.env["PYXSIM_SPEEDUP"] = "20";
    o.beforeStart = [](DaemonHarness& h) {
        std::string bin = DaemonHarness::binDir();
        std::string mkisofs = access((bin + "/mkisofs-dummy").c_str(), X_OK) == 0
            ? bin + "/mkisofs-dummy"
            : "/usr/bin/mkisofs";
        writeScript(h.path("tools/mkisofs"),
            "case \" $* \" in *\" -version \"*) ;; *) sleep 1;; esac\nexec " + mkisofs +
                " \"$@\"\n");
    };
    startDaemon(o);
    // Printable: a control character ends the session after its ERR.
    const std::string junk = "gibberish %s%n %d W 99 setAcceptKey";
    const std::string file(4 << 20, 'x');
    const bool waiting = std::string(c.step) == "queued" || std::string(c.step) == "reserved";
    size_t before = sessions().size();
    // The writer is held by a job that waits for a medium, or waits itself.
    std::unique_ptr<TestClient> holder;
    if (waiting) {
        // A blank in the open tray and no autoloader: the reservation waits for a medium
        // that only comes when the test gives it. A new writer's autoloader has fed no
        // blank yet, so the test puts one in itself.
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"autoload", "1", "off"}, "").status);
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"insert", "1", "CD-R"}, "").status);
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"eject", "1"}, "").status);
    }
    if (std::string(c.step) == "queued") {
        holder = client("holder");
        putFile(*holder, "h.txt", "holder\n");
        ASSERT_TRUE(holder->sendLine("burnSession"));
        std::string line;
        while (holder->readLine(line, 20000) && line != "HINT writer reserved") {
        }
        ASSERT_EQ("HINT writer reserved", line);
    }
    std::unique_ptr<TestClient> c1 = client("step");
    putFile(*c1, "big.dat", file);
    EXPECT_EQ("OK ", c1->ask("setVerify"));
    ASSERT_TRUE(c1->sendLine("burnSession"));
    std::string line;
    while (c1->readLine(line, 30000) && line.compare(0, std::strlen(c.hint), c.hint) != 0) {
    }
    ASSERT_EQ(0, line.compare(0, std::strlen(c.hint), c.hint)) << line;
    if (c.action == StepAction::Leave) {
        c1->close();
    } else {
        ASSERT_TRUE(c1->sendLine(c.action == StepAction::Cancel ? "cancel" : junk));
    }
    // A line sent while the job waits (the cancel, the junk) ends the wait.
    const bool repliedInTheWait = waiting && c.action != StepAction::Leave && !holder;
    if (waiting) {
        // The line or the leaving reaches the job while it waits; the medium comes
        // only then, for the holder and the next job.
        if (!holder) {
            std::vector<std::string> lines;
            if (c.action != StepAction::Leave) {
                ASSERT_TRUE(c1->readReply(lines, 30000));
                EXPECT_EQ(c.reply, lines.back());
            } else {
                ASSERT_TRUE(daemon_->waitForOutput("reservation cancelled", 30000));
            }
            // The reservation loads the tray it had opened, finds the blank still in it
            // and ejects it, as after every job with ejectOnDone; nothing is written.
            std::string show = writerState();
            EXPECT_EQ("open", trayOfWriter(show)) << show;
            EXPECT_NE(std::string::npos, show.find("CD-R 359849 blocks, blank")) << show;
        }
        if (holder && c.action == StepAction::Leave) {
            ASSERT_TRUE(daemon_->waitForOutput("waiting for writer cancelled", 30000));
        }
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"autoload", "1", "CD-R"}, "").status);
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"insert", "1", "CD-R"}, "").status);
    }
    if (holder) {
        std::vector<std::string> lines;
        ASSERT_TRUE(holder->readReply(lines, 60000));
        EXPECT_EQ("OK cdrecord success", lines.back());
        before++;
    }
    if (c.action != StepAction::Leave && !repliedInTheWait) {
        std::vector<std::string> lines;
        ASSERT_TRUE(c1->readReply(lines, 60000));
        EXPECT_EQ(c.reply, lines.back());
    }
    if (c.action == StepAction::Junk) {
        std::vector<std::string> lines;
        ASSERT_TRUE(c1->readReply(lines, 20000));
        EXPECT_EQ(0u, lines.back().find("ERR "))
            << "the junk is answered after the job: " << lines.back();
    }
    if (c.action != StepAction::Leave) {
        EXPECT_EQ("OK ", c1->ask("noop"));
    }
    // The next job gets the writer at once: no id of the last one is left queued.
    EXPECT_EQ("OK cdrecord success", burnSmallProject("after"));
    EXPECT_EQ("", children()) << "no tool left running";
    std::vector<std::string> records = sessions();
    EXPECT_EQ(before + c.records + 1, records.size()) << "one record per copy that was written";
}

INSTANTIATE_TEST_SUITE_P(EachStep, BurnFailureAtStep, ::testing::ValuesIn(StepCases), stepCaseName);

TEST_F(BurnFailure, BurnSessionThatCannotBeWrittenGetsAClearErrorAndLeavesNothing)
{
    DaemonHarness::Options o;
    o.env["PYXSIM_SPEEDUP"] = "0";
    startDaemon(o);
    struct Case {
        const char* what;
        bool project; // a project is opened first
        std::vector<std::string> lines; // sent after the project, each answered as given
        std::vector<std::string> replies;
        const char* reply; // of burnSession
    } cases[] = {
        {"no open project", false, {}, {}, "ERR no open session"},
        {"empty project", true, {}, {}, "ERR empty session"},
        {"copies 0", true, {"setCopies 0"}, {"ERR missing or invalid argument"},
            "ERR empty session"},
        {"huge copies", true, {"setCopies 4294967297"}, {"ERR missing or invalid argument"},
            "ERR empty session"},
        {"negative copies", true, {"setCopies -3"}, {"ERR missing or invalid argument"},
            "ERR empty session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TestClient> cl = client(c.project ? std::string("bad") : std::string());
        for (size_t i = 0; i < c.lines.size(); i++)
            EXPECT_EQ(c.replies[i], cl->ask(c.lines[i]));
        EXPECT_EQ(c.reply, cl->ask("burnSession", nullptr, 30000));
        EXPECT_EQ("OK ", cl->ask("noop"));
    }
    // A medium that no writer offers: the job is not queued for ever.
    {
        std::unique_ptr<TestClient> cl = client("dvd");
        putFile(*cl, "d.txt", "dvd\n");
        std::string medium = cl->ask("setMedium DVD-R");
        if (medium == "OK ") {
            std::string reply = cl->ask("burnSession", nullptr, 30000);
            EXPECT_EQ(0u, reply.find("ERR ")) << reply;
            EXPECT_LT(4u, reply.size()) << "a reason is given";
        } else {
            EXPECT_EQ(0u, medium.find("ERR ")) << medium;
        }
    }
    // A second burnSession sent while the first runs is read after it: the project has
    // been written and closed by then.
    {
        std::unique_ptr<TestClient> cl = client("twice");
        putFile(*cl, "t.txt", "twice\n");
        ASSERT_TRUE(cl->sendLine("burnSession"));
        std::string line;
        while (cl->readLine(line, 20000) && line != "HINT writer reserved") {
        }
        ASSERT_TRUE(cl->sendLine("burnSession"));
        std::vector<std::string> lines;
        ASSERT_TRUE(cl->readReply(lines, 60000));
        EXPECT_EQ("OK cdrecord success", lines.back());
        lines.clear();
        ASSERT_TRUE(cl->readReply(lines, 20000));
        EXPECT_EQ("ERR no open session", lines.back());
    }
    EXPECT_EQ(1u, sessions().size()) << "only the copy written is recorded";
    EXPECT_EQ("OK cdrecord success", burnSmallProject("good"));
    EXPECT_EQ("", children()) << "no tool left running";
}

} // namespace
