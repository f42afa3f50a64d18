// The process runner against a child program that behaves well or badly on purpose.
#include "tools/Process.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "tools/RunningChildren.h"
#include "tools/ToolSettings.h"

#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef CHILD_PROGRAM
#error CHILD_PROGRAM must name the test child program
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Taken on the steady clock, so a change of the wall clock during a test cannot upset the time
// bounds.
double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Gives back a Process not yet started, which the caller owns, so a test can still set input,
// deadline or stop descriptor. addArg takes a format; passing each text through "%s" keeps a "%"
// in it literal.
Process* child(std::initializer_list<const char*> args)
{
    Process* p = new Process(CHILD_PROGRAM);
    for (const char* a : args)
        p->addArg("%s", a);
    return p;
}

// Reads until readLine gives null at the end of output. The length comes from lineLength because a
// line may hold NUL bytes, as the "junk" mode's do. A timeout leaves as the thrown Exception*, and
// the lines read so far are lost.
std::vector<std::string> allLines(Process& p, int timeout = 10)
{
    std::vector<std::string> lines;
    while (const char* line = p.readLine(timeout))
        lines.push_back(std::string(line, p.lineLength()));
    return lines;
}

// True when pid has been reaped, not merely killed. A child that is still a zombie makes waitpid
// return its pid, so the answer is false, and that call reaps it. ECHILD shows that it is no
// longer our child, ESRCH that no such process is left. Each errno is read before the next call
// can overwrite it.
bool processGone(pid_t pid)
{
    int status;
    return waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD && kill(pid, 0) < 0 &&
        errno == ESRCH;
}

// mkdtemp fills in the X's of the array itself, so the template must be writable; the string
// returned is a copy of it. The caller removes the directory.
std::string tempDir()
{
    char templ[] = "/tmp/pyx-process-XXXXXX";
    return mkdtemp(templ);
}

TEST(Process, AcceptsAtMost254Arguments)
{
    Process p("/bin/true");
    for (int i = 0; i < 254; i++)
        p.addArg("a%d", i);
    // The count takes in the program name: 254 arguments and "/bin/true" make 255.
    EXPECT_EQ(255, p.getArgCount());
    EXPECT_EQ("Process::addArg: to many args", thrown([&] { p.addArg("one more"); }));
    String* tmp = &(String::EMPTY + "freed");
    EXPECT_EQ("Process::addArg: to many args", thrown([&] { p.addArg(*tmp); }));
    // The two refused arguments leave the process usable: it still starts with the 254 it has.
    EXPECT_EQ(0, p.run());
}

// The child prints from argv[2] on, one argument per line, so the mode word "args" does not show
// up and four lines are expected. An argument with a space must stay whole, and an empty one must
// still arrive as an argument.
TEST(Process, PassesArgumentsAndCutsLongOnes)
{
    std::unique_ptr<Process> p(child({"args", "two words", ""}));
    p->addArg(String::EMPTY + "from " + 42);
    p->addArg("%s", std::string(2000, 'z').c_str());
    p->start();
    std::vector<std::string> lines = allLines(*p);
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("two words", lines[0]);
    EXPECT_EQ("", lines[1]);
    EXPECT_EQ("from 42", lines[2]);
    // A formatted argument is cut to 1023 characters, here from 2000, and is not refused.
    EXPECT_EQ(std::string(1023, 'z'), lines[3]);
    EXPECT_EQ(0, p->getResult());
}

// The result has three ranges: the exit status itself, 1000 plus the signal number for a killed
// child (signal 11 gives 1011), and 128 or 129 when the program or its directory could not be
// entered. A child's own exit status may fall on 128 or 129 as well.
TEST(Process, ReportsExitCodesSignalsAndStartFailures)
{
    struct Case {
        const char* name;
        std::vector<const char*> args;
        const char* program;
        const char* dir;
        int result;
    } cases[] = {
        {"exit 0", {"exit", "0"}, CHILD_PROGRAM, nullptr, 0},
        {"exit 3", {"exit", "3"}, CHILD_PROGRAM, nullptr, 3},
        {"exit 255", {"exit", "255"}, CHILD_PROGRAM, nullptr, 255},
        {"killed", {"signal", "9"}, CHILD_PROGRAM, nullptr, 1009},
        {"segfault", {"signal", "11"}, CHILD_PROGRAM, nullptr, 1011},
        {"missing program", {}, "/nonexistent/tool", nullptr, 128},
        {"not executable", {}, "/etc/hostname", nullptr, 128},
        {"not in PATH", {}, "pyx-no-such-tool", nullptr, 128},
        {"missing directory", {"cwd"}, CHILD_PROGRAM, "/nonexistent/dir", 129},
    };
    for (const Case& c : cases) {
        Process p(c.program);
        for (const char* a : c.args)
            p.addArg("%s", a);
        p.start(c.dir, false);
        // For results from 128 to 999 the first read must already find the end: a failed start
        // puts no message into the output. "exit 255" falls in this range too and prints nothing
        // either. For the other cases no read is made here.
        EXPECT_EQ(nullptr, c.result >= 128 && c.result < 1000 ? p.readLine(5) : nullptr) << c.name;
        while (p.readLine(5)) {
        }
        EXPECT_EQ(c.result, p.getResult()) << c.name;
        // A child can be waited for just once, so the second call has to answer from the stored
        // result.
        EXPECT_EQ(c.result, p.getResult()) << c.name << " (second call)";
    }
}

TEST(Process, SearchesPathForBareNames)
{
    Process p("echo");
    p.addArg("found");
    p.start();
    EXPECT_STREQ("found", p.readLine(5));
    EXPECT_EQ(0, p.getResult());
}

TEST(Process, RunsInTheWorkingDirectory)
{
    std::unique_ptr<Process> p(child({"cwd"}));
    p->start("/tmp", false);
    EXPECT_STREQ("/tmp", p->readLine(5));
    EXPECT_EQ(0, p->getResult());
}

TEST(Process, KeepsStandardErrorApartOnRequest)
{
    std::unique_ptr<Process> merged(child({"stderr", "err"}));
    EXPECT_EQ(0, merged->run());

    std::unique_ptr<Process> apart(child({"stderr", "err"}));
    // With true as the second argument the streams part: readLine then delivers standard error,
    // and standard output has to be fetched with readOutput.
    apart->start(nullptr, true);
    EXPECT_STREQ("err", apart->readLine(5));
    EXPECT_EQ(nullptr, apart->readLine(5));
    std::string out;
    char buf[64];
    // readOutput gives 0 at the end of output and a negative number when nothing is there yet. The
    // count of tries keeps a missing end from hanging the test.
    for (int tries = 0; tries < 500; tries++) {
        int n = apart->readOutput(buf, sizeof buf);
        if (n == 0)
            break;
        if (n > 0)
            out.append(buf, n);
        else
            apart->waitIO(100);
    }
    EXPECT_EQ("out\n", out);
    EXPECT_EQ(0, apart->getResult());
}

TEST(Process, ReadLineTimesOutOnASilentChild)
{
    std::unique_ptr<Process> p(child({"sleep", "30"}));
    p->start();
    // Fetched while the child runs, since the Process is gone by the time processGone needs the
    // pid.
    pid_t pid = p->getPid();
    Clock::time_point t = Clock::now();
    EXPECT_EQ("timeout", thrown([&] { p->readLine(1); }));
    // The limit ended it, not the child's 30 seconds (with room for a loaded machine).
    EXPECT_GE(secondsSince(t), 0.9);
    EXPECT_LT(secondsSince(t), 20);
    p.reset(); // kills and reaps the sleeping child
    EXPECT_TRUE(processGone(pid));
}

// A read limit would not help here, as the next line is always at hand. The reads have no limit of
// their own (0), so the deadline for the whole run must be checked even while input keeps coming.
TEST(Process, DeadlineStopsAFloodingChild)
{
    std::unique_ptr<Process> p(child({"flood"}));
    p->setDeadline(1);
    p->start();
    pid_t pid = p->getPid();
    Clock::time_point t = Clock::now();
    int lines = 0;
    std::string m = thrown([&] {
        while (p->readLine(0))
            lines++;
    });
    EXPECT_EQ("timeout", m);
    // Lines must have been delivered up to the deadline, not held back until it.
    EXPECT_GT(lines, 100);
    // The flood never ends by itself: the deadline ended it.
    EXPECT_LT(secondsSince(t), 20);
    p.reset();
    EXPECT_TRUE(processGone(pid));
}

// Both output streams are closed at once, so the read ends long before the child does and
// getResult is left to wait. The deadline must hold there too: it kills with SIGKILL, hence 1000 +
// 9.
TEST(Process, DeadlineBoundsTheWaitForAChildThatClosedItsOutput)
{
    std::unique_ptr<Process> p(child({"silent-exit", "30"}));
    p->setDeadline(1);
    p->start();
    Clock::time_point t = Clock::now();
    EXPECT_EQ(nullptr, p->readLine(0));
    EXPECT_EQ(1009, p->getResult());
    // The deadline ended it, not the child's 30 seconds.
    EXPECT_LT(secondsSince(t), 20);
}

// A line longer than the reader's buffer comes in pieces of 4096 bytes. The junk has no line end
// or backspace, so 10000 bytes give 4096 + 4096 + 1808, three pieces.
TEST(Process, ReadsBinaryJunkAndLongLines)
{
    std::unique_ptr<Process> junk(child({"junk", "10000"}));
    junk->start();
    std::vector<std::string> lines = allLines(*junk);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(4096u, lines[0].size());
    EXPECT_EQ(10000u, lines[0].size() + lines[1].size() + lines[2].size());
    EXPECT_EQ(0, junk->getResult());

    std::unique_ptr<Process> longLine(child({"long", "100000"}));
    longLine->start();
    size_t total = 0;
    // 100000 bytes come as 24 pieces of 4096 and a last one of 1696. The sum shows that none is
    // lost or doubled at the seams; the newline is not counted.
    for (const std::string& l : allLines(*longLine))
        total += l.size();
    EXPECT_EQ(100000u, total);
    EXPECT_EQ(0, longLine->getResult());
}

TEST(Process, FeedsInputFromADescriptorOrThroughWriteInput)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // Six bytes fit into the pipe, so the write cannot block although nobody reads yet. Closing
    // the write end afterwards is what lets cat see the end of its input.
    ASSERT_EQ(6, write(fds[1], "piped\n", 6));
    close(fds[1]);
    std::unique_ptr<Process> p(child({"cat"}));
    p->setInput(fds[0]);
    close(fds[0]); // the process keeps its own copy
    p->start();
    EXPECT_STREQ("piped", p->readLine(5));
    EXPECT_EQ(nullptr, p->readLine(5));
    EXPECT_EQ(0, p->getResult());

    // A megabyte through cat in both directions without blocking either pipe.
    std::unique_ptr<Process> cat(child({"cat"}));
    // Writing and reading must take turns: a pipe holds far less than a megabyte, so if all the
    // input were sent first, cat would block on its full output and stop reading.
    cat->start(nullptr, true);
    std::string data(1 << 20, 'd');
    // Puts a varying letter at every 997th byte ('a' at 0, 'j' at 997), so that a lost, repeated
    // or shifted block shows in the comparison, which a text of equal bytes would hide.
    for (size_t i = 0; i < data.size(); i += 997)
        data[i] = (char)('a' + i % 26);
    size_t sent = 0;
    std::string got;
    char buf[8192];
    Clock::time_point t = Clock::now();
    while (secondsSince(t) < 20) {
        int ready = cat->waitIO(1000);
        if (ready & Process::ReadyInput && sent < data.size()) {
            // May take just a part of what is offered; sent moves on by the number taken, and the
            // rest is offered in the next round.
            int n = cat->writeInput(data.data() + sent, (int)(data.size() - sent));
            ASSERT_GE(n, 0);
            sent += n;
            // Without this cat would wait for more input for ever, and readOutput would never
            // report the end.
            if (sent == data.size())
                cat->closeInput();
        }
        if (ready & Process::ReadyOutput) {
            int n = cat->readOutput(buf, sizeof buf);
            if (n == 0)
                break;
            if (n > 0)
                got.append(buf, n);
        }
    }
    EXPECT_EQ(data.size(), got.size());
    // Compared as a bool, so a mismatch does not print both megabytes.
    EXPECT_TRUE(data == got);
    EXPECT_EQ(0, cat->getResult());
}

TEST(Process, WriteToAChildThatIsGoneFailsWithoutSigpipe)
{
    std::unique_ptr<Process> p(child({"exit", "0"}));
    p->start(nullptr, true);
    // Waiting for the result first makes sure that the child's end of the input pipe is closed.
    // The write then meets a broken pipe, whose SIGPIPE would by default end the whole test
    // program.
    EXPECT_EQ(0, p->getResult());
    std::string data(100000, 'x');
    EXPECT_EQ(-1, p->writeInput(data.data(), (int)data.size()));
}

TEST(Process, ChildGetsOnlyItsStandardStreams)
{
    // Descriptors without close-on-exec, like an accepted connection of the server.
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    std::unique_ptr<Process> p(child({"fds"}));
    p->start(nullptr, true);
    std::vector<std::string> lines;
    char buf[4096];
    int n;
    std::string out;
    while ((n = p->readOutput(buf, sizeof buf)) != 0)
        if (n > 0)
            out.append(buf, n);
        else
            p->waitIO(1000);
    // The child prints the count of descriptors above 2 and then one line for each, so a leaked
    // one would be named in the failure message.
    EXPECT_EQ("0\n", out);
    EXPECT_EQ(0, p->getResult());
    close(sock);
    close(fds[0]);
    close(fds[1]);
}

TEST(Process, ChildStartsWithDefaultSignals)
{
    // A blocked signal and an ignored one both survive exec, so the child would inherit them from
    // this thread unless the start resets them.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    struct sigaction ignore = {}, oldAction;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &oldAction);
    std::unique_ptr<Process> p(child({"signals"}));
    p->start();
    std::vector<std::string> lines = allLines(*p);
    EXPECT_EQ(0, p->getResult());
    // Put back before the ASSERTs, which leave the function on failure and would carry the changed
    // signals into later tests.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    sigaction(SIGUSR2, &oldAction, nullptr);
    ASSERT_EQ(2u, lines.size());
    // Signals 32 and 33 are the C library's own (thread cancellation, set*id); its
    // posix_spawn leaves them ignored, and programs never see them.
    const unsigned long long libcSignals = 0x180000000ULL;
    ASSERT_EQ(0u, lines[0].find("SigBlk:\t"));
    ASSERT_EQ(0u, lines[1].find("SigIgn:\t"));
    // "SigBlk:" and its tab are 8 characters; the hexadecimal mask starts after them.
    EXPECT_EQ(0u, strtoull(lines[0].c_str() + 8, nullptr, 16) & ~libcSignals) << lines[0];
    EXPECT_EQ(0u, strtoull(lines[1].c_str() + 8, nullptr, 16) & ~libcSignals) << lines[1];
}

TEST(Process, DestructorKillsAndReapsARunningChild)
{
    Process* p = child({"sleep", "60"});
    p->start();
    pid_t pid = p->getPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, kill(pid, 0));
    delete p;
    EXPECT_TRUE(processGone(pid));
}

// Every child leads a group of its own, so that signals meant for the server never
// reach it, and is counted while it runs, so that a stop can end it (spawned, and
// forked in the trace mode).
TEST(Process, AChildLeadsItsOwnGroupAndIsCountedWhileItRuns)
{
    TempDir box("pyx-group");
    ASSERT_TRUE(box.ok());
    for (const char* trace : {"", "Process::start"}) {
        SCOPED_TRACE(*trace ? "forked" : "spawned");
        ToolSettings::configure(trace, box.path("trace").c_str(), "");
        // Later counts are compared with this one, so the test does not depend on the count being
        // zero at its start.
        int before = RunningChildren::count();
        std::unique_ptr<Process> p(child({"sleep", "60"}));
        p->start();
        pid_t pid = p->getPid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(pid, getpgid(pid));
        EXPECT_NE(getpgrp(), getpgid(pid));
        EXPECT_EQ(before + 1, RunningChildren::count());
        EXPECT_EQ(before + 1, RunningChildren::killAll());
        EXPECT_EQ(1009, p->getResult());
        EXPECT_EQ(before, RunningChildren::count()) << "collected, no longer counted";
    }
    // The settings outlive the test; left as they are, later tests would run in the trace mode
    // with a directory that is gone.
    ToolSettings::configure("", "", "");
}

TEST(Process, TerminateSendsSigterm)
{
    std::unique_ptr<Process> p(child({"sleep", "60"}));
    p->start();
    // terminate also waits and gives the result: 1000 + 15 for SIGTERM.
    EXPECT_EQ(1015, p->terminate());
}

TEST(Process, TerminateKillsAChildThatIgnoresSigterm)
{
    std::unique_ptr<Process> p(child({"ignore-term", "60"}));
    p->start();
    // The child prints "ready" after it has set SIGTERM to be ignored. Without this wait the
    // signal could arrive earlier and end it with 1015.
    ASSERT_STREQ("ready", p->readLine(10));
    time_t start = time(nullptr);
    EXPECT_EQ(1009, p->terminate());
    // Killed, not waited for through the child's 60 seconds.
    EXPECT_LE(time(nullptr) - start, 30);
}

// A stop descriptor that becomes readable (a cancel from elsewhere) ends the read of a
// silent child at once, whatever time limit the read had: the child is stopped and
// reaped, and the message given is thrown. A watch given up (a fixation) stops nothing.
TEST(Process, StopOnEndsTheReadAndTheChildOnceItsDescriptorIsReadable)
{
    const struct {
        const char* name;
        int timeoutSeconds;
        bool watched;
    } cases[] = {
        {"read without a time limit", 0, true},
        {"read with a long time limit", 600, true},
        {"watch given up", 1, false},
    };
    for (const auto& c : cases) {
        int stop = eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(stop, 0);
        std::unique_ptr<Process> p(child({"sleep", "60"}));
        p->stopOn(stop, "stopped by request");
        p->start();
        pid_t pid = p->getPid();
        // Given up before the descriptor becomes readable, so the write below must have no effect
        // on this child.
        if (!c.watched)
            p->stopOn(-1, nullptr);
        // An eventfd becomes readable once its counter is above zero, and takes writes of 8 bytes.
        uint64_t one = 1;
        ASSERT_EQ((ssize_t)sizeof one, write(stop, &one, sizeof one));
        if (c.watched) {
            EXPECT_EQ("stopped by request", thrown([&] { p->readLine(c.timeoutSeconds); }))
                << c.name;
            EXPECT_FALSE(p->isRunning()) << c.name;
            EXPECT_EQ(Process::SignalBase + SIGTERM, p->getResult()) << c.name;
            EXPECT_TRUE(processGone(pid)) << c.name;
        } else {
            EXPECT_EQ("timeout", thrown([&] { p->readLine(c.timeoutSeconds); })) << c.name;
            // A plain timeout leaves the child alone, unlike a stop; the reset below ends it.
            EXPECT_TRUE(p->isRunning()) << c.name;
        }
        p.reset();
        close(stop);
    }
}

TEST(Process, CancelSignalsAChildItMaySignal)
{
    std::unique_ptr<Process> p(child({"sleep", "60"}));
    p->start();
    String* name = Process::cancelFileName(p->getPid());
    // A file left by an earlier process with the same pid would make the check below fail.
    unlink(name->cText());
    p->cancel();
    EXPECT_EQ(1015, p->getResult());
    struct stat st;
    EXPECT_NE(0, stat(name->cText(), &st));
    delete name;
}

// In a forked helper: starts a child as root with the given arguments, reports its pid,
// gives up root for good and then calls then(p) with the Process it may no longer
// signal. Returns the child's pid once the helper has ended (0 when it failed).
pid_t runAfterDroppingRoot(
    std::initializer_list<const char*> args, const struct passwd* user, void (*then)(Process*))
{
    int report[2];
    if (pipe(report) != 0)
        return 0;
    // Root is given up for good, so it happens in a helper; the test program keeps its rights for
    // the checks and the cleanup.
    pid_t helper = fork();
    if (helper == 0) {
        Process* p = child(args);
        p->start();
        pid_t pid = p->getPid();
        if (write(report[1], &pid, sizeof pid) != sizeof pid)
            _exit(3);
        // Sets the real, effective and saved ids. The child was started before and stays root's,
        // so the helper's signals to it are refused from here on.
        if (setresuid(user->pw_uid, user->pw_uid, user->pw_uid) != 0)
            _exit(4);
        then(p);
        // _exit runs no exit handlers or static destructors, which belong to the test program this
        // process was copied from.
        _exit(0);
    }
    pid_t pid = 0;
    if (read(report[0], &pid, sizeof pid) != (ssize_t)sizeof pid)
        pid = 0;
    int status = 0;
    // Waits for the helper's end, so the effects of then(p) are complete when the caller looks.
    waitpid(helper, &status, 0);
    close(report[0]);
    close(report[1]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? pid : 0;
}

TEST(Process, CancelWritesTheCancelFileForAChildOfOtherRights)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child with other rights";
    struct passwd* nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    // The helper leaves p alone afterwards: it may not kill the child.
    pid_t pid = runAfterDroppingRoot({"sleep", "60"}, nobody, [](Process* p) { p->cancel(); });
    ASSERT_GT(pid, 0);
    String* name = Process::cancelFileName(pid);
    struct stat st;
    EXPECT_EQ(0, stat(name->cText(), &st)) << name->cText();
    unlink(name->cText());
    delete name;
    // The child sleeps on after the helper's end; this process is still root and may kill it.
    kill(pid, SIGKILL);
}

TEST(Process, DestroyingAProcessStopsAHelperOfOtherRightsThroughTheCancelFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child with other rights";
    struct passwd* nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    // May not kill the child: the destructor asks through the cancel file and reaps it.
    pid_t pid = runAfterDroppingRoot({"watch-cancel"}, nobody, [](Process* p) { delete p; });
    ASSERT_GT(pid, 0);
    EXPECT_NE(0, kill(pid, 0)) << "the child is gone";
    String* name = Process::cancelFileName(pid);
    struct stat st;
    EXPECT_NE(0, stat(name->cText(), &st)) << "the cancel file was removed after the child ended";
    // Does something only when the check above has failed, so that no file stays behind in /tmp.
    unlink(name->cText());
    delete name;
}

TEST(Process, KeepsAnOutputCopyOnlyAboveLevel9)
{
    std::string dir = tempDir();
    for (int level : {9, 10}) {
        Log::instance().configure(level, "", false, dir.c_str());
        // The directories "copy10/sub" do not exist yet, so making the copy has to create them.
        std::string path = dir + "/copy" + std::to_string(level) + "/sub/out.txt";
        // The backslashes reach the child as text, and its print mode turns each "\n" into a
        // newline.
        std::unique_ptr<Process> p(child({"print", "one\\ntwo\\n"}));
        p->setOutputCopy(path.c_str());
        EXPECT_EQ(0, p->run());
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        if (level == 9)
            EXPECT_FALSE(in.is_open());
        else
            EXPECT_EQ("one\ntwo\n", content.str());
    }
    Log::instance().configure(0, "", false, "");
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(0, system(cmd.c_str()));
}

// The trace file is named after the child's pid and holds one number per step reached. A good
// start ends at 4, as the program then takes over; 5 follows when it cannot be run, and a
// directory that cannot be entered ends the trace at 3.
TEST(Process, TraceModeWritesTheChildsSteps)
{
    TempDir box("pyx-trace");
    ASSERT_TRUE(box.ok());
    std::string dir = box.path("trace");
    ToolSettings::configure("Process::start", dir.c_str(), "");
    struct Case {
        const char* program;
        const char* dir;
        const char* trace;
        int result;
    } cases[] = {
        {CHILD_PROGRAM, nullptr, "1\n2\n3\n4\n", 0},
        {"/nonexistent/tool", nullptr, "1\n2\n3\n4\n5\n", 128},
        {CHILD_PROGRAM, "/nonexistent/dir", "1\n2\n3\n", 129},
    };
    for (const Case& c : cases) {
        Process p(c.program);
        p.addArg("exit");
        p.addArg("0");
        p.start(c.dir, false);
        pid_t pid = p.getPid();
        while (p.readLine(5)) {
        }
        // Waits for the child's end, so the trace is complete before it is read.
        EXPECT_EQ(c.result, p.getResult()) << c.program;
        std::ifstream in(dir + "/childs/" + std::to_string(pid));
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_EQ(c.trace, content.str()) << c.program;
    }
    ToolSettings::configure("", "", "");
}

} // namespace
