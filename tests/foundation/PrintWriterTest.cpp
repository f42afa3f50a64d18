// Tests of PrintWriter: writing through the duplicate, time-outs, failures and release.
#include "foundation/PrintWriter.h"

#include "LogCapture.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Reads until read() reports end of file or an error. On a pipe, end of file comes only after
// every write end is closed, so a descriptor left open makes this block.
std::string drain(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

} // namespace

TEST(PrintWriterTest, PrintsTextsThroughADuplicate)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    PrintWriter* w = new PrintWriter(fds[1]);
    // From here the writer's duplicate is the only write end, so the text can arrive through
    // nothing else. The delete below must close it, or drain would never return.
    close(fds[1]);
    w->print("plain ");
    w->print(String("str\xE4ng "));
    StringBuffer b;
    b.append("buffer");
    w->print(b);
    // Offset 2 and length 4 pick "tail" out of "xxtailxx".
    w->write("xxtailxx", 2, 4);
    delete w;
    EXPECT_EQ(drain(fds[0]), "plain str\xE4ng buffertail");
    close(fds[0]);
}

TEST(PrintWriterTest, DupFailureThrows)
{
    try {
        PrintWriter w(-1);
        ADD_FAILURE() << "no exception";
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        EXPECT_EQ(
            std::string(e->message.cText()), "PrintWriter::PrintWriter: dup 9 Bad file descriptor");
    }
}

TEST(PrintWriterTest, FullDescriptorTimesOut)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // O_NONBLOCK belongs to the open file description, which a duplicate shares, so the flag set
    // here also holds for the writer's descriptor.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::string block(65536, 'z');
    // Fills the pipe until a write is refused. Nobody reads it, so no room can appear while the
    // writer waits.
    while (write(fds[1], block.data(), block.size()) > 0) {
    }
    PrintWriter w(fds[1], 1);
    try {
        w.print("more");
        ADD_FAILURE() << "no time-out";
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        EXPECT_STREQ(e->message.cText(), "timeout");
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(PrintWriterTest, InterruptedWaitsKeepTheTimeLimit)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::string block(65536, 'z');
    while (write(fds[1], block.data(), block.size()) > 0) {
    }
    struct sigaction quiet = {}, saved;
    // An empty handler, not SIG_IGN: an ignored signal would not interrupt the wait. Without
    // SA_RESTART in the flags, interrupted calls are not restarted by the system.
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    sigaction(SIGUSR2, &quiet, &saved);
    // A signal every 200 ms for at most 20 seconds interrupts the wait of a 1-second
    // limit: a wait that started the limit afresh after each would last all 20.
    std::atomic<bool> done{false};
    pthread_t writer = pthread_self();
    std::thread interrupter([&] {
        for (int i = 0; i < 100 && !done; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (!done) {
                pthread_kill(writer, SIGUSR2);
            }
        }
    });
    auto start = std::chrono::steady_clock::now();
    PrintWriter w(fds[1], 1);
    std::string message;
    try {
        w.print("more");
    } catch (Exception* e) {
        message = e->message.cText();
        delete e;
    }
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start)
                      .count();
    done = true;
    // The join must come before the old action is restored: a late SIGUSR2 under its default
    // action would end the process.
    interrupter.join();
    sigaction(SIGUSR2, &saved, nullptr);
    EXPECT_EQ(message, "timeout");
    EXPECT_LT(millis, 10000) << "the interrupted waits started the limit afresh";
    close(fds[0]);
    close(fds[1]);
}

TEST(PrintWriterTest, WriteFailureEndsTheWriteAndIsReportedByDebug)
{
    LogCapture log(3, false, "PrintWriter::write");
    // With SIGPIPE ignored, writing to a pipe without a reader fails with EPIPE, the 32 in the log
    // line, instead of ending the process.
    void (*old)(int) = signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    PrintWriter w(fds[1]);
    w.print("lost");
    close(fds[1]);
    signal(SIGPIPE, old);
    EXPECT_TRUE(log.contains(" L3 PrintWriter::write write: errno = 32 <Broken pipe>\n"))
        << log.read();
}

TEST(PrintWriterTest, ReleaseHandsTheDescriptorOver)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    PrintWriter* w = new PrintWriter(fds[1]);
    close(fds[1]);
    // The descriptor now belongs to the test, which writes to it and closes it. If release left
    // another copy open, drain would wait forever.
    int fd = w->release();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "still open", 10), 10);
    close(fd);
    EXPECT_EQ(drain(fds[0]), "still open");
    close(fds[0]);
}
