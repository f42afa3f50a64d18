// What a client sees while its job waits for a writer: the rank hint and, once a
// second, one numbered status line per writer; the writer prefix of numbered lines;
// and a client that hangs up while its reservation waits for a medium.
#include "service/ServerPro.h"

#include "SessionHarness.h"
#include "foundation/Clock.h"
#include "foundation/SystemHelpers.h"
#include "foundation/Exception.h"
#include "config/Config.h"
#include "jobs/JobContext.h"
#include "jobs/JobSettings.h"
#include "jobs/Worker.h"
#include "jobs/WriterClaim.h"
#include "queues/WriterQueues.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The lines the client end of fd receives, one at a time.
class LineReaderEnd {
public:
    explicit LineReaderEnd(int fd) : fd_(fd) { }
    // Serves lines out of buffered_ first and reads the socket only when no full line is left, so
    // one read may feed several calls. With "a", "b" and an unfinished "c" buffered it returns
    // "a", then "b", and keeps "c" until its line feed comes. At end of stream, or on a read
    // error, such a rest is dropped and the marker is returned, which ends the callers' loops.
    std::string next()
    {
        for (;;) {
            size_t end = buffered_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            char bytes[512];
            ssize_t n = read(fd_, bytes, sizeof bytes);
            if (n <= 0)
                return "<eof>";
            buffered_.append(bytes, (size_t)n);
        }
    }

private:
    int fd_;
    std::string buffered_;
};

// The writer job of the test: only the reservation before a copy.
class ReserveOnly : public WriterShare {
public:
    void runWriterJob(JobContext& context, int) override { WriterClaim::reserveWriter(context); }
};

// One static object serves each call, so the reference given to WorkerTeam outlives the job.
WriterShare* reserveOnly()
{
    static ReserveOnly share;
    return &share;
}

TEST(WriterStatusLines, AWaitingClientGetsOneLinePerWriterEachSecond)
{
    SessionHarness::configure("showUsers on\n");
    WriterEntry entries[2];
    entries[0].typeName = "SIM 0";
    entries[1].typeName = "SIM 1";
    for (WriterEntry& e : entries)
        e.maxSpeed[WriterEntry::CD_R] = 8;
    WriterTable::instance().publish(entries, 2, false, 8);
    WriterQueues::buildWriterQueues();
    WriterQueues& queues = *WriterQueues::current();
    for (int i = 0; i < 2; i++)
        WriterStatus::slot(i).state = WriterStatus::Free;
    // Another connection's job holds writer 1 for 90 seconds more, a third writer 2.
    int other = 0;
    // Slots count from 0, the status lines from 1. The 90 seconds leave slack: the text expected
    // below stops at "00:01:", which fits while 90 down to 60 seconds remain.
    WriterStatus::slot(0).reserve(
        &other, 1, String("bob"), String("10.0.0.1"), (int)Clock::current().now() + 90);
    WriterStatus::slot(1).state = WriterStatus::Writing;
    WriterStatus::slot(1).percent = 42;
    // Job 100 stands ahead of job 301, so the client is told rank 1 first.
    queues.addToWriters(100, String(""), 0);
    queues.addToWriters(301, String(""), 0);

    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    std::vector<std::string> lines;
    std::thread client([&] {
        LineReaderEnd in(fds[1]);
        int statusLines = 0;
        for (std::string line = in.next(); line != "<eof>"; line = in.next()) {
            lines.push_back(line);
            // Two writers make two lines a round, so the fourth ends round two. The writer is
            // freed before job 100 leaves the queue, so that job 301 finds it free on moving to
            // the front.
            if (line.compare(0, 4, "199 ") == 0 && ++statusLines == 4) {
                // Two rounds seen: the other job ends and frees its writer.
                WriterStatus::slot(0).state = WriterStatus::Free;
                queues.remove(100);
            }
        }
    });
    {
        ServerPro session(fds[0], "", 0);
        session.setProtocol(5);
        // Waits until the client thread has freed writer 1, so that thread must already be
        // running. The result is the slot index, 0 here, which shows up as "W0" in the numbered
        // line.
        int held = WriterClaim::acquireWriter(session, 301);
        EXPECT_EQ(0, held);
        WriterStatus::slot(1).state = WriterStatus::Free;
        // The job holds writer 1 now: numbered lines name it.
        session.sendNumbered(held, 901, "DVD+R\nmore", 10);
        // Ends the client's stream while fds[0] is still open; otherwise next() would go on
        // waiting and join() would not return. After join() the vector can be read without a lock.
        shutdown(fds[0], SHUT_WR);
        client.join();
    }
    close(fds[0]);
    close(fds[1]);
    queues.remove(301);
    WriterStatus::slot(0).state = WriterStatus::Free;
    WriterStatus::slot(0).ownerPid = 0;
    WriterQueues::destroyCurrent();
    WriterTable::instance().clear();

    std::vector<std::string> wanted;
    for (const std::string& line : lines)
        if (line.compare(0, 4, "OK ") != 0 && line.compare(0, 5, "INFO ") != 0)
            wanted.push_back(line);
    // One rank hint, two rounds of two status lines and the 901 line make six. Stopping here keeps
    // the indexing below in range: round 0 reads entries 1 and 2, round 1 entries 3 and 4.
    ASSERT_GE(wanted.size(), 6u);
    EXPECT_EQ("HINT rank 1", wanted[0]);
    for (int round = 0; round < 2; round++) {
        const std::string& first = wanted[1 + 2 * round];
        EXPECT_EQ(0u, first.find("199 1 SIM 0 reserved by bob@10.0.0.1 00:01:")) << first;
        EXPECT_EQ("199 2 SIM 1 writing 42%", wanted[2 + 2 * round]);
    }
    EXPECT_EQ("901 W0 DVD+R", wanted.back());
}

TEST(WriterStatusLines, AClientThatHangsUpWhileItsReservationWaitsLeavesNothingBehind)
{
    SessionHarness::configure(std::string("simulation on\nwaitForCD 10\ncdrecordSimulationPath ") +
        SIM_BINDIR + "/cdrecord-dummy\n");
    std::string room = SessionHarness::dir() + "/sim";
    mkdir(room.c_str(), 0755);
    setenv("PYXSIM_DIR", room.c_str(), 1);
    // The drive gets no disc, so the reservation finds no medium and has to wait.
    ASSERT_EQ(0, system(SIM_BINDIR "/Pyxsim add cd-writer >/dev/null"));
    WriterEntry entry;
    entry.devArg = "0,0,0";
    entry.typeName = "SIM 0";
    entry.maxSpeed[WriterEntry::CD_R] = 8;
    WriterTable::instance().publish(&entry, 1, false, 8);
    WriterQueues::buildWriterQueues();
    WriterStatus::slot(0).state = WriterStatus::Free;

    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    std::thread client([&] {
        LineReaderEnd in(fds[1]);
        // Hangs up only after the hint, which shows that the reservation exists; the job is then
        // waiting for its medium.
        for (std::string line = in.next(); line != "<eof>"; line = in.next())
            if (line == "HINT writer reserved")
                break;
        close(fds[1]); // hangs up
    });
    std::string message;
    {
        ServerPro session(fds[0], "", 0);
        JobSettings settings = JobSettings::read(Config::instance());
        WorkerTeam job(session, settings, *reserveOnly(), String("CD-R"), 0, 1);
        message = thrown([&] { job.runShare(300); });
        client.join();
    }
    close(fds[0]);
    EXPECT_EQ("reservation cancelled", message);
    // The slot, the queue entry of job 300 and the tray are checked in turn, as each is restored
    // separately.
    EXPECT_EQ(WriterStatus::Free, WriterStatus::slot(0).state.load());
    EXPECT_EQ(Queue::Absent, WriterQueues::current()->getRank(300));
    FILE* show = popen(SIM_BINDIR "/Pyxsim show", "r");
    std::string text;
    char buffer[512];
    while (show && fgets(buffer, sizeof buffer, show))
        text += buffer;
    if (show)
        pclose(show);
    EXPECT_NE(std::string::npos, text.find(" closed ")) << "the tray is loaded again\n" << text;
    WriterQueues::destroyCurrent();
    WriterTable::instance().clear();
    unsetenv("PYXSIM_DIR");
}

} // namespace
