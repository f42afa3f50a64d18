// Writing projects to DVD against the running daemon in simulation mode: the medium
// keys, the formatting of blank rewritable DVDs and the appended sessions, checked from
// outside (the disc image with isoinfo, the replies, the daemon's log).
#include "DaemonHarness.h"
#include "WebClient.h"
#include "support/TextLines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string shell(const std::string& command)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (pipe)
        pclose(pipe);
    return out;
}

bool has(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

class DvdSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (shell("command -v mkisofs && command -v isoinfo").find("isoinfo") == std::string::npos)
            GTEST_SKIP() << "needs mkisofs and isoinfo (genisoimage)";
        start("0", {});
    }
    // (Re)starts the daemon with one DVD writer, the simulator's pace and further lines
    // of etc/config.
    void start(const char* speedup, const std::vector<std::string>& configLines)
    {
        daemon_.reset();
        DaemonHarness::Options o;
        o.drives = {"dvd-writer"};
        o.autoloadMedium = "";
        o.items = {{"waitForCD", "1"}, {"ejectOnDone", "off"}, {"ejectOnReservation", "off"}};
        o.configLines = configLines;
        o.env["PYXSIM_SPEEDUP"] = speedup;
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }
    void sim(const std::vector<std::string>& args)
    {
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", args, "").status);
    }
    // A client with one project of one file (of size bytes, or a line naming the project)
    // and the option lines given, ready for "burnSession".
    std::unique_ptr<TestClient> project(
        const std::string& name, const std::vector<std::string>& options, size_t size = 0)
    {
        return oneFileProject(daemon_->port(), name, options,
            size > 0 ? std::string(size, 'd') : "content of " + name + "\n");
    }
    // One project with one file, written with the option lines; the final reply.
    std::string burn(const std::string& name, const std::vector<std::string>& options,
        std::vector<std::string>* lines)
    {
        return project(name, options)->ask("burnSession", lines, 120000);
    }
    // The lines of log/sessions.
    std::vector<std::string> records()
    {
        return splitLines(DaemonHarness::readFile(daemon_->path("log/sessions")));
    }
    std::string image()
    {
        std::string file = daemon_->path("dvd.iso");
        EXPECT_EQ(0, daemon_->runProgram("Pyxsim", {"image", "0", file}, "").status);
        return file;
    }

    // The logged command line of the last dvd+rw-format run: its program line and the
    // argument lines after it.
    std::string formatCommand()
    {
        std::string log = DaemonHarness::readFile(daemon_->path("daemon.out"));
        size_t at = log.rfind("dvd+rw-format-dummy\"");
        if (at == std::string::npos)
            return "";
        size_t end = log.find(" S", at); // the first line of its output
        return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

TEST_F(DvdSession, KeyedDvdPlusRIsAppendedToWithItsKey)
{
    sim({"insert", "0", "DVD+R"});
    std::vector<std::string> lines;
    EXPECT_EQ("OK cdrecord success",
        burn("first", {"setMedium DVD+R", "setWriteProtection abc"}, &lines));
    EXPECT_TRUE(has(lines, "HINT growisofs started"));
    EXPECT_TRUE(has(lines, "HINT capacity 4590208 4590208 "));
    std::string header = shell("isoinfo -d -i " + image());
    EXPECT_NE(std::string::npos, header.find("Data preparer id: Key: abc, Pyxserver")) << header;

    lines.clear();
    EXPECT_EQ(
        "OK cdrecord success", burn("second", {"setMedium DVD+R", "setAcceptKey abc"}, &lines));
    // A session added after the first: growisofs was given -M.
    EXPECT_TRUE(has(lines, "MKISOFS Executing '")) << ::testing::PrintToString(lines);
    size_t executing = 0;
    while (executing < lines.size() && lines[executing].find("Executing") == std::string::npos)
        executing++;
    ASSERT_LT(executing, lines.size());
    const std::string& line = lines[executing];
    ASSERT_NE(std::string::npos, line.find(" -C 0,")) << line;
    std::string start = line.substr(line.find(" -C 0,") + 6);
    start = start.substr(0, start.find(' '));
    std::string files = shell("isoinfo -f -T " + start + " -i " + image());
    EXPECT_NE(std::string::npos, files.find("/FIRST.TXT")) << files;
    EXPECT_NE(std::string::npos, files.find("/SECOND.TXT")) << files;
    std::string text = DaemonHarness::readFile(daemon_->path("log/sessions"));
    EXPECT_NE(std::string::npos, text.find(" SD ")) << text;
}

TEST_F(DvdSession, BlankDvdPlusRwIsFormattedFirstAndWithForceWhenAsked)
{
    sim({"insert", "0", "DVD+RW"});
    std::vector<std::string> lines;
    EXPECT_EQ("OK cdrecord success", burn("first", {"setMedium DVD+RW"}, &lines));
    EXPECT_TRUE(has(lines, "HINT dvd-format started"));
    EXPECT_EQ(std::string::npos, formatCommand().find("-force")) << formatCommand();
    EXPECT_NE(std::string::npos, shell("isoinfo -f -i " + image()).find("/FIRST.TXT"));

    lines.clear();
    EXPECT_EQ("OK cdrecord success", burn("again", {"setMedium DVD+RW", "setFormat"}, &lines));
    EXPECT_TRUE(has(lines, "HINT dvd-format started"));
    EXPECT_NE(std::string::npos, formatCommand().find("-force")) << formatCommand();
    // A fresh start: only the new project is on the disc.
    std::string files = shell("isoinfo -f -i " + image());
    EXPECT_NE(std::string::npos, files.find("/AGAIN.TXT")) << files;
    EXPECT_EQ(std::string::npos, files.find("/FIRST.TXT")) << files;
}

// A medium that the session may not write is ejected with its numbered line, and the
// reservation waits on: for a medium that will do, or until the client cancels.
TEST_F(DvdSession, RefusedMediumIsEjectedAndTheReservationWaitsOn)
{
    struct Case {
        const char* what;
        const char* medium; // put in the writer before the job
        std::vector<std::string> written; // options of a first job on it; none: left blank
        std::vector<std::string> options; // of the job that is refused
        std::vector<std::string> numbered; // its numbered lines, in order
        bool cancel; // the client cancels; else the autoloader brings a blank DVD+R
    } cases[] = {
        {"another key", "DVD+R", {"setMedium DVD+R", "setWriteProtection abc"},
            {"setMedium DVD+R", "setAcceptKey xyz"},
            {"903 abc", "905 invalid user ID \"abc\" -> eject"}, true},
        {"no key of its own", "DVD+R", {"setMedium DVD+R", "setWriteProtection abc"},
            {"setMedium DVD+R"}, {"903 abc", "905 invalid user ID \"abc\" -> eject"}, false},
        {"without a key", "DVD+R", {"setMedium DVD+R"},
            {"setMedium DVD+R", "setRejectWithoutUserID"}, {"904 no user ID -> eject"}, true},
        {"blank refused", "DVD+R", {}, {"setMedium DVD+R", "setRejectEmptyCD"},
            {"902 medium is blank -> eject"}, true},
        {"other type", "DVD+RW", {}, {"setMedium DVD+R"},
            {"901 DVD+RW", "901 DVD+R expected, DVD+RW found -> eject"}, true},
    };
    const std::string eject = "\"-eject\"";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim({"insert", "0", c.medium});
        if (!c.written.empty()) {
            std::vector<std::string> lines;
            ASSERT_EQ("OK cdrecord success", burn("first" + std::to_string(n), c.written, &lines));
        }
        size_t before = records().size();
        size_t ejects = daemon_->countInOutput(eject);
        std::unique_ptr<TestClient> client = project("refused" + std::to_string(n++), c.options);
        // The autoloader takes the refused disc off the open tray at the next look.
        if (!c.cancel)
            sim({"autoload", "0", "DVD+R"});
        ASSERT_TRUE(client->sendLine("burnSession"));
        std::vector<std::string> numbered;
        std::string line;
        while (numbered.size() < c.numbered.size() && client->readLine(line, 30000))
            if (line.size() > 4 && line[0] == '9' && line[3] == ' ')
                numbered.push_back(line);
        EXPECT_EQ(c.numbered, numbered);
        // The refused disc goes out of the drive before the reservation looks again.
        EXPECT_TRUE(daemon_->waitForOutput(eject, 30000, ejects + 1)) << "the disc is ejected";
        std::vector<std::string> lines;
        if (c.cancel) {
            ASSERT_TRUE(client->sendLine("cancel"));
            ASSERT_TRUE(client->readReply(lines, 30000));
            EXPECT_EQ("ERR reservation cancelled", lines.back());
            EXPECT_EQ(before, records().size()) << "nothing was written";
        } else {
            ASSERT_TRUE(client->readReply(lines, 60000));
            EXPECT_EQ("OK cdrecord success", lines.back());
            EXPECT_EQ(before + 1, records().size());
            std::string show = daemon_->runProgram("Pyxsim", {"show"}, "").out;
            EXPECT_NE(std::string::npos, show.find("out 1")) << "the refused disc came out\n"
                                                             << show;
            sim({"autoload", "0", "off"});
        }
        EXPECT_EQ("", busyWriters(daemon_->port()));
    }
}

// A growisofs that fails fails the job with its own line, which the usage record keeps;
// the writer is free for the next job.
TEST_F(DvdSession, GrowisofsFailureIsTheReplyAndTheRecord)
{
    // One writer and no fresh medium: the failed copy is not to be written again.
    start("0", {"copyRetries 0"});
    struct Case {
        const char* fault;
        const char* reply; // its start; the block address of a sense line varies
    } cases[] = {
        {"growisofs-abort", "ERR :-( next session would cross 4GB boundary, aborting..."},
        {"growisofs-sense", "ERR :-[ WRITE@LBA="},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        sim({"insert", "0", "DVD+RW"});
        sim({"fault", "0", c.fault});
        size_t before = records().size();
        std::vector<std::string> lines;
        std::string reply = burn("fails" + std::to_string(n++), {"setMedium DVD+RW"}, &lines);
        EXPECT_EQ(0u, reply.find(c.reply)) << reply;
        if (std::string(c.fault) == "growisofs-sense") {
            EXPECT_NE(std::string::npos,
                reply.find("h failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error"))
                << reply;
        }
        std::vector<std::string> after = records();
        ASSERT_EQ(before + 1, after.size());
        std::string status = reply.substr(4);
        for (char& ch : status)
            if (ch == ' ')
                ch = '_';
        EXPECT_EQ(" SD " + status, after.back().substr(after.back().rfind(" SD "))) << after.back();
        EXPECT_EQ("", busyWriters(daemon_->port()));
        sim({"fault", "0", "none"});
        EXPECT_EQ(
            "OK cdrecord success", burn("next" + std::to_string(n), {"setMedium DVD+RW"}, &lines));
    }
}

// A client that leaves while its DVD is written: the job ends as it would have, with its
// record, and the next job gets the writer.
TEST_F(DvdSession, ClientThatLeavesDuringTheWriteLeavesTheWriterFree)
{
    // Slow enough that the client leaves while growisofs writes: 1x, a megabyte and a half.
    start("10", {});
    sim({"insert", "0", "DVD+R"});
    std::unique_ptr<TestClient> client =
        project("left", {"setMedium DVD+R", "setSpeed 1"}, 1536 << 10);
    ASSERT_TRUE(client->sendLine("burnSession"));
    std::string line;
    bool writing = false;
    while (
        client->readLine(line, 30000) && !(writing && line.compare(0, 16, "HINT percentDone") == 0))
        writing = writing || line == "HINT growisofs started";
    ASSERT_EQ(0u, line.find("HINT percentDone")) << line;
    client->close();
    std::vector<std::string> lines;
    EXPECT_EQ("OK cdrecord success", burn("next", {"setMedium DVD+R"}, &lines));
    std::vector<std::string> after = records();
    ASSERT_EQ(2u, after.size());
    EXPECT_NE(std::string::npos, after[0].find(" SD OK")) << after[0];
    EXPECT_EQ("", busyWriters(daemon_->port()));
}

// A medium type that no writer offers is refused at once, also when its name begins
// another's: "DVD-R" against "DVD-RW".
TEST_F(DvdSession, DvdMinusRIsRefusedWhenTheWritersOfferOnlyTheRewritables)
{
    start("0", {"device.PYXSIMDVD-RWDVD+RW16-1.DVD-R 0", "device.PYXSIMDVD-RWDVD+RW16-1.DVD+R 0"});
    TestClient client(daemon_->port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(client.openProtocol(greeting));
    EXPECT_NE(greeting.end(), std::find(greeting.begin(), greeting.end(), "HINT DVD-RW DVD+RW"))
        << ::testing::PrintToString(greeting);
    EXPECT_EQ("ERR No DVD-R writer available!", client.ask("setMedium DVD-R"));
    EXPECT_EQ("ERR No DVD+R writer available!", client.ask("setMedium DVD+R"));
    EXPECT_EQ("OK ", client.ask("setMedium DVD-RW"));
}

// The records of a DVD write hold the bytes it wrote: none for a growisofs that fails
// before its first figure, the new session's for an append with "-M"; in "sessions",
// in the history and statistics of /status.json, and in both once the daemon has read
// "sessions" back at its next start.
TEST_F(DvdSession, RecordsHoldTheBytesTheWriteWrote)
{
    sim({"insert", "0", "DVD+RW"});
    sim({"fault", "0", "growisofs-abort"});
    std::vector<std::string> lines;
    EXPECT_EQ(0u, burn("fails", {"setMedium DVD+RW"}, &lines).find("ERR "));
    sim({"fault", "0", "none"});
    sim({"insert", "0", "DVD+R"});
    const size_t sizes[] = {1 << 20, 3 << 20};
    // Named as Pyxclient names its user: "system" and "user" make the user ID.
    EXPECT_EQ("OK cdrecord success",
        project("first", {"setMedium DVD+R", "system Pyxclient", "user noID root"}, sizes[0])
            ->ask("burnSession", nullptr, 60000));
    EXPECT_EQ("OK cdrecord success",
        project("second", {"setMedium DVD+R"}, sizes[1])->ask("burnSession", nullptr, 60000));

    // The blocks of each session on the disc, as the simulator holds them.
    std::string show = daemon_->runProgram("Pyxsim", {"show"}, "").out;
    std::vector<long long> expected = {0};
    for (const char* session : {"session 1: blocks ", "session 2: blocks "}) {
        size_t at = show.find(session);
        ASSERT_NE(std::string::npos, at) << show;
        long long first = 0, last = 0;
        ASSERT_EQ(2, sscanf(show.c_str() + at + strlen(session), "%lld-%lld", &first, &last));
        expected.push_back((last - first + 1) * 2048);
    }
    ASSERT_GT(expected[2], (long long)sizes[1]) << "the append holds the second project";

    // The sixth word of each "sessions" line.
    std::vector<std::string> got = records();
    ASSERT_EQ(3u, got.size());
    long long mb = 0;
    for (size_t i = 0; i < got.size(); i++) {
        std::vector<std::string> words;
        std::istringstream in(got[i]);
        for (std::string w; in >> w;)
            words.push_back(w);
        ASSERT_LE(6u, words.size()) << got[i];
        EXPECT_EQ(std::to_string(expected[i]), words[5]) << got[i];
        mb += expected[i] / 1024 / 1024;
    }
    for (int restart = 0; restart < 2; restart++) {
        SCOPED_TRACE(restart ? "read back at the next start" : "as recorded");
        nlohmann::json doc = nlohmann::json::parse(webGet(daemon_->port(), "/status.json").body);
        const nlohmann::json& history = doc["history"];
        ASSERT_EQ(3u, history.size()) << doc.dump();
        for (size_t i = 0; i < 3; i++) {
            // Newest first.
            EXPECT_EQ(expected[2 - i] / 1024, history[i]["sizeKB"].get<long long>()) << i;
        }
        // The user of a row is the user ID the "sessions" line holds, whichever way the
        // row came.
        EXPECT_EQ("unknown", history[0].value("user", "")) << doc.dump();
        EXPECT_EQ("Pyxclient-root", history[1].value("user", "")) << doc.dump();
        const char* total = restart ? "mbTotal" : "mbSinceStart";
        EXPECT_EQ(mb, doc["statistics"][total].get<long long>()) << doc["statistics"].dump();
        if (!restart) {
            ASSERT_EQ(0, daemon_->stop());
            ASSERT_TRUE(daemon_->start());
        }
    }
}

// An image stream that breaks off inside growisofs: the client learns mkisofs's own
// reason before the reply, also when it did not ask for mkisofs's output.
TEST_F(DvdSession, MkisofsThatFailsInsideGrowisofsTellsItsReason)
{
    // The simulator's mkisofs, asked for a boot image that is not there when the project
    // holds "streamfails.txt": it stops after the first blocks with its message.
    std::string script = daemon_->path("tools/mkisofs");
    std::string mkisofs = std::string(DaemonHarness::binDir()) + "/mkisofs-dummy";
    ASSERT_EQ(0, unlink(script.c_str()));
    DaemonHarness::writeFile(script,
        "#!/bin/sh\ncase \" $* \" in *\" -version \"*|*\" -print-size \"*) ;;\n"
        "*) [ -e streamfails.txt ] && exec " +
            mkisofs + " -eltorito-boot vanished.img -no-emul-boot \"$@\";; esac\nexec " + mkisofs +
            " \"$@\"\n");
    ASSERT_EQ(0, chmod(script.c_str(), 0755));
    sim({"insert", "0", "DVD+R"});
    TestClient client(daemon_->port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(client.openProtocol(greeting));
    EXPECT_EQ("OK ", client.ask("setProtocol 1"));
    EXPECT_EQ("OK ", client.ask("newSession cut"));
    EXPECT_EQ("OK file stored",
        client.ask("putFile streamfails.txt 2 644 1000000000", nullptr, 20000, "x\n"));
    EXPECT_EQ("OK ", client.ask("setMedium DVD+R"));
    std::vector<std::string> lines;
    EXPECT_EQ("ERR :-( write failed: Input/output error", client.ask("burnSession", &lines, 60000));
    EXPECT_TRUE(
        has(lines, "HINT mkisofs: genisoimage: Uh oh, I cant find the boot image 'vanished.img' !"))
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(has(lines, "MKISOFS ")) << "the client did not ask for mkisofs's output";
}

} // namespace
