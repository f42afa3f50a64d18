// The protocol session end to end over a socketpair: greeting, admission, the command
// loop, the reply rules, the dispatcher and the session and option commands.
#include "SessionHarness.h"
#include "ServerTestAccess.h"

#include "accounts/Accounts.h"
#include "config/Config.h"
#include "config/ConfigErrorRecord.h"
#include "config/RandomSource.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "service/SessionWriters.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <thread>

namespace {

// Talks to a protocol session from the client's end of a socketpair and checks the replies, the
// session's state and the files it leaves. In most tests a SessionClient speaks to a session that
// runs on a thread of its own; the JobTimeTest group instead builds a session on the test's thread
// and calls the job-time operations directly. The fixture writes the configuration and publishes
// two writers before a client connects, and derived fixtures vary the configuration through
// extraConfig(). The error record, writer table, writer slots, clock and random source are shared
// by the whole process, so whatever a test changes there has to be put back.
const char* const BaseConfig = "maxCopies 10\n"
                               "overburnSupport off\n";

// Frees the String that passwordHash hands over and returns its text. Expected accounts lines are
// built with it, which works because the same password gives the same hash each time.
std::string hashOf(const char* password)
{
    std::unique_ptr<String> h(Accounts::passwordHash(password));
    return h->cText();
}

// Two writers: one CD-R and DVD-RW, one DVD+RW; CD-R speeds 16 and 8.
void publishWriters()
{
    // Later tests lean on these numbers. The fastest CD-R speed, 16, is what "setSpeed 48" is
    // capped to, and as neither writer has a DVD-R speed, "setMedium DVD-R" finds no writer.
    WriterEntry entries[2];
    entries[0].typeName = "WRITER A";
    entries[0].maxSpeed[WriterEntry::CD_R] = 16;
    entries[0].maxSpeed[WriterEntry::DVD_RW] = 2;
    entries[1].typeName = "WRITER B";
    entries[1].maxSpeed[WriterEntry::CD_R] = 8;
    entries[1].maxSpeed[WriterEntry::DVD_PLUS_RW] = 4;
    WriterTable::instance().publish(entries, 2, true, 16);
}

// The base of all fixtures here. extraConfig() is called from SetUp and not from a constructor, so
// the text of the derived class is the one used.
class ServerSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SessionHarness::configure(BaseConfig + extraConfig());
        // A mistake in the configuration text would make the server refuse each client; stopping
        // here shows the real cause instead of a row of odd replies.
        ASSERT_FALSE(ConfigErrorRecord::instance().errorRecorded())
            << ConfigErrorRecord::instance().getFirstError().cText();
        publishWriters();
    }
    void TearDown() override
    {
        // An error left in the record would have the clients of the next test refused.
        ConfigErrorRecord::instance().clearError();
        WriterTable::instance().clear();
        unsetenv("PYX_MAIL");
    }
    // An override replaces this text and does not add to it, so a derived fixture that still wants
    // the limit of 10 connections has to say so itself.
    virtual std::string extraConfig() { return "maxOpenConnections 10\n"; }
};

TEST_F(ServerSessionTest, GreetingHasInfoFeaturesGreetingFileAndConnected)
{
    // The last line has no line end and is missing from the expected greeting below: only finished
    // lines of the file are sent.
    SessionHarness::writeFile("greeting", "Welcome\nSecond line\nno newline");
    // With false the client leaves the greeting unread, so finalReply() returns the reply of the
    // admission, and info holds the lines that came before it.
    SessionClient client("", false);
    EXPECT_EQ("OK connected", client.finalReply());
    const std::vector<std::string>& g = client.info;
    ASSERT_GE(g.size(), 4u);
    EXPECT_EQ("INFO Pyxserver 2.6.5d", g[0]);
    std::vector<std::string> expected = {"HINT anonymousUse", "HINT audioCDSupport", "HINT cdrdao",
        "HINT copySupport", "HINT defaultSpeed 8 4 4", "HINT maxSpeed 16",
        "HINT maxMBTransferPerProject 800", "HINT mp3", "HINT ogg", "HINT verify",
        "HINT maxCopies 10", "HINT DVD-RW DVD+RW", "HINT writeProtection", "INFO Welcome",
        "INFO Second line"};
    // The whole rest of the greeting is compared, so an extra, missing or misplaced line fails the
    // test too.
    EXPECT_EQ(expected, std::vector<std::string>(g.begin() + 1, g.end()));
}

// The greeting file is kept between sessions, and every session still greets with the
// file as it is now: each change below is seen by the next session. The file's times
// are set an hour back, as for a file nobody touched lately, so the kept text is used
// unless the change shows in the file's identity, size or change time.
TEST_F(ServerSessionTest, EachSessionGreetsWithTheGreetingFileAsItIsNow)
{
    const std::string path = SessionHarness::dir() + "/greeting";
    // Sets the access and modification times back, which a program may do freely. The change time
    // cannot be set this way and moves to the present, and that is how new text of the same size
    // still shows.
    auto writeOld = [&](const std::string& name, const std::string& text) {
        SessionHarness::writeFile(name, text);
        struct timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, (SessionHarness::dir() + "/" + name).c_str(), hourAgo, 0));
    };
    // The steps build on each other, since each one works on the file the last one left. "One" and
    // "Two" have the same length on purpose, as have "Six" and "Sev". The last two steps leave the
    // file's times alone: two quick writes of equal size may carry the same time stamp, so the
    // text of a file written just now must be read again.
    const struct {
        const char* change;
        std::function<void()> apply;
        std::vector<std::string> lines;
    } steps[] = {
        {"first text", [&] { writeOld("greeting", "One\n"); }, {"INFO One"}},
        {"unchanged", [] {}, {"INFO One"}},
        {"same size and times, new text", [&] { writeOld("greeting", "Two\n"); }, {"INFO Two"}},
        {"replaced by a rename",
            [&] {
                // The rename puts a different file under the old name, so here the file's identity
                // changes as well as its text.
                writeOld("greeting.new", "Third\nFourth\n");
                ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
            },
            {"INFO Third", "INFO Fourth"}},
        {"removed", [&] { ASSERT_EQ(0, unlink(path.c_str())); }, {}},
        {"back again", [&] { writeOld("greeting", "Five\n"); }, {"INFO Five"}},
        {"just written", [&] { SessionHarness::writeFile("greeting", "Six\n"); }, {"INFO Six"}},
        {"just written again", [&] { SessionHarness::writeFile("greeting", "Sev\n"); },
            {"INFO Sev"}},
    };
    for (const auto& step : steps) {
        step.apply();
        // A new session for each step, because the greeting is sent once, at the start.
        SessionClient client("", false);
        ASSERT_EQ("OK connected", client.finalReply()) << step.change;
        std::vector<std::string> lines;
        // Begins at 1 to skip the version line, which starts with "INFO " as well but does not
        // come from the file.
        for (size_t i = 1; i < client.info.size(); i++)
            if (client.info[i].compare(0, 5, "INFO ") == 0)
                lines.push_back(client.info[i]);
        EXPECT_EQ(step.lines, lines) << step.change;
    }
}

// The whole greeting and the reply of the admission come in one write, for an
// admitted and for a refused client.
TEST_F(ServerSessionTest, GreetingGoesOutInOneWrite)
{
    SessionHarness::writeFile("greeting", "Welcome\nSecond line\n");
    for (bool refused : {false, true}) {
        // The second round records an error first, so the same greeting must now end in a refusal.
        if (refused)
            ConfigErrorRecord::instance().setError(100, String("broken"), String(""));
        // A SOCK_SEQPACKET socket keeps the borders between writes, so one recv returns just what
        // one write sent. On a stream socket two quick writes could arrive together and look like
        // one.
        SessionClient client("", false, SOCK_SEQPACKET);
        char bytes[65536];
        struct pollfd p = {client.fd(), POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 5000));
        ssize_t n = recv(client.fd(), bytes, sizeof bytes, 0);
        ASSERT_GT(n, 0);
        std::string first(bytes, n);
        EXPECT_EQ(0u, first.find("INFO Pyxserver 2.6.5d\n")) << first;
        EXPECT_NE(std::string::npos, first.find("\nINFO Second line\n")) << first;
        const char* reply = refused ? "\nERR Server Configuration Error" : "\nOK connected\n";
        EXPECT_NE(std::string::npos, first.find(reply)) << first;
        // The packet ends with a finished line, so the reply was not cut off.
        EXPECT_EQ('\n', first.back()) << first;
    }
}

TEST_F(ServerSessionTest, ConfigurationErrorRefusesTheClient)
{
    ConfigErrorRecord::instance().setError(100, String("broken"), String(""));
    char host[256];
    // The refusal points to a page on this machine, so the expected text is put together with the
    // host name found at run time.
    gethostname(host, sizeof host);
    SessionClient client;
    EXPECT_EQ(
        std::string("ERR Server Configuration Error - see http://") + host + ":12411/ for details",
        client.greetingReply);
    EXPECT_TRUE(client.closed());
}

TEST_F(ServerSessionTest, CommandWordIgnoresCase)
{
    SessionClient client;
    EXPECT_EQ("OK ", client.command("NOOP"));
    EXPECT_EQ("OK ", client.command("noop"));
    EXPECT_EQ("OK ", client.command("NoOp extra words are ignored"));
}

TEST_F(ServerSessionTest, ControlCharacterEndsTheConnection)
{
    // A tab, a byte of value 1 and an escape character are tried. Each one ends its connection, so
    // each needs a client of its own.
    for (const char* bad : {"no\top", "x\x01y", "\x1b[A"}) {
        SessionClient client;
        EXPECT_EQ("ERR command contains control-characters", client.command(bad)) << bad;
        EXPECT_TRUE(client.closed()) << bad;
    }
}

TEST_F(ServerSessionTest, LineIsCutAtNulAndCarriageReturn)
{
    SessionClient client;
    // The length is passed because the text contains a NUL: without it the string would end after
    // "noop". The 14 bytes are 4 for the word, the NUL, the byte 1, 7 for "garbage" and the line
    // feed. The line is cut before it is checked, or the byte 1 behind the NUL would end the
    // connection.
    client.send(std::string("noop\0\x01garbage\n", 14));
    EXPECT_EQ("OK ", client.finalReply());
    EXPECT_EQ("OK ", client.command("noop\r"));
    client.send("noop\rnoop\n"); // one line, cut at the "\r"
    EXPECT_EQ("OK ", client.finalReply());
    EXPECT_EQ("OK ", client.command("noop"));
}

// A command holds at most 1023 characters; its line end does not count. A longer
// line is never cut into commands: it is answered once and the connection ends.
TEST_F(ServerSessionTest, LineOverTheLimitEndsTheSession)
{
    struct Case {
        const char* name;
        std::string line;
        bool tooLong;
    };
    // The limit counts characters and not bytes sent: 1023 characters with CR LF are 1025 bytes
    // and still pass. The upload row has 16 + 1010 + 5 = 1031 characters, and the "remove f"
    // behind it must not be executed, so the refusal is the last thing the client hears.
    const Case cases[] = {
        {"1023 characters", std::string(1023, 'a') + "\n", false},
        {"1023 characters, CR LF", std::string(1023, 'a') + "\r\n", false},
        {"1024 characters", std::string(1024, 'a') + "\n", true},
        {"3000 characters", std::string(3000, 'a') + "\n", true},
        {"an upload cut short", "putFileContinue " + std::string(1010, '0') + "12345\nremove f\n",
            true},
    };
    for (const Case& c : cases) {
        // A line that is too long ends its session, so each row gets a new one.
        SessionClient client;
        client.send(c.line);
        if (c.tooLong) {
            EXPECT_EQ("ERR command too long", client.finalReply()) << c.name;
            EXPECT_TRUE(client.closed()) << c.name;
        } else {
            EXPECT_EQ("ERR unknown command", client.finalReply()) << c.name;
            // A line of just the allowed length is an unknown command like others, and the session
            // goes on after it.
            EXPECT_EQ("OK ", client.command("noop")) << c.name;
        }
    }
}

TEST_F(ServerSessionTest, BytesReadAheadAreExecutedFirst)
{
    // All three commands are handed over before the greeting is read. The four final replies that
    // follow are those of the admission, noop, setSpeed and quit, in this order.
    SessionClient client("noop\nsetSpeed 4\nquit\n", false);
    EXPECT_EQ("OK connected", client.finalReply());
    EXPECT_EQ("OK ", client.finalReply());
    EXPECT_EQ("OK ", client.finalReply());
    EXPECT_EQ("OK ", client.finalReply());
    EXPECT_TRUE(client.closed());
    EXPECT_EQ(4, client.server()->options().speed);
}

TEST_F(ServerSessionTest, SecondFinalReplyIsRefused)
{
    SessionClient client;
    EXPECT_EQ("OK ", client.command("noop"));
    // Were this reply sent, the next noop would read "OK second reply" in place of its own "OK ".
    client.server()->replyOK("second reply"); // no command is open
    EXPECT_EQ("OK ", client.command("noop"));
    // The refused reply must not pull the count below zero either, or the next command would start
    // with a wrong one.
    EXPECT_EQ(0, ServerTestAccess::openCommands(*client.server()));
}

TEST_F(ServerSessionTest, CancelAndAcceptWordsGetNoReply)
{
    SessionClient client;
    // Sent without waiting, as no reply will come. A stray "OK " would look just like the reply to
    // the next command, which is why the volume ID and the count of open commands are checked as
    // well.
    client.send(
        "cancel\nsetAcceptEmptyCD\nsetAcceptKey2 k\nsetAcceptMedium\nsetAcceptWithoutUserID\n");
    EXPECT_EQ("OK ", client.command("setVolumeID next"));
    EXPECT_EQ("next", std::string(client.server()->options().volumeID.cText()));
    EXPECT_EQ(0, ServerTestAccess::openCommands(*client.server()));
}

TEST_F(ServerSessionTest, QuitAnswersAndEnds)
{
    SessionClient client;
    EXPECT_EQ("OK ", client.command("quit"));
    EXPECT_TRUE(client.closed());
}

// A line to send and the complete final reply to it. The tables run their rows in order within one
// session, so a row may depend on those before it.
struct ReplyCase {
    const char* line;
    const char* reply;
};

TEST_F(ServerSessionTest, DispatcherAndOptionCommandReplies)
{
    // A refused value leaves the option alone, and of several accepted ones the last stays. The
    // number with twenty digits does not fit an int and has to be refused, not wrapped round to
    // some smaller value.
    const ReplyCase cases[] = {
        {"", "ERR empty command"},
        {"   ", "ERR empty command"},
        {"frobnicate", "ERR unknown command"},
        {"burnSession", "ERR no open session"},
        {"client Tessera 3.1", "OK "},
        {"vm java 1.4", "OK "},
        {"system", "ERR error in command"},
        {"system Linux 2.6", "OK "},
        {"user a b c", "ERR error in command"},
        {"login onlyone", "ERR error in command"},
        {"setProtocol", "ERR invalid"},
        {"setProtocol x", "ERR invalid"},
        {"setProtocol 2", "OK "},
        {"setCopies 0", "ERR missing or invalid argument"},
        {"setCopies 11", "ERR missing or invalid argument"},
        {"setCopies two", "ERR missing or invalid argument"},
        {"setCopies 99999999999999999999", "ERR missing or invalid argument"},
        {"setCopies", "ERR missing or invalid argument"},
        {"setCopies 10", "OK "},
        {"setSpeed", "ERR missing or invalid argument"},
        {"setSpeed 4x", "ERR missing or invalid argument"},
        {"setSpeed 48", "OK "},
        {"setAcceptKey", "ERR setAcceptKey <key>"},
        {"setAcceptKey a b", "ERR setAcceptKey <key>"},
        {"setAcceptKey secret", "OK "},
        {"setVolumeID", "ERR setVolumeID <ID>"},
        {"setWriteProtection", "ERR setWriteProtection <key>"},
        {"setBootImage", "ERR setBootImage <filename>"},
        {"setBootImage ../boot.img", "ERR file name contains /../"},
        {"setBootImage /boot/img", "OK "},
        {"setMedium", "ERR setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R]"},
        {"setMedium DVD-R", "ERR No DVD-R writer available!"},
        {"setMedium BluRay", "ERR No BluRay writer available!"},
        {"setMedium DVD+RW", "OK "},
        {"setMedium CD-RW", "OK "},
        {"setVerify", "OK "},
        {"setOverburn", "OK "},
        {"setBlankTOC", "OK "},
        {"setDAO", "OK "},
        {"changePassword x", "ERR Not logged in."},
        {"saveProject p", "ERR Not logged in."},
        {"loadProject p", "ERR Not logged in."},
        {"newAccount a b", "ERR Ask the admin for an account!"},
        // A wrong count or a negative size reads no data: the next line is a command.
        {"putFile a 5 644", "ERR error in command"},
        {"noop", "OK "},
        {"putFileContinue -1", "ERR error in command"},
        {"noop", "OK "},
        {"putFile a -5 644 0", "ERR error in command"},
        {"noop", "OK "},
    };
    SessionClient client;
    for (const ReplyCase& c : cases)
        EXPECT_EQ(std::string(c.reply), client.command(c.line)) << "line <" << c.line << ">";
    const BurnOptions& o = client.server()->options();
    // "setCopies 10" equals maxCopies and is the highest value that passes; the rows with 0 and 11
    // mark both ends of the range.
    EXPECT_EQ(10, o.copies);
    EXPECT_EQ(16, o.speed); // capped to the fastest CD-R writer
    EXPECT_STREQ("secret", o.acceptKey.cText());
    // The only setWriteProtection row was refused, so this value came from "setAcceptKey secret",
    // which fills both keys.
    EXPECT_STREQ("secret", o.writeProtection.cText());
    // The slash at the front of "/boot/img" is dropped, so the name is kept as a relative one.
    EXPECT_STREQ("boot/img", o.bootImage.cText());
    // DVD+RW was accepted earlier in the table; the later CD-RW replaced it.
    EXPECT_STREQ("CD-RW", o.medium.cText());
    EXPECT_TRUE(o.verify && o.blankTOC && o.dao);
    // The command was still answered with "OK ", so a client does not learn from the reply that
    // the option stayed off.
    EXPECT_FALSE(o.overburn); // overburnSupport is off
    EXPECT_TRUE(ServerTestAccess::showCdrecord(*client.server()));
    // Just the first word of "system Linux 2.6" is the name.
    EXPECT_STREQ("Linux", ServerTestAccess::systemName(*client.server()).cText());
    EXPECT_EQ("OK ", client.command("resetOptions"));
    // o refers to the session's own options and so shows the reset at once. Copies go back to 1
    // and not to 0, and the protocol level is the one value here that a reset keeps.
    EXPECT_EQ(1, o.copies);
    EXPECT_EQ(0, o.speed);
    EXPECT_TRUE(o.medium.isEmpty() && o.acceptKey.isEmpty());
    EXPECT_EQ(2, o.protocol);
}

TEST_F(ServerSessionTest, OptionTextsAreCutAndDecoded)
{
    SessionClient client;
    // Too long a volume ID is no error: 40 characters are cut to 32 and the reply is a plain "OK
    // ".
    EXPECT_EQ("OK ", client.command("setVolumeID " + std::string(40, 'v')));
    EXPECT_EQ(std::string(32, 'v'), client.server()->options().volumeID.cText());
    EXPECT_EQ("OK ", client.command("setProtocol 4"));
    EXPECT_EQ("OK ", client.command("setVolumeID %41%u00e4%u0100"));
    // At level 4 the escapes are decoded: %41 becomes A, %u00e4 the single byte E4, and %u0100,
    // too large for one byte, an underscore.
    EXPECT_EQ(std::string("A\xE4_"), client.server()->options().volumeID.cText());
    EXPECT_EQ("OK ", client.command("setWaitForEmptyCD"));
    // The command speaks of an empty CD, but the option it has to switch on is this one.
    EXPECT_TRUE(client.server()->options().rejectWithoutUserID);
}

TEST_F(ServerSessionTest, ProtocolOneResetsToItsDefaults)
{
    SessionClient client;
    EXPECT_EQ("OK ", client.command("setProtocol 1"));
    // The level alone is not what is tested here: the reset is the step that fills in the defaults
    // of the level set before it.
    EXPECT_EQ("OK ", client.command("resetOptions"));
    const BurnOptions& o = client.server()->options();
    EXPECT_TRUE(o.closeCD && o.joliet && o.rockRidge);
    EXPECT_FALSE(ServerTestAccess::showCdrecord(*client.server()));
}

TEST_F(ServerSessionTest, UserBuildsTheAnonymousUserID)
{
    SessionClient client;
    // The first word, host1, opens the user ID; "info" does not show up in it.
    EXPECT_EQ("OK ", client.command("system host1 info"));
    EXPECT_EQ("OK ", client.command("user w1 w2"));
    EXPECT_STREQ("host1-w1-w2", client.server()->userID().cText());
    // "noID" stands for a word left out: the ID becomes host1-w3, without an empty place between
    // two hyphens.
    EXPECT_EQ("OK ", client.command("user noID w3"));
    EXPECT_STREQ("host1-w3", client.server()->userID().cText());
}

TEST_F(ServerSessionTest, SendLineDropRules)
{
    SessionClient client;
    Server* s = client.server();
    s->sendLine("INFO", "from another thread"); // dropped: not the session's thread
    // Kept so that it can be put back: with a foreign thread in its place the session could no
    // longer send lines of its own.
    int own = ServerTestAccess::thread(*s);
    // From here on the test counts as the session's thread, so its lines are no longer dropped.
    // This works only while the real session thread is blocked in its read and sends nothing
    // itself.
    ServerTestAccess::thread(*s) =
        currentThreadId(); // the session thread waits in its read meanwhile
    // Raw tool output is dropped until setShowCdrecord() asks for it, so the first line the client
    // reads below is "raw 3".
    s->sendLine("CDRECORD", "raw 1");
    s->sendLine("MKISOFS", "raw 2");
    s->setShowCdrecord();
    s->sendLine("CDRECORD", "raw 3\nsecond line is cut");
    s->sendLine("HINT", "%s", std::string(9000, 'x').c_str());
    ServerTestAccess::thread(*s) = own;
    EXPECT_EQ("CDRECORD raw 3", client.line());
    std::string longLine = client.line();
    // The text is cut to 8191 characters, so of the 9000 sent the client gets those and the 5
    // characters of "HINT ".
    EXPECT_EQ(5u + 8191u, longLine.size());
    // None of the dropped lines turns up late, in front of a reply.
    EXPECT_EQ("OK ", client.command("noop"));
}

// A worker of parallel copies has one line for the client: it waits for the session's
// thread and goes out before that thread's next line or reply, in order.
TEST_F(ServerSessionTest, AWorkersLineGoesOutWithTheSessionsNextLine)
{
    SessionClient client;
    Server* s = client.server();
    int own = ServerTestAccess::thread(*s);
    ServerTestAccess::thread(*s) =
        currentThreadId(); // the session thread waits in its read meanwhile
    // The first line uses the ordinary call and is lost, as it comes from a foreign thread. The
    // other two are kept for the session's thread, each cut at its first line feed.
    std::thread worker([s] {
        s->sendLine("HINT", "dropped: a worker's ordinary line");
        s->sendLineFromWorker("HINT", "copy 1 failed on writer 2: write error; writing it again");
        s->sendLineFromWorker("HINT", "copy 2 failed on writer 3: verify failed\nsecond line");
    });
    // Joined before the session's own line is sent, so that both kept lines are certainly there
    // when it goes out.
    worker.join();
    // Sent while this thread stands in for the session's, so it takes the two waiting lines along,
    // ahead of itself.
    s->sendLine("HINT", "percentDone 5");
    ServerTestAccess::thread(*s) = own;
    EXPECT_EQ("HINT copy 1 failed on writer 2: write error; writing it again", client.line());
    EXPECT_EQ("HINT copy 2 failed on writer 3: verify failed", client.line());
    EXPECT_EQ("HINT percentDone 5", client.line());

    // This time no ordinary line follows. The reply to the next noop has to carry the kept line,
    // and it arrives before the "OK ".
    std::thread later([s] { s->sendLineFromWorker("HINT", "copy 3 failed on writer 2: x"); });
    later.join();
    EXPECT_EQ("OK ", client.command("noop"));
    EXPECT_EQ((std::vector<std::string>{"HINT copy 3 failed on writer 2: x"}), client.info);
}

// Refuses clients without an account. Its text replaces that of the base class, so
// maxOpenConnections is not set here.
class AnonymousOffTest : public ServerSessionTest {
    std::string extraConfig() override { return "anonymousUse off\n"; }
};

TEST_F(AnonymousOffTest, OnlyTheGreetingWordsWorkBeforeLogin)
{
    SessionHarness::writeFile("accounts", "alice:" + hashOf("secret") + ":\n");
    SessionClient client;
    // The login is asked for before the command is looked up: even "frobnicate" gets the refusal
    // and not "unknown command". The protocol level is set before the login because the password
    // is checked from level 3 on, and the last noop shows that the login lifts the refusal.
    const ReplyCase cases[] = {
        {"noop", "ERR Anonymous use is not permitted."},
        {"newSession", "ERR Anonymous use is not permitted."},
        {"frobnicate", "ERR Anonymous use is not permitted."},
        {"client x", "OK "},
        {"vm x", "OK "},
        {"system a b", "OK "},
        {"user x y", "OK "},
        {"setProtocol 3", "OK "},
        {"login alice secret", "OK LOGIN completed"},
        {"noop", "OK "},
    };
    for (const ReplyCase& c : cases)
        EXPECT_EQ(std::string(c.reply), client.command(c.line)) << c.line;
}

TEST_F(ServerSessionTest, LoginChecksTheAccountsFileFromLevelThree)
{
    SessionHarness::writeFile(
        "accounts", "alice:" + hashOf("secret") + ":\nbob:" + hashOf("pw") + ":b@x\n");
    SessionClient client;
    EXPECT_EQ(
        "OK LOGIN completed", client.command("login alice wrong")); // level 0: nothing checked
    // Below level 3 the reply is a courtesy to the client: the login is "completed", yet the
    // session does not count as logged in.
    EXPECT_FALSE(client.server()->isLoggedIn());
    EXPECT_EQ("OK ", client.command("setProtocol 3"));
    EXPECT_EQ("ERR Invalid password.", client.command("login alice wrong"));
    EXPECT_EQ("ERR Unknown user.", client.command("login carol secret"));
    // Neither a wrong password nor an unknown name changes the state or ends the session, so the
    // client may try again.
    EXPECT_FALSE(client.server()->isLoggedIn());
    EXPECT_EQ("OK LOGIN completed", client.command("login alice secret"));
    EXPECT_TRUE(client.server()->isLoggedIn());
    EXPECT_STREQ("alice", client.server()->userID().cText());
    // What the session keeps is the hash and not the password that was typed.
    EXPECT_EQ(hashOf("secret"), ServerTestAccess::credential(*client.server()).cText());
    // The log never sees the clear password. (The session's own line buffer is not
    // read here: the session thread goes on using it for the next command.)
    Log::instance().open(false);
    // The log was opened just before this, since the line it writes about the command is what the
    // checks below look for.
    EXPECT_EQ("OK ", client.command("changePassword n3wpass"));
    EXPECT_NE(std::string::npos,
        SessionHarness::readFile("accounts").find("alice:" + hashOf("n3wpass") + ":\n"));
    std::string log = SessionHarness::readFile("log/log");
    Log::instance().close();
    // The log shows the whole command with the hash in place of the new password, so the
    // replacement has to happen before the line is logged.
    EXPECT_NE(std::string::npos, log.find("command: <changePassword " + hashOf("n3wpass") + ">"));
    EXPECT_EQ(std::string::npos, log.find("n3wpass"));
}

TEST_F(ServerSessionTest, SavedProjectRecordsAndLoads)
{
    SessionHarness::writeFile("accounts", "alice:" + hashOf("secret") + ":\n");
    SessionClient client;
    EXPECT_EQ("OK ", client.command("setProtocol 3"));
    EXPECT_EQ("OK LOGIN completed", client.command("login alice secret"));
    // No folder yet: no saved project, and no error.
    EXPECT_EQ("OK ", client.command("listProjects"));
    // Starts a recording: the project lines after it are stored instead of executed, until a
    // command that is no part of a project ends it.
    EXPECT_EQ("OK ", client.command("saveProject p1"));
    EXPECT_EQ("OK ", client.command("add file1 /a/b"));
    client.command("list ."); // executed, and the recording goes on
    EXPECT_EQ("OK ", client.command("MEDIUM CD-R"));
    EXPECT_EQ("OK ", client.command("noop")); // ends the recording
    // Outside a recording "add" is no command at all, which proves that the noop above has closed
    // the file.
    EXPECT_EQ("ERR unknown command", client.command("add file2 /c"));
    // "list ." was carried out and not stored, so it is missing between the two recorded lines.
    EXPECT_EQ("add file1 /a/b\nMEDIUM CD-R\n", SessionHarness::readFile("projects/alice/p1"));
    EXPECT_EQ("OK ", client.command("loadProject p1"));
    // Loading does not execute the stored lines; it sends them back to the client as hints, in the
    // order they were recorded.
    EXPECT_EQ((std::vector<std::string>{"HINT add file1 /a/b", "HINT MEDIUM CD-R"}), client.info);
    EXPECT_EQ("OK ", client.command("listProjects"));
    ASSERT_EQ(1u, client.info.size());
    EXPECT_EQ(0u, client.info[0].find("HINT p1 0 0 0 "));
    // Seen from projects/alice, this name would lead to the accounts file two folders up, so it is
    // refused before a file is opened.
    EXPECT_EQ("ERR file name contains /../", client.command("loadProject ../../accounts"));
    EXPECT_EQ("ERR Cannot open " + SessionHarness::dir() + "/projects/alice/none",
        client.command("loadProject none"));
}

// Lets clients ask for accounts of their own. The same command is answered with "Ask the admin for
// an account!" in the base configuration.
class ManagedAccountsTest : public ServerSessionTest {
    std::string extraConfig() override { return "managedAccounts on\n"; }
};

TEST_F(ManagedAccountsTest, NewAccountMailsThePassword)
{
    std::string record = SessionHarness::dir() + "/mail.txt";
    // Stands in for the mail program: it writes each of its arguments on a line of its own and
    // then adds what it reads from standard input. The record therefore shows the call and the
    // mail text together.
    SessionHarness::writeFile("mail.sh",
        "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + record + "\ncat >> " + record +
            "\n");
    // The script is started as a program, so it needs the right to be executed.
    chmod((SessionHarness::dir() + "/mail.sh").c_str(), 0700);
    setenv("PYX_MAIL", (SessionHarness::dir() + "/mail.sh").c_str(), 1);
    SessionClient client;
    EXPECT_NE(client.greeting.end(),
        std::find(client.greeting.begin(), client.greeting.end(), "HINT managedAccounts"));
    EXPECT_EQ("ERR reserved user name", client.command("newAccount log a@x"));
    EXPECT_EQ("ERR invalid user name", client.command("newAccount a-b a@x"));
    EXPECT_EQ("ERR invalid user name", client.command("newAccount a..b a@x"));
    // Escapes are decoded at this level, so %0A can bring a line feed into a name or an address.
    // In the accounts file, which keeps one account per line, it would begin another record.
    EXPECT_EQ("OK ", client.command("setProtocol 4"));
    // A line feed decoded from an escape is refused as a raw one would be.
    EXPECT_EQ("ERR command contains control-characters", client.command("newAccount x%0Aroot a@x"));
    EXPECT_EQ("ERR command contains control-characters", client.command("newAccount x a%0Ab"));
    // None of the refused names has left a trace in the file.
    EXPECT_EQ("", SessionHarness::readFile("accounts"));
    EXPECT_EQ("OK ", client.command("setProtocol 0"));
    EXPECT_EQ("OK added", client.command("newAccount carol carol@example.org"));
    std::string mail = SessionHarness::readFile("mail.txt");
    // The option and the subject come first, then the address, each as one argument; the mail text
    // begins with "User:".
    const std::string head = "-s\nFerrule Account\ncarol@example.org\nUser: carol, Password: ";
    // Has to hold before the password is taken: with a shorter mail the substr below would start
    // beyond its end and throw.
    ASSERT_EQ(head, mail.substr(0, head.size()));
    std::string password = mail.substr(head.size());
    // The mail ends right after the password, so eight characters also means that no line end
    // follows.
    ASSERT_EQ(8u, password.size());
    for (char c : password)
        EXPECT_TRUE(c >= 'A' && c <= 'Z') << password;
    // The file holds the hash of the very password that was mailed, and the address as the third
    // field.
    EXPECT_EQ("carol:" + hashOf(password.c_str()) + ":carol@example.org\n",
        SessionHarness::readFile("accounts"));
    // At level 0 the login below would succeed with any password; level 3 makes it a real check of
    // the mailed one.
    EXPECT_EQ("OK ", client.command("setProtocol 3"));
    EXPECT_EQ("OK LOGIN completed", client.command("login carol " + password));
    EXPECT_EQ("ERR ID already in use.", client.command("newAccount carol c@x"));

    // The letters come from the random source; values that would favour the first
    // letters are skipped.
    struct Sequence : RandomSource {
        uint32_t next() override { return values[i++ % 9]; }
        // Eight letters need nine draws here. A letter is the value modulo 26: 0 to 6 give A to G,
        // and 25 + 26 * 1000 gives Z. 2^32 is no multiple of 26 but leaves 22, so the 22 highest
        // values would make the first 22 letters slightly more likely; 0xFFFFFFFF is one of them
        // and is skipped.
        uint32_t values[9] = {0, 0xFFFFFFFFu, 1, 2, 3, 4, 5, 6, 25 + 26 * 1000};
        int i = 0;
    } sequence;
    RandomSource::install(&sequence);
    EXPECT_EQ("OK added", client.command("newAccount dave dave@example.org"));
    // The sequence is a local object and must not stay installed when the test ends. The reply has
    // arrived by now, so the password is drawn already.
    RandomSource::install(nullptr);
    EXPECT_NE(std::string::npos,
        SessionHarness::readFile("mail.txt").find("User: dave, Password: ABCDEFGZ"));
}

TEST_F(ManagedAccountsTest, FailedMailRemovesTheAccount)
{
    // Reads the mail to its end before it fails, so the exit status is the only sign of trouble
    // the server gets.
    SessionHarness::writeFile("mail.sh", "#!/bin/sh\ncat >/dev/null\nexit 3\n");
    chmod((SessionHarness::dir() + "/mail.sh").c_str(), 0700);
    setenv("PYX_MAIL", (SessionHarness::dir() + "/mail.sh").c_str(), 1);
    SessionHarness::writeFile("accounts", "alice:x:\n");
    SessionClient client;
    EXPECT_EQ("ERR Sending an eMail to d@x failed.", client.command("newAccount dave d@x"));
    EXPECT_EQ("ERR Sending an eMail to -oEvil failed.", client.command("newAccount eve -oEvil"));
    // The file is back to its one line, byte for byte: a failed mail leaves no account with a
    // password nobody has received.
    EXPECT_EQ("alice:x:\n", SessionHarness::readFile("accounts"));
}

// Allows a single connection and switches the DVD support off, so two settings are covered by one
// fixture.
class LimitOneTest : public ServerSessionTest {
    std::string extraConfig() override { return "maxOpenConnections 1\nDVDSupport off\n"; }
};

TEST_F(LimitOneTest, SecondClientIsRefusedAndDVDIsOff)
{
    SessionClient first;
    EXPECT_EQ("ERR DVD+RW support disabled!", first.command("setMedium DVD+RW"));
    // The first client is still connected here and holds the only place.
    SessionClient second("", false);
    EXPECT_EQ("ERR 1 users (the maximum) are already connected", second.finalReply());
    EXPECT_TRUE(second.closed());
    // Turning the second client away does not disturb the first.
    EXPECT_EQ("OK ", first.command("noop"));
}

// Time stands still at 1000000, so the remaining times in the status lines can be compared
// exactly.
class FixedClock : public Clock {
public:
    time_t now() const override { return 1000000; }
};

// A session built on the test's own thread, not run: the job-time operations.
class JobTimeTest : public ServerSessionTest {
protected:
    // The base class goes first: the configuration and the writers have to be in place before the
    // session is built.
    void SetUp() override
    {
        ServerSessionTest::SetUp();
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_));
        server_ = new ServerPro(fds_[1], nullptr, 0);
    }
    void TearDown() override
    {
        // The session goes before its descriptor is closed, and before the clock is taken away
        // further down, since its end still asks for the time.
        delete server_;
        close(fds_[0]);
        close(fds_[1]);
        // The slots outlive the test, and one may still name the session just deleted as its
        // owner. takePendingLine() hands the line over to the caller, and deleting a null is
        // harmless when there was none.
        for (int i = 0; i < WriterTable::MaxWriters; i++) {
            WriterStatus& slot = WriterStatus::slot(i);
            delete slot.takePendingLine();
            slot.state = WriterStatus::Free;
            slot.owner = nullptr;
            slot.ownerPid = 0;
        }
        Clock::install(nullptr);
        ServerSessionTest::TearDown();
    }
    void send(const std::string& s)
    {
        ASSERT_EQ((ssize_t)s.size(), write(fds_[0], s.data(), s.size()));
    }
    // What the session has written so far.
    std::string sent()
    {
        std::string out;
        char chunk[4096];
        ssize_t n;
        // Does not wait: the session writes on this same thread, so its lines are already in the
        // socket, and the first empty read ends the loop.
        while ((n = recv(fds_[0], chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            out.append(chunk, n);
        return out;
    }
    int fds_[2];
    ServerPro* server_;
    // Outlives the session, whose end reads the time for its usage record.
    FixedClock clock_;
};

TEST_F(JobTimeTest, NumberedLinesNameTheWriterAboveLevelFour)
{
    // The level is changed between the calls: at 4 the line carries no writer, at 5 the same call
    // adds "W2". Writer -1 gets no "W" even at level 5, the text ends at its first line feed, and
    // once the job is offline nothing is written any more.
    server_->options().protocol = 4;
    server_->sendNumbered(2, 901, "DVD-R expected, DVD+RW found -> eject\nrest", 5);
    server_->options().protocol = 5;
    server_->sendNumbered(2, 901, "DVD-R expected", 10);
    server_->sendNumbered(-1, 902, "medium is blank -> eject", 10); // a job without a writer
    server_->goOffline();
    server_->sendNumbered(2, 903, "dropped", 10);
    EXPECT_EQ("901 DVD-R expected, DVD+RW found -> eject\n901 W2 DVD-R expected\n902 medium is "
              "blank -> eject\n",
        sent());
}

TEST_F(JobTimeTest, WriterStatusLines)
{
    // Installed before the status is first asked for, as the time left is worked out from the
    // clock.
    Clock::install(&clock_);
    server_->setUser(nullptr, "bob");
    WriterStatus& first = WriterStatus::slot(0);
    // A 10-minute reservation made 90 seconds ago, by the session with its own user
    // and address.
    first.reserve(server_, 0, server_->userWord2(), server_->peerName(), 1000000 + 510);
    WriterStatus& second = WriterStatus::slot(1);
    second.state = WriterStatus::Writing;
    second.percent = 42;
    server_->sendWriterStatus();
    // The reservation ends at 1000510, which leaves 510 seconds or 00:08:30. Slots are counted
    // from 0 but shown from 1, and a peer on a socketpair has the name "unknown".
    EXPECT_EQ(
        "199 1 WRITER A reserved by bob@unknown 00:08:30\n199 2 WRITER B writing 42%\n", sent());
    // Long before the fixed time of 1000000: a reservation that has run out shows 00:00:00 and not
    // a negative time.
    first.reservedUntil = 5;
    // A state without a word of its own: the line keeps an empty place, hence the two spaces
    // before "42%".
    second.state = 9;
    server_->setUser(nullptr, "eve"); // after the reservation: the slot keeps its copy
    server_->sendWriterStatus();
    EXPECT_EQ("199 1 WRITER A reserved by bob@unknown 00:00:00\n199 2 WRITER B  42%\n", sent());
    // The holder's user is the one copied in when the writer was reserved: another
    // connection's session is never read.
    first.reserve(nullptr, 0, String("carol"), String("10.0.0.7"), 5);
    // The percent is still 42 in the slot, but a free writer does not show it.
    second.state = WriterStatus::Free;
    server_->sendWriterStatus();
    EXPECT_EQ("199 1 WRITER A reserved by carol@10.0.0.7 00:00:00\n199 2 WRITER B free\n", sent());
}

TEST_F(JobTimeTest, CancelCheckKeepsOtherLinesForLater)
{
    EXPECT_FALSE(server_->isCommandCancelled()); // nothing sent
    // Half a line: neither the cancel check nor the wait may take it for an answer or block until
    // the rest comes.
    send("canc");
    EXPECT_FALSE(server_->isCommandCancelled()); // an unfinished line does not stall the job
    EXPECT_FALSE(server_->filterCancel(true, -1));
    EXPECT_EQ(0, server_->waitForClient(0));
    // Completes the word begun above, so the part read earlier must have been kept.
    send("el\n");
    EXPECT_EQ(1, server_->waitForClient(1));
    EXPECT_TRUE(server_->isCommandCancelled());
    send("CANCEL\n");
    EXPECT_TRUE(server_->isCommandCancelled());
    // Two lines at once: the first is no cancel and stays as the pending line, while "noop" has to
    // wait behind it.
    send("setSpeed 4\nnoop\n");
    EXPECT_FALSE(server_->isCommandCancelled());
    EXPECT_TRUE(ServerTestAccess::linePending(*server_));
    EXPECT_STREQ("setSpeed 4", server_->commandLine());
    EXPECT_FALSE(server_->isCommandCancelled()); // the pending line is not overwritten
    EXPECT_STREQ("setSpeed 4", server_->commandLine());
    // A wait that finds the client spoke again ("noop") while that line waits ends at
    // once; neither line is read over.
    EXPECT_EQ(1, server_->waitForClient(0));
    // The wait ends because of "noop", yet the pending line is still the first one, so the command
    // loop will execute both in order.
    EXPECT_TRUE(server_->filterCancel(true, -1));
    EXPECT_STREQ("setSpeed 4", server_->commandLine());
}

TEST_F(JobTimeTest, ALineReadAheadAloneDoesNotEndAWait)
{
    // Unlike in the test before, nothing follows this line. It was sent ahead of the wait and is
    // no answer to it, so the job goes on waiting.
    send("setSpeed 4\n");
    EXPECT_FALSE(server_->isCommandCancelled());
    EXPECT_EQ(0, server_->waitForClient(0));
    EXPECT_FALSE(server_->filterCancel(true, -1));
    send("nex");
    EXPECT_FALSE(server_->filterCancel(true, -1)); // not a whole line yet
    // Makes "next" a whole line. Only now has the client spoken again, and that ends the wait.
    send("t\n");
    EXPECT_EQ(1, server_->waitForClient(1));
    EXPECT_TRUE(server_->filterCancel(true, -1));
    // The new line does not push out the older one, which is still first in turn.
    EXPECT_STREQ("setSpeed 4", server_->commandLine());
}

TEST_F(JobTimeTest, LinesForAnotherWriterAreForwarded)
{
    // The job holds writer 0, so a line for writer 3 is none of its business: it is left in slot
    // 3, where the job of that writer can pick it up.
    send("W 3 setAcceptMedium\n");
    EXPECT_FALSE(server_->filterCancel(true, 0));
    EXPECT_FALSE(ServerTestAccess::linePending(*server_));
    std::unique_ptr<String> forwarded(WriterStatus::slot(3).takePendingLine());
    ASSERT_TRUE(forwarded);
    // The line is passed on with its "W 3" in front, as it was received.
    EXPECT_EQ(0, forwarded->indexOf("W 3 setAcceptMedium"));
    // A forwarded line for this job's own writer: an answer is taken, anything else stops it.
    WriterStatus::slot(0).setPendingLine(String("W 0 setAcceptEmptyCD"));
    EXPECT_FALSE(server_->filterCancel(false, 0));
    WriterStatus::slot(0).setPendingLine(String("W 0 cancel"));
    // With -1 no slot is looked at, so the line stays where it is and is found by the next call,
    // which names writer 0.
    EXPECT_FALSE(server_->filterCancel(false, -1)) << "a job in the queues holds no writer";
    EXPECT_TRUE(server_->filterCancel(false, 0));
    send("x\n");
    // The "x" sent before the close can still be read, so the session first sees a line and only
    // after it the end of the connection.
    close(fds_[0]);
    // Puts an open descriptor back in place of the closed one, so that TearDown has something of
    // its own to close.
    fds_[0] = open("/dev/null", O_RDONLY);
    EXPECT_TRUE(server_->filterCancel(true, 0)); // "x" ends the wait and is left pending
    EXPECT_TRUE(ServerTestAccess::linePending(*server_));
    EXPECT_STREQ("x", server_->commandLine());
    // Does what the command loop would do after taking the line. While it is pending, the next
    // call would stop at it and not reach the end of the connection.
    ServerTestAccess::linePending(*server_) = false;
    EXPECT_TRUE(server_->filterCancel(true, 0)); // the client has gone
}

} // namespace
