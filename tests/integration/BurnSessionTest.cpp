// Writing projects against the running daemon in simulation mode: the replies and hints
// a client sees, and the discs that come out of the virtual writers, read back from
// outside with isoinfo.
#include "DaemonHarness.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Shared ground for the tests: a test calls startDaemon first, because the other helpers that use
// daemon_ dereference it unchecked. Clients then talk to the daemon over its port. What they
// caused is checked in three places: the daemon's log output, the usage file under log/, and the
// images Pyxsim exports from the virtual writers.
class BurnSession : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so no daemon is started on a machine
    // without the tools.
    void SetUp() override
    {
        if (!haveTool("mkisofs") || !haveTool("isoinfo"))
            GTEST_SKIP() << "needs mkisofs and isoinfo (genisoimage)";
    }

    // A daemon with a reader and `writers` CD writers whose autoloaders feed medium;
    // items added to its configuration.
    void startDaemon(const std::map<std::string, std::string>& items = {},
        const std::string& medium = "CD-R", int writers = 2,
        std::function<void(DaemonHarness&)> beforeStart = nullptr)
    {
        // The reader comes first and takes drive number 0, so the writers count from 1. This is
        // why the tests pass "1" to Pyxsim for the first writer.
        DaemonHarness::Options o;
        o.drives = {"reader"};
        for (int i = 0; i < writers; i++)
            o.drives.push_back("cd-writer");
        o.autoloadMedium = medium;
        o.items = items;
        o.env["PYXSIM_SPEEDUP"] = "0";
        o.beforeStart = beforeStart;
        // The new harness is constructed before reset destroys the old one. A test that starts a
        // second daemon and must not have two at once has to call daemon_.reset() itself
        // beforehand.
        daemon_.reset(new DaemonHarness(o));
        // A failed ASSERT leaves this helper and not the calling test, which would go on with a
        // daemon that did not start.
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    // A client with protocol level 3 and an open project.
    std::unique_ptr<TestClient> openProject(const std::string& name)
    {
        // The protocol is opened before any command is asked, so that the greeting lines cannot be
        // taken for the first reply. The expected "OK " ends in a blank because the text after the
        // code is empty, and the comparison is exact.
        std::unique_ptr<TestClient> client(new TestClient(daemon_->port()));
        std::vector<std::string> greeting;
        EXPECT_TRUE(client->openProtocol(greeting));
        EXPECT_EQ("OK ", client->ask("setProtocol 3"));
        EXPECT_EQ("OK ", client->ask("newSession " + name));
        return client;
    }

    // The announced size is taken from bytes itself, so the command line and the data sent with it
    // agree. Being a std::string with its own length, bytes may hold zero bytes, as the boot
    // images do.
    void putFile(TestClient& client, const std::string& name, const std::string& bytes)
    {
        EXPECT_EQ("OK file stored",
            client.ask("putFile " + name + " " + std::to_string(bytes.size()) + " 644 1000000000",
                nullptr, 20000, bytes));
    }

    // The disc the autoloader of drive took out as number k, as an image file.
    std::string discImage(int drive, int k)
    {
        // Drive and position are both part of the name, so that images of different discs do not
        // overwrite each other in the daemon's folder. An empty result means Pyxsim failed, which
        // writtenDiscs reads as the end of the stack.
        std::string file =
            daemon_->path("disc" + std::to_string(drive) + "-" + std::to_string(k) + ".iso");
        DaemonHarness::Result r = daemon_->runProgram(
            "Pyxsim", {"image", std::to_string(drive), file, "--out", std::to_string(k)}, "");
        return r.status == 0 ? file : std::string();
    }

    // The written discs on the output stacks of all writers.
    std::vector<std::string> writtenDiscs()
    {
        // Positions count from 1 and each drive is asked until the first failure. Drive 2 is asked
        // even when the test started one writer; it then adds nothing. Another call exports the
        // discs again under the same names, so polling with it is possible.
        std::vector<std::string> discs;
        for (int drive = 1; drive <= 2; drive++)
            for (int k = 1;; k++) {
                std::string file = discImage(drive, k);
                if (file.empty())
                    break;
                discs.push_back(file);
            }
        return discs;
    }

    // The files of image, sorted; of the session that starts at block session (the
    // last one of a multi-session disc holds the files of all).
    static std::string fileList(const std::string& image, long session = 0)
    {
        // The sort makes the result independent of the order in which isoinfo walks the tree, so
        // tests can compare it with a fixed string. -R shows Rock Ridge names; a disc written
        // without them shows names such as /C.TXT;1.
        return shell("isoinfo -f -R -T " + std::to_string(session) + " -i '" + image + "' | sort");
    }
    static std::string volumeID(const std::string& image)
    {
        // "Volume id: " has 11 characters. With "Volume id: MYDISC" at position p the newline is
        // at p + 17, so 17 - 11 = 6 characters are cut out. Without such a line the result is
        // empty.
        std::string d = shell("isoinfo -d -i '" + image + "'");
        size_t at = d.find("Volume id: ");
        return at == std::string::npos ? std::string()
                                       : d.substr(at + 11, d.find('\n', at) - at - 11);
    }
    static std::string fileContent(const std::string& image, const std::string& path)
    {
        // The path must be spelled as isoinfo lists it: /a.txt with Rock Ridge, /A.TXT;1 without.
        return shell("isoinfo -R -i '" + image + "' -x '" + path + "'");
    }

    // The HINT texts among lines, in their order.
    static std::vector<std::string> hints(const std::vector<std::string>& lines)
    {
        // Lines of other kinds, such as MKISOFS output, are dropped, and the five characters of
        // "HINT " are cut off.
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.compare(0, 5, "HINT ") == 0)
                out.push_back(line.substr(5));
        return out;
    }
    // True when the words appear in hints in this order (other hints between them).
    static bool inOrder(
        const std::vector<std::string>& hints, const std::vector<std::string>& words)
    {
        // Words are compared as prefixes, so "Track 01: " matches whatever numbers follow it. The
        // position only moves forward, so a hint that came too early does not count for a later
        // word.
        size_t at = 0;
        for (const std::string& word : words) {
            while (at < hints.size() && hints[at].compare(0, word.size(), word) != 0)
                at++;
            if (at == hints.size())
                return false;
            // Stepping past the match lets one hint serve one word only. "percentDone 1" is also a
            // prefix of "percentDone 100", so with that as the sole hint the pair "percentDone 1",
            // "percentDone 100" fails.
            at++;
        }
        return true;
    }

    // The lines of a usage file.
    std::vector<std::string> usageLines(const char* name)
    {
        // An empty text gives no lines, and a final newline adds no empty one. If the last line
        // has no newline, end is npos and substr takes the rest.
        std::vector<std::string> lines;
        std::string text = DaemonHarness::readFile(daemon_->path(std::string("log/") + name));
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    // A project of one small file written with the options; returns the final reply.
    std::string burnSmallProject(const std::string& name,
        const std::vector<std::string>& optionLines, std::vector<std::string>* lines = nullptr,
        const std::string& command = "burnSession")
    {
        // The file is named after the project, so that discs and sessions of several projects can
        // be told apart by their file lists. A failed option is reported but the job is still
        // sent, so the reply checked by the caller may then be a consequence of it.
        std::unique_ptr<TestClient> client = openProject(name);
        putFile(*client, name + ".txt", "content of " + name + "\n");
        for (const std::string& option : optionLines)
            EXPECT_EQ("OK ", client->ask(option)) << option;
        return client->ask(command, lines, 120000);
    }

    // Owned by the fixture, which gtest creates anew for each test. Clients are locals of the test
    // body and are gone before the daemon is destroyed.
    std::unique_ptr<DaemonHarness> daemon_;
};

// Runs the same project with the image streamed and with it made beforehand; hints and disc must
// be the same both ways, while the tool arguments in the log differ.
TEST_F(BurnSession, DataProjectGivesADiscWithItsFilesInTheHintOrder)
{
    for (const char* mode : {"on", "off"}) {
        SCOPED_TRACE(std::string("imageOnTheFly ") + mode);
        startDaemon({{"imageOnTheFly", mode}});
        std::unique_ptr<TestClient> client = openProject("first");
        putFile(*client, "a.txt", "hello\n");
        putFile(*client, "sub/b.txt", std::string(100000, 'b'));
        // Rock Ridge is needed for the lower-case names compared below, and setVerify for the last
        // hint in the list.
        for (const char* option : {"setVolumeID MYDISC", "setVerify", "setRockRidge", "setCloseCD"})
            EXPECT_EQ("OK ", client->ask(option)) << option;
        std::vector<std::string> lines;
        EXPECT_EQ("OK cdrecord success", client->ask("burnSession", &lines, 120000));
        std::vector<std::string> h = hints(lines);
        EXPECT_TRUE(inOrder(h,
            {"writer reserved", "CD detected", "making image", "image ready", "cdrecord started",
                "Track 01: ", "fixating", "CD was closed", "verifying"}))
            << ::testing::PrintToString(h);
        // The image is measured first and streamed; an image below 512 sectors is padded.
        std::string out = daemon_->output();
        // Comparing two truth values checks both directions: the argument must be there with "on"
        // and must be absent with "off".
        EXPECT_EQ(std::string(mode) == "on", out.find("\"-print-size\"") != std::string::npos);
        size_t tsize = out.find("\"tsize=");
        EXPECT_EQ(std::string(mode) == "on", tsize != std::string::npos);
        if (tsize != std::string::npos) {
            // The 7 skips the quote and "tsize=", and atoi stops at the first character that is no
            // digit.
            int sectors = std::atoi(out.c_str() + tsize + 7);
            // The padding is only expected below 512 sectors, so the project has to stay small:
            // its 100000 byte file takes 49 sectors of 2048 bytes. An image of 200 sectors, for
            // example, must come with "padsize=312s".
            ASSERT_LT(sectors, 512);
            EXPECT_NE(
                std::string::npos, out.find("\"padsize=" + std::to_string(512 - sectors) + "s\""));
        }
        std::vector<std::string> discs = writtenDiscs();
        ASSERT_EQ(1u, discs.size()) << daemon_->output();
        EXPECT_EQ("MYDISC", volumeID(discs[0]));
        EXPECT_EQ("/a.txt\n/sub\n/sub/b.txt\n", fileList(discs[0]));
        EXPECT_EQ("hello\n", fileContent(discs[0], "/a.txt"));
        // Ends this daemon before the next round starts its own; startDaemon alone would have both
        // alive for a moment. It also makes the log searched above belong to one mode.
        daemon_.reset();
    }
}

TEST_F(BurnSession, MultiSessionDiscKeepsTheFilesOfTheFirstSession)
{
    // The disc stays in the writer between the two jobs.
    startDaemon({{"ejectOnDone", "off"}, {"ejectOnReservation", "off"}}, "CD-R", 1);
    // With both eject settings off and a single writer, the second job finds the disc of the first
    // one still loaded and can add to it.
    EXPECT_EQ("OK cdrecord success",
        burnSmallProject("one", {"setRockRidge"}, nullptr, "burnSession multi"));
    EXPECT_EQ("OK cdrecord success",
        burnSmallProject("two", {"setRockRidge"}, nullptr, "burnSession multi"));
    std::string image = daemon_->path("multi.iso");
    // No "--out" here: the disc was not ejected, so it is read from the drive and not from the
    // output stack.
    ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"image", "1", image}, "").status);
    DaemonHarness::Result show = daemon_->runProgram("Pyxsim", {"show"}, "");
    size_t at = show.out.find("session 2: blocks ");
    ASSERT_NE(std::string::npos, at) << show.out;
    // "session 2: blocks " has 18 characters, and the number after it is the start block. isoinfo
    // needs it with -T, as it would otherwise read the file system of the first session.
    long second = std::atol(show.out.c_str() + at + 18);
    // The second session's tree lists both files because its image was merged with the first; the
    // first session on the same disc must still list its own file alone.
    EXPECT_EQ("/one.txt\n/two.txt\n", fileList(image, second));
    EXPECT_EQ("/one.txt\n", fileList(image)) << "the first session as it was";
    EXPECT_NE(std::string::npos, daemon_->output().find("\"-M\""))
        << "the second image was made against the first";
}

TEST_F(BurnSession, AudioProjectGivesADiscWithTwoAudioTracks)
{
    startDaemon({{"audioCDSupport", "on"}}, "CD-R", 1);
    std::unique_ptr<TestClient> client = openProject("music");
    // Two different lengths, sent in order as two separate tracks of one project.
    for (double seconds : {1.0, 2.0}) {
        std::string wav = audio::toneWAV(44100, 2, seconds);
        EXPECT_EQ("OK track stored",
            client->ask("putTrack " + std::to_string(wav.size()) + " wav", nullptr, 20000, wav));
    }
    // Verifying is asked for on purpose, so that the missing hint below shows that the daemon
    // leaves it out for audio.
    EXPECT_EQ("OK ", client->ask("setVerify"));
    std::vector<std::string> lines;
    EXPECT_EQ("OK cdrecord success", client->ask("burnSession", &lines, 120000));
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "HINT verifying"), lines.end())
        << "audio is not verified";
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "HINT making image"), lines.end());
    // Audio tracks hold no file system for isoinfo to list, so the simulator's own view of the
    // disc is checked instead.
    DaemonHarness::Result show = daemon_->runProgram("Pyxsim", {"show"}, "");
    EXPECT_NE(std::string::npos, show.out.find("track 01 audio")) << show.out;
    EXPECT_NE(std::string::npos, show.out.find("track 02 audio")) << show.out;
    EXPECT_NE(std::string::npos, daemon_->output().find("\"-pad\"")) << "audio tracks are padded";
    std::vector<std::string> sessions = usageLines("sessions");
    ASSERT_FALSE(sessions.empty());
    EXPECT_NE(std::string::npos, sessions[0].find(" A OK")) << sessions[0];
}

TEST_F(BurnSession, BootImageSizeChoosesTheEmulation)
{
    startDaemon({}, "CD-R", 1);
    struct Case {
        long size;
        // 1474560 bytes are 1440 * 1024, a floppy size that El Torito can emulate, so no extra
        // argument is expected. 4 MiB matches no floppy and needs "-no-emul-boot".
        const char* emulation; // the argument after the boot image's name, "" for none
    } cases[] = {{1474560, ""}, {4 * 1024 * 1024, "-no-emul-boot"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::unique_ptr<TestClient> client = openProject("boot" + std::to_string(c.size));
        putFile(*client, "boot/boot.img", std::string(c.size, '\0'));
        EXPECT_EQ("OK ", client->ask("setBootImage /boot/boot.img"));
        EXPECT_EQ("OK cdrecord success", client->ask("burnSession", nullptr, 120000));
        std::string out = daemon_->output();
        // The log keeps growing over both cases, so the search runs from the end; a search from
        // the start would find the first case's arguments again in the second.
        size_t at = out.rfind("\"-eltorito-boot\"");
        ASSERT_NE(std::string::npos, at);
        // A window of 300 characters keeps the check near this one call; substr shortens it when
        // the log ends earlier.
        std::string after = out.substr(at, 300);
        EXPECT_NE(std::string::npos, after.find("\"boot/boot.img\""));
        // For an empty emulation the left side is false, so the argument must then be absent.
        EXPECT_EQ(*c.emulation != 0, after.find("\"-no-emul-boot\"") != std::string::npos) << after;
    }
    std::vector<std::string> discs = writtenDiscs();
    ASSERT_EQ(2u, discs.size());
    for (const std::string& disc : discs)
        EXPECT_NE(std::string::npos, shell("isoinfo -d -i '" + disc + "'").find("El Torito"))
            << disc;
}

TEST_F(BurnSession, ThreeCopiesOnTwoWritersGiveThreeDiscsAndOneReply)
{
    startDaemon();
    std::unique_ptr<TestClient> client = openProject("copies");
    putFile(*client, "c.txt", "copy me\n");
    EXPECT_EQ("OK ", client->ask("setCopies 3"));
    EXPECT_EQ("OK cdrecord success", client->ask("burnSession", nullptr, 120000));
    // Were there a second reply to the job, this ask would read it in place of its own plain "OK
    // ".
    EXPECT_EQ("OK ", client->ask("noop")) << "a single reply for the job";
    std::vector<std::string> discs = writtenDiscs();
    ASSERT_EQ(3u, discs.size()) << daemon_->output();
    // The project did not ask for Rock Ridge, so c.txt has its plain ISO 9660 name: upper case
    // with a version number.
    for (const std::string& disc : discs)
        EXPECT_EQ("copy me\n", fileContent(disc, "/C.TXT;1")) << disc;
    std::string out = daemon_->output();
    for (int copy = 1; copy <= 3; copy++)
        EXPECT_NE(
            std::string::npos, out.find("cdrecord success (copy " + std::to_string(copy) + ")"))
            << copy;
    // Every copy leaves its own record, although the client got one reply for the whole job. Blank
    // lines are not counted.
    std::vector<std::string> sessions = usageLines("sessions");
    EXPECT_EQ(3, std::count_if(sessions.begin(), sessions.end(), [](const std::string& l) {
        return !l.empty();
    }));
}

TEST_F(BurnSession, BlankFastOnARewritableCD)
{
    startDaemon({}, "CD-RW", 1);
    std::vector<std::string> lines;
    EXPECT_EQ("OK cdrecord success", burnSmallProject("rw", {}, nullptr));
    // Blanking belongs to no project, so this client opens the protocol and asks without
    // newSession.
    std::unique_ptr<TestClient> client(new TestClient(daemon_->port()));
    std::vector<std::string> greeting;
    ASSERT_TRUE(client->openProtocol(greeting));
    EXPECT_EQ("OK cdrecord success", client->ask("blank fast", &lines, 60000));
    std::vector<std::string> h = hints(lines);
    EXPECT_TRUE(
        inOrder(h, {"writer reserved", "CD detected", "cdrecord started", "percentDone 100"}))
        << ::testing::PrintToString(h);
    EXPECT_NE(std::string::npos, daemon_->output().find("\"blank=fast\""));
    // The writer is free for the next job.
    EXPECT_EQ("OK cdrecord success", burnSmallProject("again", {}, nullptr));
}

TEST_F(BurnSession, BlankOfAWriteOnceCDFailsAndLeavesTheWriterFree)
{
    // One writer only: if the failed blank kept it reserved, the project below could not be
    // written.
    startDaemon({}, "CD-R", 1);
    std::unique_ptr<TestClient> client(new TestClient(daemon_->port()));
    std::vector<std::string> greeting;
    ASSERT_TRUE(client->openProtocol(greeting));
    EXPECT_EQ(
        "ERR cannot write medium - incompatible format", client->ask("blank fast", nullptr, 60000));
    // Out of the queues and the writer free: the next job is served at once.
    EXPECT_EQ("OK cdrecord success", burnSmallProject("after", {}, nullptr));
}

TEST_F(BurnSession, SimulatorFaultsGiveTheirMessagesAndLeaveTheWriterFree)
{
    // Overburning has to be allowed in the configuration for the case with setOverburn, which
    // expects success from the same fault that fails without it.
    startDaemon({{"overburnSupport", "on"}}, "CD-R", 1);
    struct Case {
        const char* fault;
        std::vector<std::string> options;
        const char* reply;
    } cases[] = {
        {"write-error", {}, "ERR write error"},
        {"no-writable-address", {}, "ERR can't read first writable address"},
        {"high-speed-medium", {}, "ERR Trying to use high speed medium on low speed writer."},
        {"may-not-fit", {}, "ERR may not fit"},
        {"may-not-fit", {"setOverburn"}, "OK cdrecord success"},
        {"reload", {}, "ERR Hardware error. Try again!"},
        {"verify-mismatch", {"setVerify"}, "ERR 1 verify errors"},
        {"crash", {}, "ERR unknown cdrecord error"},
    };
    // Counts up after each fault, so project names stay unique: fault0 is followed by good1, then
    // fault1 by good2.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The fault is set on drive 1, the only writer, before the job starts, and is taken back
        // with "none" before the good project that follows. A writer left blocked therefore shows
        // up in the case that blocked it.
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"fault", "1", c.fault}, "").status);
        std::string reply = burnSmallProject("fault" + std::to_string(n++), c.options);
        // Only the beginning is compared, so a reply may carry more text after the expected words.
        EXPECT_EQ(c.reply, reply.substr(0, std::string(c.reply).size()));
        std::vector<std::string> sessions = usageLines("sessions");
        ASSERT_FALSE(sessions.empty());
        std::string record = sessions.back();
        // Derives the expected last field of the usage record from the reply. "ERR write error"
        // becomes "write error" and then "write_error"; "OK cdrecord success" becomes plain "OK".
        std::string status = reply.substr(reply.find(' ') + 1);
        if (status == "cdrecord success")
            status = "OK";
        // Blanks separate the fields of a record, so the status is stored with underscores; that
        // is what makes the cut after the last blank below give the whole status.
        std::replace(status.begin(), status.end(), ' ', '_');
        EXPECT_EQ(status, record.substr(record.rfind(' ') + 1)) << record;
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"fault", "1", "none"}, "").status);
        EXPECT_EQ("OK cdrecord success", burnSmallProject("good" + std::to_string(n), {}));
    }
    // Lists the direct children of the daemon by name, without a heading. An empty string means
    // none is left, neither running nor waiting to be collected.
    std::string children =
        shell("ps --ppid " + std::to_string(daemon_->pid()) + " -o comm= | grep -v '^ps$'");
    EXPECT_EQ("", children) << "no tool left running";
}

TEST_F(BurnSession, VolumeIDPublisherAndPreparerOfTheDisc)
{
    startDaemon({}, "CD-R", 1);
    // A session without a name has no volume ID: the date becomes it, with "_" for ":"
    // under HFS.
    std::unique_ptr<TestClient> client(new TestClient(daemon_->port()));
    std::vector<std::string> greeting;
    ASSERT_TRUE(client->openProtocol(greeting));
    EXPECT_EQ("OK ", client->ask("setProtocol 3"));
    EXPECT_EQ("OK ", client->ask("newSession"));
    putFile(*client, "h.txt", "hfs\n");
    EXPECT_EQ("OK ", client->ask("setHFS"));
    EXPECT_EQ("OK cdrecord success", client->ask("burnSession", nullptr, 120000));
    std::vector<std::string> discs = writtenDiscs();
    ASSERT_EQ(1u, discs.size());
    std::string id = volumeID(discs[0]);
    // The length is asserted first because the characters are then read by index. YYYY-MM-DD takes
    // positions 0 to 9, the blank is 10 and HH is 11 and 12, which puts the "_" at 13.
    ASSERT_EQ(16u, id.size()) << id; // YYYY-MM-DD HH_MM
    EXPECT_EQ('-', id[4]);
    EXPECT_EQ('-', id[7]);
    EXPECT_EQ(' ', id[10]);
    EXPECT_EQ('_', id[13]);
    std::string d = shell("isoinfo -d -i '" + discs[0] + "'");
    EXPECT_NE(std::string::npos, d.find("Data preparer id: Pyxserver 2.6.5d\n")) << d;
    size_t at = d.find("Publisher id: ");
    ASSERT_NE(std::string::npos, at);
    // "Publisher id: " has 14 characters; the value runs from there to the end of the line.
    std::string publisher = d.substr(at + 14, d.find('\n', at) - at - 14);
    // Only the length of the leading part, 17 characters, is checked, not its text. This client
    // told the daemon no user or organisation, so both appear as unknown.
    EXPECT_EQ(17u, publisher.find(", User: unknown, Org: unknown")) << publisher;
}

TEST_F(BurnSession, ReserveWriterOfflineAnswersAtOnceAndWritesSilently)
{
    startDaemon({}, "CD-R", 1);
    std::unique_ptr<TestClient> client = openProject("offline");
    putFile(*client, "o.txt", "offline\n");
    // Sent without waiting for a reply, so that the lines can be read one at a time and their
    // order checked.
    ASSERT_TRUE(client->sendLine("burnSession --reserveWriterOffline"));
    std::string line;
    // The job's number and key come right before the reply.
    ASSERT_TRUE(client->readLine(line, 20000));
    EXPECT_EQ(0u, line.find("HINT job 1 ")) << line;
    // "HINT job 1 " takes 11 characters, which leaves 32 for the key.
    EXPECT_EQ(43u, line.size()) << line;
    ASSERT_TRUE(client->readLine(line, 20000));
    EXPECT_EQ("OK reserving and burning offline", line);
    // The reply came before the disc was written, so the end of the job can only be seen in the
    // daemon's output.
    ASSERT_TRUE(daemon_->waitForOutput("cdrecord success", 60000));
    // The writer's autoloader takes the disc out at its next look after the eject.
    std::vector<std::string> discs;
    // Up to 200 looks with 50 ms between them, so at least 10 seconds pass before the test gives
    // up on the disc.
    for (int tries = 0; tries < 200 && discs.empty(); tries++)
        if ((discs = writtenDiscs()).empty())
            usleep(50000);
    // Asked after the disc is out, when hints of the job would already have been sent; 200 ms of
    // silence is taken as proof.
    EXPECT_FALSE(client->readLine(line, 200)) << "nothing more reaches the client: " << line;
    ASSERT_EQ(1u, discs.size());
    EXPECT_EQ("offline\n", fileContent(discs[0], "/O.TXT;1"));
}

TEST_F(BurnSession, SilentFixationIsShownAsAnEstimatedPercentage)
{
    // A cdrecord that takes the stream, says it fixates and is then silent for 3 s.
    startDaemon({}, "CD-R", 1, [](DaemonHarness& h) {
        std::string script = h.path("tools/cdrecord-slow");
        // Calls without -data are handed to the usual dummy, so the daemon's other questions to
        // cdrecord still get real answers. The cat reads the stream to its end; without it mkisofs
        // would write into a closed pipe and the job could fail for that reason.
        DaemonHarness::writeFile(script,
            std::string("#!/bin/sh\ncase \" $* \" in *\" -data \"*) ;; *) exec ") +
                DaemonHarness::binDir() +
                "/cdrecord-dummy \"$@\";; esac\n"
                "cat >/dev/null\necho Fixating...\nsleep 3\necho 'Fixating time:    3.000s'\n");
        chmod(script.c_str(), 0755);
        std::string config = h.path("etc/config");
        // The line is appended to the configuration already there, so the harness's other settings
        // stay. This has to happen before the daemon starts and reads it.
        DaemonHarness::writeFile(
            config, DaemonHarness::readFile(config) + "cdrecordSimulationPath " + script + "\n");
    });
    std::vector<std::string> lines;
    EXPECT_EQ("OK cdrecord success", burnSmallProject("slow", {}, &lines));
    // One percent of 150 seconds is 1.5 seconds, so the 3 silent seconds are long enough for the
    // estimate to reach 1 but leave it far from the end. The 100 has to come from the "Fixating
    // time" line.
    std::vector<std::string> h = hints(lines);
    // No "Starting to write" line: the estimate is the parser's default of 150 seconds.
    EXPECT_TRUE(inOrder(h, {"fixating", "percentDone 0", "percentDone 1", "percentDone 100"}))
        << ::testing::PrintToString(h);
}

TEST_F(BurnSession, StreamingMkisofsThatFailsFailsTheCopy)
{
    // An mkisofs that measures well and then ends with an error while it streams (a file
    // vanished): cdrecord writes what it got and ends with 0.
    startDaemon({}, "CD-R", 1, [](DaemonHarness& h) {
        std::string script = h.path("tools/mkisofs");
        // Removed first so that a new file is created; if the entry is a link, writing to it would
        // change the file it points to.
        unlink(script.c_str());
        // The real mkisofs runs in every case and its output is complete. Measuring and version
        // calls keep its true status, while the streaming call ends with 3, so the exit status is
        // the only sign of the failure.
        DaemonHarness::writeFile(script,
            "#!/bin/sh\n/usr/bin/mkisofs \"$@\"; status=$?\n"
            "case \" $* \" in *\" -print-size \"*|*\" -version \"*) exit $status;; esac\nexit 3\n");
        chmod(script.c_str(), 0755);
    });
    std::vector<std::string> lines;
    // cdrecord's success must not hide the failure of the other end of the pipe: the reply and the
    // usage record both name the image.
    EXPECT_EQ("ERR can't make CD-image", burnSmallProject("cut", {}, &lines));
    std::vector<std::string> sessions = usageLines("sessions");
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ("can't_make_CD-image", sessions.back().substr(sessions.back().rfind(' ') + 1));
}

// A boot image that is not in the project is found before any writer is queued for or
// disc touched. When mkisofs fails while it streams, its own reason reaches the client
// before the job's reply, also when the client did not ask for mkisofs's output.
TEST_F(BurnSession, BootImageProblemsAreToldWithTheirCause)
{
    // An mkisofs that, streaming a project holding "streamfails.txt", is asked for a
    // boot image that is not there: it stops after the first blocks with its message.
    startDaemon({}, "CD-R", 1, [](DaemonHarness& h) {
        std::string script = h.path("tools/mkisofs");
        unlink(script.c_str());
        // Measuring and version calls go straight to the real mkisofs, so the failure falls into
        // the streaming call. The test for streamfails.txt uses a relative path and relies on
        // mkisofs being run inside the project's folder. Projects without that file are streamed
        // normally.
        DaemonHarness::writeFile(script,
            "#!/bin/sh\ncase \" $* \" in *\" -print-size \"*|*\" -version \"*) ;;\n"
            "*) [ -e streamfails.txt ] && exec /usr/bin/mkisofs -eltorito-boot vanished.img "
            "-no-emul-boot \"$@\";; esac\nexec /usr/bin/mkisofs \"$@\"\n");
        chmod(script.c_str(), 0755);
    });
    std::unique_ptr<TestClient> client = openProject("boot");
    putFile(*client, "a.txt", "a\n");
    EXPECT_EQ("OK ", client->ask("setBootImage missing.img"));
    std::vector<std::string> lines;
    // Tools may have run before this job, so the count is taken now and compared afterwards
    // instead of being expected to be 0.
    size_t tools = daemon_->countInOutput("Process: \"");
    EXPECT_EQ("ERR boot image missing.img is not in the project",
        client->ask("burnSession", &lines, 30000));
    // The job is numbered, and fails before anything else.
    ASSERT_EQ(1u, lines.size()) << "no queue, no reservation, no tool";
    EXPECT_EQ(0u, lines[0].find("HINT job 1 ")) << lines[0];
    EXPECT_EQ(0u, daemon_->countInOutput("writer reserved - waiting for CD"));
    EXPECT_EQ(tools, daemon_->countInOutput("Process: \""));
    EXPECT_TRUE(usageLines("sessions").empty()) << "no copy recorded";

    // Present, given with a leading "/": the check lets it through.
    client = openProject("booted");
    putFile(*client, "a.txt", "a\n");
    putFile(*client, "boot.img", std::string(2048, 'b'));
    EXPECT_EQ("OK ", client->ask("setBootImage /boot.img"));
    EXPECT_EQ("OK cdrecord success", client->ask("burnSession", nullptr, 60000));

    // Protocol level 1: no MKISOFS lines.
    client.reset(new TestClient(daemon_->port()));
    std::vector<std::string> greeting;
    ASSERT_TRUE(client->openProtocol(greeting));
    EXPECT_EQ("OK ", client->ask("setProtocol 1"));
    EXPECT_EQ("OK ", client->ask("newSession cut"));
    putFile(*client, "streamfails.txt", "x\n");
    // Drops the hint of the first job, so that the checks below see this job's lines alone.
    lines.clear();
    EXPECT_EQ("ERR can't make CD-image", client->ask("burnSession", &lines, 60000));
    // The wording is genisoimage's own, so the test depends on /usr/bin/mkisofs being that
    // program.
    const std::string hint = "HINT mkisofs: genisoimage: Uh oh, I cant find the boot image "
                             "'vanished.img' !";
    // The last line before the reply must be the cause. The check for empty keeps back() from
    // being called on an empty vector.
    EXPECT_EQ(hint, lines.empty() ? std::string() : lines.back())
        << ::testing::PrintToString(lines);
    for (const std::string& line : lines)
        EXPECT_NE(0u, line.find("MKISOFS ")) << line;
    std::vector<std::string> sessions = usageLines("sessions");
    // The records are those of "booted" and "cut"; the project refused for its missing boot image
    // left none.
    ASSERT_EQ(2u, sessions.size());
    EXPECT_EQ("can't_make_CD-image", sessions.back().substr(sessions.back().rfind(' ') + 1));
}

TEST_F(BurnSession, ClientThatLeavesOrCancelsLeavesTheWriterFree)
{
    startDaemon({}, "CD-R", 1);
    // Gone while the job runs: the job ends, the writer and the queues are free.
    {
        std::unique_ptr<TestClient> client = openProject("gone");
        putFile(*client, "g.txt", "gone\n");
        ASSERT_TRUE(client->sendLine("burnSession"));
        std::string line;
        // Reads until cdrecord is running, so that the connection is closed in the middle of the
        // job. The loop also ends when no line arrives within 20 seconds.
        while (client->readLine(line, 20000) && line != "HINT cdrecord started") {
        }
        client->close();
    }
    // Junk and a cancel during the verify: the junk runs after the job, the cancel stops
    // the verify.
    {
        std::unique_ptr<TestClient> client = openProject("cancel");
        putFile(*client, "c.txt", "cancel\n");
        EXPECT_EQ("OK ", client->ask("setVerify"));
        ASSERT_TRUE(client->sendLine("burnSession"));
        std::string line;
        // The cancel must not be sent before this hint, or it would stop the writing instead of
        // the verify and the reply would differ.
        while (client->readLine(line, 20000) && line != "HINT verifying") {
        }
        ASSERT_TRUE(client->sendLine("cancel"));
        std::vector<std::string> lines;
        // Unlike the lines from ask, those from readReply end with the reply itself, which is why
        // back() is compared.
        ASSERT_TRUE(client->readReply(lines, 60000));
        EXPECT_EQ("OK cdrecord success", lines.back()) << "a cancelled verify is no failure";
        // Shows that the connection still takes commands after the cancel and that no second reply
        // is waiting.
        EXPECT_EQ("OK ", client->ask("noop"));
    }
    // With a single writer this succeeds only if both jobs above have let go of it.
    EXPECT_EQ("OK cdrecord success", burnSmallProject("next", {}));
    std::string children =
        shell("ps --ppid " + std::to_string(daemon_->pid()) + " -o comm= | grep -v '^ps$'");
    EXPECT_EQ("", children) << "no tool left running";
}

} // namespace
