// Tests of the simulator's tools, run as the server runs them, against a throw-away room.
#include "support/TempDir.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <chrono>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
struct Result {
    std::string output; // standard output and standard error, merged
    int status; // exit status, or 128 + signal
};

// Asks the shell, whose command -v succeeds only if the name can be resolved. The lookup uses the
// PATH of the test process; the folder that sh() puts in front applies to the commands of sh()
// alone.
bool haveTool(const char* name)
{
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Each test gets a folder of its own with a small data tree and a room for the simulator, and
// drives the tools through sh(). What the drives hold lives on disk in that room, not in this
// object, so the order of commands in a test matters: a drive has to be added, for example, before
// a medium can be inserted.
class SimulatorTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTool("mkisofs") || !haveTool("isoinfo"))
            GTEST_SKIP() << "needs mkisofs and isoinfo (genisoimage)";
        ASSERT_TRUE(dir_.ok());
        room_ = tmp_ + "/room";
        // The tools run as child processes and pick these variables up from the environment. A
        // speedup of 0 lets them run without the simulated waits; tests that need pacing change
        // the value and put 0 back.
        setenv("PYXSIM_DIR", room_.c_str(), 1);
        setenv("PYXSIM_SPEEDUP", "0", 1);
        setenv("MKISOFS", "mkisofs", 1);
        mkdir((tmp_ + "/data").c_str(), 0755);
        mkdir((tmp_ + "/data/sub").c_str(), 0755);
        std::ofstream(tmp_ + "/data/a.txt") << "hello\n";
        // 300000 bytes fill 147 sectors of 2048 bytes, the last one partly. The letters step by 15
        // through the alphabet, since 7919 % 26 is 15 (a, p, e and so on), and 2048 is no multiple
        // of 26, so neighbouring sectors differ.
        std::string big(300000, 'x');
        for (size_t i = 0; i < big.size(); i++)
            big[i] = static_cast<char>('a' + (i * 7919) % 26);
        std::ofstream(tmp_ + "/data/sub/b.bin") << big;
    }
    void TearDown() override
    {
        if (!dir_.remove())
            ADD_FAILURE() << "cannot remove " << tmp_;
    }
    // Runs a shell command line in the temporary folder with the tools first in PATH.
    Result sh(const std::string& command)
    {
        // The parentheses put the whole command list under one 2>&1, while a 2>/dev/null inside
        // the command still drops that tool's messages first. Each call starts a new shell, so a
        // cd or a shell variable set in one command is gone in the next.
        std::string line =
            "cd '" + tmp_ + "' && PATH='" SIM_BINDIR "':$PATH; (" + command + ") 2>&1";
        FILE* pipe = popen(line.c_str(), "r");
        // The status starts at -1, so that a pipe which could not be opened is not taken for a
        // successful run.
        Result result{std::string(), -1};
        if (pipe == nullptr)
            return result;
        char buffer[4096];
        size_t n;
        // Reads to the end before pclose(), or a tool with much output would be cut off by the
        // closed pipe.
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.output.append(buffer, n);
        int status = pclose(pipe);
        // A tool killed by signal 9 gives 137 either way: the shell reports 128 + 9 as its own
        // exit status, or, if the shell process was replaced by the tool, the signal itself is
        // seen here.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }
    // An ASSERT in a helper returns only from the helper: the test is marked as failed, yet its
    // next line still runs.
    void must(const std::string& command)
    {
        Result r = sh(command);
        ASSERT_EQ(0, r.status) << command << "\n" << r.output;
    }
    // Writes the data folder (or `dir`) as a session the way the server streams it.
    // With `copy`, the stream is also kept in that file (mkisofs puts the time into the
    // image, so a second mkisofs run would not give the same bytes).
    Result writeSession(const std::string& dev, const std::string& dir, const std::string& extra,
        const std::string& mkisofsExtra = std::string(), const std::string& copy = std::string())
    {
        // mkisofs runs twice with the same options. The first run prints only the size in sectors,
        // which the writer needs as tsize because a pipe has no length; the second one streams the
        // image. Different options could make the two sizes disagree.
        std::string mk = "cd " + dir + " && mkisofs -quiet -R -J " + mkisofsExtra;
        Result size = sh(mk + " -print-size . 2>/dev/null");
        std::string sectors = size.output.substr(0, size.output.find('\n'));
        // The cd holds for the whole pipeline, so relative paths in mkisofsExtra start from dir
        // and the copy needs its full path. The status returned is that of cdrecord-dummy, the
        // last command of the pipe.
        return sh(mk + " . | " + (copy.empty() ? "" : "tee '" + tmp_ + "/" + copy + "' | ") +
            "cdrecord-dummy dev=" + dev + " gracetime=2 " + extra + " speed=8 -v tsize=" + sectors +
            "s -waiti -data -");
    }
    TempDir dir_{"pyxsim-test"};
    // Initialized from dir_, so it has to stay declared after it.
    std::string tmp_ = dir_.path();
    std::string room_;
};
} // namespace

TEST_F(SimulatorTools, VersionAndHelpLookLikeCdrecord)
{
    Result version = sh("cdrecord-dummy -version");
    EXPECT_EQ(0, version.status);
    std::string first = version.output.substr(0, version.output.find('\n'));
    EXPECT_EQ("Cdrecord-dummy 1.1.11", first);
    EXPECT_EQ(std::string::npos, first.find("dvd"));
    EXPECT_EQ(std::string::npos, sh("cdrecord-dummy -version 2>/dev/null").output.find("Cdrecord"))
        << "not on stderr";
    EXPECT_NE(std::string::npos, sh("cdrecord-dummy -help").output.find("\tgracetime=#\t"));
    Result grow = sh("growisofs-dummy -version");
    EXPECT_NE(std::string::npos, grow.output.find("growisofs by"));
    EXPECT_NE(std::string::npos, grow.output.find("version 7.1,"));
}

// Drives are numbered in the order they are added, and the number becomes the middle part of the
// address: reader 0,0,0, CD writer 0,1,0, DVD writer 0,2,0. Vendor and product are padded to 8 and
// 16 characters, as in a SCSI inquiry, so "ACME" is followed by four blanks.
TEST_F(SimulatorTools, ScanListsAddedDrivesInTheRealLayout)
{
    must("Pyxsim add reader && Pyxsim add cd-writer && Pyxsim add dvd-writer --vendor ACME "
         "--product 'DVD+RW X1'");
    for (const char* scan : {"cdrecord-dummy -scanbus", "cdrecord-dummy dev=ATAPI -scanbus"}) {
        Result r = sh(scan);
        ASSERT_EQ(0, r.status) << r.output;
        EXPECT_NE(std::string::npos,
            r.output.find("\t0,0,0\t  0) 'PYXSIM  ' 'CD-ROM 48x SIM  ' '1.00' Removable CD-ROM\n"))
            << r.output;
        EXPECT_NE(std::string::npos,
            r.output.find("\t0,1,0\t  1) 'PYXSIM  ' 'CD-RW 52x SIM   ' '1.00' Removable CD-ROM\n"));
        EXPECT_NE(std::string::npos,
            r.output.find("\t0,2,0\t  2) 'ACME    ' 'DVD+RW X1       ' '1.00' Removable CD-ROM\n"));
        EXPECT_NE(std::string::npos, r.output.find("\t0,3,0\t  3) *\n"));
    }
    Result inq = sh("cdrecord-dummy dev=0,1,0 -inq");
    EXPECT_EQ(0, inq.status);
    EXPECT_NE(std::string::npos,
        inq.output.find("Vendor_info    : 'PYXSIM  '\nIdentifikation : 'CD-RW 52x SIM   "
                        "'\nRevision       : '1.00'\n"));
    // Once the room holds no drive the scan itself fails, instead of printing an empty list.
    must("Pyxsim reset");
    Result empty = sh("cdrecord-dummy -scanbus");
    EXPECT_EQ(255, empty.status);
    EXPECT_NE(std::string::npos, empty.output.find("Cannot open SCSI driver!"));
}

// Follows one disc through two sessions: written and left open with -multi, then extended with a
// session that carries the earlier files over and closes it. Each step uses what the one before
// left on the disc, so the order cannot change.
TEST_F(SimulatorTools, StreamedImageComesBackByteIdenticalAndSecondSessionKeepsFiles)
{
    must("Pyxsim add cd-writer && Pyxsim insert 0 CD-R");
    Result blankInfo = sh("cdrecord-dummy dev=0,0,0 -msinfo");
    EXPECT_EQ(255, blankInfo.status);
    EXPECT_NE(std::string::npos, blankInfo.output.find("Cannot read session offset"));
    Result w =
        writeSession("0,0,0", "data", "-multi", "-p 'Key: abc, Pyxserver 2.6.5d'", "first.iso");
    ASSERT_EQ(0, w.status) << w.output;
    EXPECT_NE(std::string::npos,
        w.output.find(
            "Starting to write CD/DVD at speed   8.0 in real TAO mode for multi session.\n"));
    EXPECT_NE(std::string::npos,
        w.output.find("Blocks total: 359849 Blocks current: 359849 Blocks remaining: "));
    EXPECT_NE(std::string::npos, w.output.find("\rTrack 01:    0 of    0 MB written (fifo 100%)"));
    EXPECT_NE(std::string::npos, w.output.find("\nFixating...\nFixating time:"));
    must("Pyxsim image 0 disc1.iso && cmp disc1.iso first.iso");
    long sectors = static_cast<long>(TempDir::readFile(tmp_ + "/first.iso").size() / 2048);
    Result info = sh("cdrecord-dummy dev=0,0,0 -msinfo 2>/dev/null");
    // The next session may start 11400 blocks after the end of the first. An image of 331 blocks,
    // for example, gives "0,11731": the start of the last session, then the next writable address.
    EXPECT_EQ("0," + std::to_string(sectors + 11400) + "\n", info.output);
    if (haveTool("Pyxverify-dummy")) {
        Result v = sh("Pyxverify-dummy data /dev/scd0");
        EXPECT_EQ(0, v.status) << v.output;
        Result h = sh("Pyxverify-dummy -readISOHeader 0 /dev/scd0");
        EXPECT_NE(std::string::npos, h.output.find("preparer ID = Key: abc, Pyxserver 2.6.5d\n"))
            << h.output;
    }
    // The second session, made against the image Pyxsim gives back, closes the disc.
    must("mkdir -p more && echo second > more/c.txt");
    // Drops the line feed, which would otherwise split the command lines that take this value
    // after -C.
    std::string ms = info.output.substr(0, info.output.size() - 1);
    // The server's own form, "-M" with the drive's address, reads the same earlier session.
    Result direct = sh(
        "cd more && mkisofs-dummy -quiet -R -J -C " + ms + " -M 0,0,0 -print-size . 2>/dev/null");
    Result viaImage = sh(
        "cd more && mkisofs -quiet -R -J -C " + ms + " -M ../disc1.iso -print-size . 2>/dev/null");
    EXPECT_EQ(0, direct.status);
    EXPECT_EQ(viaImage.output, direct.output);
    // No -multi this time, so the disc is closed: -msinfo fails afterwards and a third session is
    // refused below. The drive is named by its device file here, by its address in the first call.
    Result w2 = writeSession("/dev/scd0", "more", "", "-C " + ms + " -M ../disc1.iso");
    ASSERT_EQ(0, w2.status) << w2.output;
    EXPECT_NE(std::string::npos, w2.output.find("for single session."));
    Result toc = sh("cdrecord-dummy dev=0,0,0 -toc");
    EXPECT_NE(std::string::npos,
        toc.output.find("track:   2 lba:     " + std::to_string(sectors + 11400)));
    EXPECT_NE(std::string::npos, toc.output.find("Driver flags   : MMC-3 SWABAUDIO BURNFREE"));
    Result closed = sh("cdrecord-dummy dev=0,0,0 -msinfo");
    EXPECT_EQ(255, closed.status);
    must("Pyxsim image 0 disc2.iso");
    // With -T isoinfo starts at the second session. Its directory has to list a.txt and sub/b.bin
    // too, although they were written with the first one.
    Result files = sh("isoinfo -R -f -i disc2.iso -T " + std::to_string(sectors + 11400));
    EXPECT_NE(std::string::npos, files.output.find("/a.txt")) << files.output;
    EXPECT_NE(std::string::npos, files.output.find("/c.txt"));
    EXPECT_NE(std::string::npos, files.output.find("/sub/b.bin"));
    if (haveTool("Pyxverify-dummy")) {
        // c.txt joins the data folder first, because the disc now shows the files of both
        // sessions.
        must("cp more/c.txt data/ && Pyxverify-dummy data /dev/scd0");
    }
    Result again = writeSession("0,0,0", "data", "-multi");
    EXPECT_NE(0, again.status);
    EXPECT_NE(std::string::npos, again.output.find("may not fit on current disk")) << again.output;
}

TEST_F(SimulatorTools, FaultsGiveTheLinesTheServerReads)
{
    // Each entry names a fault, the medium it needs, a command that meets it, a piece of text that
    // must be in the merged output, and whether the exit status must differ from zero. Only
    // may-not-fit ends well: it warns and the write goes through.
    struct Case {
        const char* name;
        const char* fault;
        const char* medium;
        const char* command;
        const char* line;
        bool fails;
    } cases[] = {
        {"no medium", "no-medium", "CD-R", "cdrecord-dummy dev=0,0,0 -inq -V",
            "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0\n", true},
        {"tray open", "tray-open", "CD-R", "cdrecord-dummy dev=0,0,0 -inq -V",
            "Mode Sense Data 00 1E 71", true},
        {"becoming ready", "becoming-ready", "CD-R", "cdrecord-dummy dev=0,0,0 -inq -V",
            "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready)", true},
        {"write error", "write-error", "CD-R",
            "cdrecord-dummy dev=0,0,0 gracetime=2 -v -data first.iso",
            "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0\n", true},
        {"no writable address", "no-writable-address", "CD-R",
            "cdrecord-dummy dev=0,0,0 -v -data first.iso", "Cannot read first writable address",
            true},
        {"high speed medium", "high-speed-medium", "CD-RW",
            "cdrecord-dummy dev=0,0,0 -v -data first.iso",
            "Trying to use high speed medium on low speed writer.\n", true},
        {"reload", "reload", "CD-R", "cdrecord-dummy dev=0,0,0 -v -data first.iso",
            "Re-load disk and hit <CR>", true},
        {"may not fit", "may-not-fit", "CD-R",
            "cdrecord-dummy dev=0,0,0 gracetime=2 -v -data first.iso",
            "WARNING: Data may not fit on current disk.\n", false},
        {"verify mismatch", "verify-mismatch", "CD-R",
            "cdrecord-dummy dev=0,0,0 -data first.iso >/dev/null; Pyxverify-dummy data /dev/scd0",
            "error: ", true},
        {"growisofs abort", "growisofs-abort", "DVD+RW",
            "growisofs-dummy -Z /dev/scd0 -use-the-force-luke=notray -R data",
            ":-( next session would cross 4GB boundary, aborting...", true},
        {"growisofs sense", "growisofs-sense", "DVD+RW",
            "cd data && growisofs-dummy -Z /dev/scd0 -use-the-force-luke=notray -R .",
            ":-[ WRITE@LBA=", true},
    };
    // Made once for the whole table: the file lies beside the room, not in it, so the resets below
    // leave it alone.
    must("cd data && mkisofs -quiet -R -J . > ../first.iso");
    for (const Case& c : cases) {
        if (std::string(c.fault) == "verify-mismatch" && !haveTool("Pyxverify-dummy"))
            continue;
        // A new room for each entry, so that neither a leftover fault nor a used disc reaches the
        // next one. The drive is a DVD writer because the table uses both CD and DVD media.
        must("Pyxsim reset && Pyxsim add dvd-writer && Pyxsim insert 0 " + std::string(c.medium));
        must(std::string("Pyxsim fault 0 ") + c.fault);
        Result r = sh(c.command);
        EXPECT_NE(std::string::npos, r.output.find(c.line)) << c.name << ":\n" << r.output;
        EXPECT_EQ(c.fails, r.status != 0) << c.name << ":\n" << r.output;
    }
    // growisofs 7.1's sense shape and its exit status of 128 + EIO.
    must("Pyxsim reset && Pyxsim add dvd-writer && Pyxsim insert 0 DVD+R && Pyxsim fault 0 "
         "growisofs-sense");
    Result sense = sh("cd data && growisofs-dummy -Z /dev/scd0 -use-the-force-luke=notray -R .");
    EXPECT_EQ(133, sense.status) << sense.output;
    EXPECT_NE(std::string::npos,
        sense.output.find("h failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error\n"))
        << sense.output;
    // becoming-ready lasts for three inquiries.
    must("Pyxsim reset && Pyxsim add cd-writer && Pyxsim insert 0 CD-R && Pyxsim fault 0 "
         "becoming-ready");
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(255, sh("cdrecord-dummy dev=0,0,0 -inq -V").status) << i;
    EXPECT_EQ(0, sh("cdrecord-dummy dev=0,0,0 -inq -V").status);
}

TEST_F(SimulatorTools, CrashLeavesAConsistentUnlockedDisc)
{
    must("cd data && mkisofs -quiet -R -J . > ../first.iso");
    // The last field tells what the crash does to the medium: a write-once disc is spoilt, while a
    // rewritable one stays usable and is written again below.
    struct Case {
        const char* medium;
        const char* command;
        bool damaged;
    } cases[] = {
        {"CD-R", "cdrecord-dummy dev=0,0,0 gracetime=2 -v -data first.iso", true},
        {"CD-RW", "cdrecord-dummy dev=0,0,0 gracetime=2 -v -data first.iso", false},
        {"DVD-R", "growisofs-dummy -Z /dev/scd0=first.iso -use-the-force-luke=notray", true},
        {"DVD+RW", "growisofs-dummy -Z /dev/scd0=first.iso -use-the-force-luke=notray", false},
        {"DVD+RW", "cd data && growisofs-dummy -Z /dev/scd0 -use-the-force-luke=notray -R .",
            false},
    };
    for (const Case& c : cases) {
        std::string name = std::string(c.medium) + ": " + c.command;
        must("Pyxsim reset && Pyxsim add dvd-writer && Pyxsim add cd-writer && Pyxsim insert 0 " +
            std::string(c.medium));
        must("Pyxsim fault 0 crash");
        Result r = sh(c.command);
        EXPECT_EQ(128 + 9, r.status) << name << "\n" << r.output;
        // Takes the fault away, so that the checks and the second write below run undisturbed.
        must("Pyxsim fault 0 none");
        // The lock died with the tool, and the interrupted session is not on the disc.
        Result toc = sh("timeout 10 cdrecord-dummy dev=0,0,0 -toc");
        EXPECT_NE(std::string::npos, toc.output.find("Cannot read TOC header")) << name << "\n"
                                                                                << toc.output;
        Result show = sh("Pyxsim show");
        EXPECT_EQ(c.damaged, show.output.find("DAMAGED") != std::string::npos) << name << "\n"
                                                                               << show.output;
        if (!c.damaged) {
            // A rewritable disc must take a complete write after the crash, from the same tool
            // that crashed. first.iso is used even for the entry in which growisofs-dummy makes
            // the image itself, since cmp needs an image whose bytes are known.
            Result w = sh(std::string(c.command).find("growisofs") == std::string::npos
                    ? "cdrecord-dummy dev=0,0,0 gracetime=2 -v -data first.iso"
                    : "growisofs-dummy -Z /dev/scd0=first.iso -use-the-force-luke=notray");
            EXPECT_EQ(0, w.status) << name << "\n" << w.output;
            must("Pyxsim image 0 back.iso && cmp back.iso first.iso");
        }
    }
}

TEST_F(SimulatorTools, KilledWriterReleasesTheDrive)
{
    must("(cd data && mkisofs -quiet -R -J . > ../first.iso) && Pyxsim add cd-writer && Pyxsim "
         "insert 0 CD-RW");
    // With the waits in place the kill lands in the middle of the write; unpaced, the tool might
    // finish first.
    setenv("PYXSIM_SPEEDUP", "1", 1);
    // Killed once blocks have reached the disc: at the first progress line.
    Result r =
        sh("cdrecord-dummy dev=0,0,0 gracetime=2 -v -data first.iso > out.txt 2>&1 & pid=$!; "
           "for i in $(seq 1 1000); do grep -q 'MB written' out.txt && break; sleep 0.01; done; "
           "kill -9 $pid; wait $pid; echo status=$?");
    setenv("PYXSIM_SPEEDUP", "0", 1);
    EXPECT_NE(std::string::npos, r.output.find("status=137")) << r.output;
    EXPECT_NE(std::string::npos, TempDir::readFile(tmp_ + "/out.txt").find("MB written"));
    Result toc = sh("timeout 10 cdrecord-dummy dev=0,0,0 -toc");
    EXPECT_NE(std::string::npos, toc.output.find("Cannot read TOC header")) << toc.output;
}

TEST_F(SimulatorTools, BadArgumentsAreRefusedInTheToolsStyle)
{
    must("Pyxsim add cd-writer");
    // Text and exact status are both checked, because the tools differ: cdrecord-dummy ends with
    // 255, while Pyxsim ends with 2 for an unknown word and 1 for a drive that is not there.
    struct Case {
        const char* command;
        const char* line;
        int status;
    } cases[] = {
        {"cdrecord-dummy -foo",
            "cdrecord-dummy: Bad Option: -foo.\nUsage: cdrecord-dummy [options] track1...trackn\n",
            255},
        {"cdrecord-dummy dev=0,0,0 blank=bogus", "Illegal blanking type 'bogus'.", 255},
        {"cdrecord-dummy dev=/tmp/x -toc", "Cannot open SCSI driver!", 255},
        {"cdrecord-dummy", "No tracks specified. Need at least one.", 255},
        {"growisofs-dummy", "previous \"session\" device is not specified, do use -M or -Z option",
            150},
        {"growisofs-dummy -Z /dev/scd0", "no mkisofs options specified, aborting...", 150},
        {"growisofs-dummy -Z /tmp/elsewhere.img -R .",
            ":-( unable to open64(\"/tmp/elsewhere.img\",O_RDONLY)", 130},
        {"growisofs-dummy -Z /dev/scd0 -o x.iso .", "-o[utput] option is not permitted.", 150},
        // As growisofs 7.1: the word after an option of mkisofs is read as an option
        // when it looks like one ("--" too), so a value "-Z..." names the device and
        // "-speed=..." or "-overburnX" are taken as growisofs's own.
        {"growisofs-dummy -Z /dev/scd0 -volid -Z/tmp/elsewhere.img -R .",
            ":-( unable to open64(\"/tmp/elsewhere.img\",O_RDONLY)", 130},
        {"growisofs-dummy -Z /dev/scd0 -eltorito-boot -speed=0 -R .",
            "-speed=0.0: insane speed factor.", 150},
        {"growisofs-dummy -Z /dev/scd0 -p --speed 0 -R .", "-speed=0.0: insane speed factor.", 150},
        {"growisofs-dummy -Z /dev/scd0 -V -overburnX .", "-o[utput] option is not permitted.", 150},
        {"cdrdao-dummy copy --bogus", "ERROR: Illegal option: --bogus", 1},
        {"dvd+rw-format-dummy", "- usage: dvd+rw-format-dummy", 1},
        {"Pyxsim insert 0 FLOPPY", "unknown medium: FLOPPY", 2},
        {"Pyxsim fault 0 gremlins", "unknown fault: gremlins", 2},
        {"Pyxsim insert 7 CD-R", "no drive 7", 1},
    };
    for (const Case& c : cases) {
        Result r = sh(c.command);
        EXPECT_NE(std::string::npos, r.output.find(c.line)) << c.command << ":\n" << r.output;
        EXPECT_EQ(c.status, r.status) << c.command << ":\n" << r.output;
    }
    // stat() must fail: the entries that name this file are to be refused before anything is
    // created there. The check needs a machine on which the file does not exist beforehand.
    struct stat st;
    EXPECT_NE(0, stat("/tmp/elsewhere.img", &st)) << "a tool wrote outside the room";
}

TEST_F(SimulatorTools, TrayAndAutoloaderFeedFreshMedia)
{
    // The autoloader acts at the next look at the drive, not at the eject. Right after -eject,
    // -load brings the same disc back, while -inq finds a fresh one, so the order of these calls
    // decides which disc the later checks see.
    must("Pyxsim add cd-writer && Pyxsim autoload 0 CD-R");
    EXPECT_EQ(0, sh("cdrecord-dummy dev=0,0,0 -inq -V").status) << "an empty tray gets a disc";
    must("(cd data && mkisofs -quiet -R -J . > ../first.iso) && cdrecord-dummy dev=0,0,0 -data "
         "first.iso");
    // The verify step opens and closes the tray: the written disc stays.
    must("cdrecord-dummy dev=0,0,0 -eject && cdrecord-dummy dev=0,0,0 -load");
    EXPECT_EQ(0, sh("cdrecord-dummy dev=0,0,0 -toc").status);
    // An eject followed by any other look: the autoloader has put a fresh blank in.
    must("cdrecord-dummy dev=0,0,0 -eject");
    Result inq = sh("cdrecord-dummy dev=0,0,0 -inq -V");
    EXPECT_EQ(0, inq.status) << inq.output;
    EXPECT_NE(0, sh("cdrecord-dummy dev=0,0,0 -toc").status) << "the fresh disc is blank";
    // Nothing refills the drive now, so the inquiry after the eject finds the tray open.
    must("Pyxsim autoload 0 off && cdrecord-dummy dev=0,0,0 -eject");
    Result open = sh("cdrecord-dummy dev=0,0,0 -inq -V");
    EXPECT_EQ(255, open.status);
    EXPECT_NE(std::string::npos, open.output.find("(medium not present - tray open)"));
}

TEST_F(SimulatorTools, AutoloaderKeepsTheDiscsItTakesOutOnAStack)
{
    must("Pyxsim add cd-writer && Pyxsim autoload 0 CD-R");
    // The volume names FIRST and SECOND make the two images differ, so the cmp calls below prove
    // which disc lies at which place of the stack.
    must("(cd data && mkisofs -quiet -R -J -V FIRST . > ../first.iso) && cdrecord-dummy dev=0,0,0 "
         "-data first.iso");
    // The -inq is what makes the autoloader exchange the disc; after the eject alone the written
    // one could still be loaded again.
    must("cdrecord-dummy dev=0,0,0 -eject && cdrecord-dummy dev=0,0,0 -inq -V");
    must("(cd data && mkisofs -quiet -R -J -V SECOND . > ../second.iso) && cdrecord-dummy "
         "dev=0,0,0 -data second.iso");
    must("cdrecord-dummy dev=0,0,0 -eject && cdrecord-dummy dev=0,0,0 -inq -V");
    // A blank disc taken out is not worth keeping.
    must("cdrecord-dummy dev=0,0,0 -eject && cdrecord-dummy dev=0,0,0 -inq -V");
    Result show = sh("Pyxsim show");
    EXPECT_NE(std::string::npos, show.output.find("    out 1: CD-R 359849 blocks, closed\n"))
        << show.output;
    EXPECT_NE(std::string::npos, show.output.find("    out 2: CD-R 359849 blocks, closed\n"))
        << show.output;
    EXPECT_EQ(std::string::npos, show.output.find("out 3:")) << show.output;
    // Number 1 is the disc taken out first, and later ones follow. With two on the stack, 3 is
    // past the end, 0 is before the start and "one" is no number; the loop expects the same
    // refusal for these three.
    must("Pyxsim image 0 back1.iso --out 1 && cmp back1.iso first.iso");
    must("Pyxsim image 0 back2.iso --out 2 && cmp back2.iso second.iso");
    for (const char* bad : {"Pyxsim image 0 x.iso --out 3", "Pyxsim image 0 x.iso --out 0",
             "Pyxsim image 0 x.iso --out one"}) {
        Result r = sh(bad);
        EXPECT_EQ(1, r.status) << bad;
        EXPECT_NE(std::string::npos, r.output.find("took out no disc")) << bad << ": " << r.output;
    }
    must("Pyxsim reset");
    struct stat st;
    EXPECT_NE(0, stat((room_ + "/drive0").c_str(), &st)) << "reset leaves the stack behind";
}

TEST_F(SimulatorTools, BlankingEmptiesARewritableDisc)
{
    must("Pyxsim add cd-writer && Pyxsim insert 0 CD-RW");
    must("(cd data && mkisofs -quiet -R -J . > ../first.iso) && cdrecord-dummy dev=0,0,0 -multi "
         "-data first.iso");
    Result b = sh("cdrecord-dummy dev=0,0,0 blank=fast gracetime=2 speed=4 -v");
    ASSERT_EQ(0, b.status) << b.output;
    EXPECT_NE(std::string::npos, b.output.find("  Is erasable\n"));
    EXPECT_NE(std::string::npos, b.output.find("Blanking PMA, TOC, pma adr\n"));
    // A blank disc has no table of contents, so the failure of -toc proves the blanking.
    EXPECT_NE(0, sh("cdrecord-dummy dev=0,0,0 -toc").status);
    must("Pyxsim insert 0 CD-R");
    // Drive and tool are the same as before; the refusal comes from the medium, as a CD-R can be
    // written only once.
    Result refused = sh("cdrecord-dummy dev=0,0,0 blank=all");
    EXPECT_EQ(255, refused.status);
    EXPECT_NE(std::string::npos, refused.output.find("  Is not erasable\n"));
    EXPECT_NE(std::string::npos, refused.output.find("Cannot blank disk, aborting."));
}

TEST_F(SimulatorTools, AudioTracksComeBackAsWavFiles)
{
    // A second of CD audio: 44100 frames of 4 bytes after a canonical header.
    std::string pcm(176400, '\0');
    // The pattern repeats after 251 bytes, a length that lines up neither with the 4-byte frames
    // nor with the sectors, so lost or moved data would show.
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = static_cast<char>(i * 31 % 251);
    std::string header = audio::wavHeader(1, 2, 44100, 16, static_cast<uint32_t>(pcm.size()));
    std::ofstream(tmp_ + "/t.wav", std::ios::binary) << header << pcm;
    must("Pyxsim add cd-writer && Pyxsim insert 0 CD-R");
    // The same file is burnt twice to get two tracks. 176400 bytes are exactly 75 audio sectors of
    // 2352 bytes, so -pad has nothing to add and both tracks come back byte for byte.
    Result w = sh("cdrecord-dummy dev=0,0,0 gracetime=2 speed=4 -v -pad -dao t.wav t.wav");
    ASSERT_EQ(0, w.status) << w.output;
    EXPECT_NE(
        std::string::npos, w.output.find("Track 01: audio    0 MB (00:01.00) nopreemp pad\n"));
    EXPECT_NE(std::string::npos, w.output.find("for single session."));
    // For an audio disc the name given here is turned into one WAV file per track: audio.iso
    // becomes audio-01.wav and audio-02.wav.
    Result img = sh("Pyxsim image 0 audio.iso");
    ASSERT_EQ(0, img.status) << img.output;
    EXPECT_EQ(header + pcm, TempDir::readFile(tmp_ + "/audio-01.wav"));
    EXPECT_EQ(header + pcm, TempDir::readFile(tmp_ + "/audio-02.wav"));
    Result toc = sh("cdrecord-dummy dev=0,0,0 -toc");
    // Track 1 fills blocks 0 to 74, which puts track 2 at 75.
    EXPECT_NE(std::string::npos, toc.output.find("track:   2 lba:        75 ")) << toc.output;
}

TEST_F(SimulatorTools, DvdSessionsGrowWithGrowisofsAndFormatShowsBackspaces)
{
    must("Pyxsim add dvd-writer && Pyxsim insert 0 DVD+RW");
    Result f = sh("dvd+rw-format-dummy -force /dev/scd0");
    EXPECT_EQ(0, f.status) << f.output;
    EXPECT_NE(std::string::npos, f.output.find("* formatting 0.0%\b\b\b\b3.3%")) << f.output;
    Result z = sh("cd data && growisofs-dummy -Z /dev/scd0 -use-the-force-luke=notray -speed=4 -R "
                  "-J -quiet -p 'Key: k1, P' .");
    ASSERT_EQ(0, z.status) << z.output;
    // The options meant for growisofs-dummy itself (-Z, -speed, -use-the-force-luke) do not reach
    // the mkisofs command shown, and the quotes around the -p value are gone because the shell has
    // removed them. seek=0 goes with a first session, which starts at the beginning of the disc.
    EXPECT_NE(std::string::npos,
        z.output.find("Executing 'mkisofs -R -J -quiet -p Key: k1, P . | builtin_dd of=/dev/scd0 "
                      "obs=32k seek=0'"));
    EXPECT_NE(std::string::npos, z.output.find("(100.0%) @4.0x, remaining 0:00"));
    EXPECT_NE(std::string::npos, z.output.find("/dev/scd0: writing lead-out\n"));
    EXPECT_EQ(std::string::npos, z.output.find("reloading tray"));
    must("mkdir -p more && echo second > more/c.txt");
    // /dev/sr0 and /dev/scd0 are two names of drive 0, so this grows the session written above.
    Result m =
        sh("cd more && growisofs-dummy -M /dev/sr0 -use-the-force-luke=notray -R -J -quiet .");
    ASSERT_EQ(0, m.status) << m.output;
    EXPECT_NE(std::string::npos, m.output.find(" -C 16,"));
    must("Pyxsim image 0 dvd.iso");
    Result files = sh("isoinfo -R -f -i dvd.iso");
    EXPECT_NE(std::string::npos, files.output.find("/a.txt"));
    EXPECT_NE(std::string::npos, files.output.find("/c.txt"));
    // Writing zeros takes the file system off the disc, so the -M that follows finds no session to
    // grow and points to -Z. Without "notray" the tray is reloaded at the end, unlike in the first
    // run.
    Result blank = sh("growisofs-dummy -Z /dev/scd0=/dev/zero -use-the-force-luke");
    EXPECT_EQ(0, blank.status) << blank.output;
    EXPECT_NE(std::string::npos, blank.output.find("/dev/scd0: reloading tray"));
    Result again = sh("cd more && growisofs-dummy -M /dev/scd0 -R .");
    EXPECT_NE(std::string::npos, again.output.find("you most likely want to use -Z option"))
        << again.output;
    must("Pyxsim insert 0 CD-R");
    EXPECT_NE(0, sh("cd more && growisofs-dummy -Z /dev/scd0 -R .").status);
}

TEST_F(SimulatorTools, MediainfoTellsBlankFromWrittenDvds)
{
    must("Pyxsim add dvd-writer && Pyxsim add cd-writer");
    struct Case {
        const char* medium;
        const char* profile;
        const char* before;
        const char* after; // of a first growisofs -Z session
    } cases[] = {
        {"DVD+R", "1Bh, DVD+R\n", "blank", "appendable"},
        {"DVD+RW", "1Ah, DVD+RW\n", "blank", "complete"},
        {"DVD-R", "11h, DVD-R Sequential\n", "blank", "appendable"},
        {"DVD-RW", "14h, DVD-RW Sequential\n", "blank", "appendable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.medium);
        // The insert replaces the disc of the round before, so each medium starts blank. After one
        // session only DVD+RW is reported as complete; the other three can still be appended to.
        must(std::string("Pyxsim insert 0 ") + c.medium);
        Result before = sh("dvd+rw-mediainfo-dummy /dev/sr0");
        ASSERT_EQ(0, before.status) << before.output;
        EXPECT_NE(std::string::npos,
            before.output.find(std::string(" Mounted Media:         ") + c.profile))
            << before.output;
        EXPECT_NE(std::string::npos,
            before.output.find(std::string(" Disc status:           ") + c.before + "\n"));
        must("cd data && growisofs-dummy -Z /dev/sr0 -use-the-force-luke=notray -R -quiet .");
        Result after = sh("dvd+rw-mediainfo-dummy /dev/sr0");
        EXPECT_NE(std::string::npos,
            after.output.find(std::string(" Disc status:           ") + c.after + "\n"))
            << after.output;
    }
    // A CD shows its profile, which names no DVD type; a missing medium ends the run.
    must("Pyxsim insert 1 CD-R");
    EXPECT_NE(std::string::npos,
        sh("dvd+rw-mediainfo-dummy /dev/sr1").output.find(" Mounted Media:         9h, CD-R\n"));
    must("Pyxsim eject 1");
    Result none = sh("dvd+rw-mediainfo-dummy /dev/sr1");
    EXPECT_EQ(150, none.status);
    EXPECT_NE(std::string::npos, none.output.find(":-( no media mounted, exiting..."))
        << none.output;
    EXPECT_EQ(130, sh("dvd+rw-mediainfo-dummy /dev/sr7").status);
}

TEST_F(SimulatorTools, CdrdaoCopiesTheMaster)
{
    must("cd data && mkisofs -quiet -R -J . > ../master.iso");
    // Drive 0 is the reader with the master and drive 1 the writer, which is why the copy goes
    // from 0,0,0 to 0,1,0 and /dev/scd0 below means the master.
    must("Pyxsim add reader && Pyxsim add cd-writer && Pyxsim insert 0 CD-ROM --image master.iso "
         "&& Pyxsim insert 1 CD-R");
    Result c =
        sh("cdrdao-dummy copy -n --on-the-fly --speed 8 -v 2 --source-device 0,0,0 --device 0,1,0");
    ASSERT_EQ(0, c.status) << c.output;
    EXPECT_NE(std::string::npos, c.output.find("\n 1      DATA    4      00:00:00(     0)"))
        << c.output;
    EXPECT_NE(
        std::string::npos, c.output.find("Wrote 0 of 0 MB (Buffer 100%).\r\nFlushing cache...\n"));
    must("Pyxsim image 1 copy.iso && cmp copy.iso master.iso");
    // cdrecord's own copy path reads the ISO size from the source's block device.
    must("Pyxsim insert 1 CD-R");
    Result i = sh("cdrecord-dummy dev=0,1,0 gracetime=2 -v -isosize /dev/scd0");
    ASSERT_EQ(0, i.status) << i.output;
    must("Pyxsim image 1 copy2.iso && cmp copy2.iso master.iso");
}

TEST_F(SimulatorTools, MasterEjectedHalfWayStopsEitherCopyTool)
{
    must("cd data && mkisofs -quiet -R -J . > ../master.iso");
    must("Pyxsim add reader && Pyxsim add cd-writer && Pyxsim insert 0 CD-ROM --image master.iso");
    struct Case {
        const char* command;
        const char* line; // the tool's last word on the lost source
        int status;
    } cases[] = {
        {"cdrdao-dummy copy -n --on-the-fly --speed 8 -v 2 --source-device 0,0,0 --device 0,1,0",
            "ERROR: Cannot read source disk.\n", 1},
        {"cdrecord-dummy dev=0,1,0 gracetime=2 -v -isosize /dev/scd0",
            "cdrecord-dummy: Input buffer error, aborting.\n", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Sets the round up again: closes the tray that the fault left open, replaces the spoilt
        // target and arms the fault, which works only once.
        must("Pyxsim load 0 && Pyxsim insert 1 CD-R && Pyxsim fault 0 eject-mid-read");
        Result r = sh(c.command);
        EXPECT_EQ(c.status, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.line)) << r.output;
        // Half the master went over: the write-once target is spoilt; the master lies on
        // the open tray, and the fault has played out.
        std::string show = sh("Pyxsim show").output;
        EXPECT_NE(std::string::npos, show.find("DAMAGED")) << show;
        std::string reader = show.substr(show.find("\n0 "));
        // Cuts the text down to the row of drive 0. The search starts at 1 to step over the line
        // feed that the piece begins with, so it finds the end of the row.
        reader = reader.substr(0, reader.find('\n', 1));
        EXPECT_NE(std::string::npos, reader.find(" open   off      none ")) << show;
    }
    // With the tray closed and a new target, the same command succeeds without the fault being
    // cleared by hand.
    must("Pyxsim load 0 && Pyxsim insert 1 CD-R");
    Result again = sh(cases[0].command);
    ASSERT_EQ(0, again.status) << again.output;
    must("Pyxsim image 1 copy.iso && cmp copy.iso master.iso");
}

TEST_F(SimulatorTools, PacingFollowsSpeedAndSpeedup)
{
    must("Pyxsim add cd-writer && Pyxsim insert 0 CD-RW");
    // Fast blanking at speed 4 takes 240 / 4 seconds, plus a grace time of 2: 62 seconds,
    // which PYXSIM_SPEEDUP 40 turns into about 1.5.
    setenv("PYXSIM_SPEEDUP", "40", 1);
    auto start = std::chrono::steady_clock::now();
    Result b = sh("cdrecord-dummy dev=0,0,0 blank=fast gracetime=2 speed=4");
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    setenv("PYXSIM_SPEEDUP", "0", 1);
    EXPECT_EQ(0, b.status) << b.output;
    // At least the paced time; and well under the 62 seconds that an unpaced run would
    // take, with a margin that a loaded machine does not eat up.
    EXPECT_GT(seconds, 1.2);
    EXPECT_LT(seconds, 31.0);
    // 3000 blocks at speed 1 (75 blocks a second): a progress line for every simulated second.
    must("head -c 6144000 /dev/zero > zeros.img");
    Result w = sh("cdrecord-dummy dev=0,0,0 gracetime=2 speed=1 -v -data zeros.img");
    ASSERT_EQ(0, w.status) << w.output;
    size_t lines = 0;
    for (size_t pos = w.output.find("\rTrack 01: "); pos != std::string::npos;
         pos = w.output.find("\rTrack 01: ", pos + 1))
        lines++;
    EXPECT_GE(lines, 3000u / 75u);
    // The line that tells a frontend the track is complete (written equals the size) comes
    // once, as the track's last progress line, though the last megabyte is only partly full.
    const std::string done = "\rTrack 01:    5 of    5 MB written (fifo 100%) [buf  99%]   1.0x.";
    // 6144000 bytes are about 5.86 megabytes, shown as 5 of 5 with the fraction cut off. The line
    // feed marks this as the last progress line, and equal results of find() and rfind() prove
    // that it occurs once.
    EXPECT_NE(std::string::npos, w.output.find(done + "\n"));
    EXPECT_EQ(w.output.find(done), w.output.rfind(done)) << w.output;
}

TEST_F(SimulatorTools, FrontendCanStopAtLastChanceEvenWithoutWaiting)
{
    // 11500 blocks leave fewer than 11250 after this session: the server stops the run at
    // "Last chance to quit" and writes again without -multi. The disc must still be blank then.
    // The server's line reader sees the count-down line only once it has ended: at the
    // first backspace, or at the line feed after " Operation starts." with gracetime=0.
    must("(cd data && mkisofs -quiet -R -J . > ../first.iso) && Pyxsim add cd-writer");
    for (const char* grace : {"2", "0"}) {
        // Both steps are needed in each round: a fresh disc, and no old out.txt, whose count-down
        // line would let grep succeed before the new run has got that far.
        must("Pyxsim insert 0 CD-R --blocks 11500 && rm -f out.txt");
        // Polls up to 200 times, 0.01 seconds apart, then sends SIGTERM, which wait reports as 128
        // + 15 = 143. The variable bs holds a real backspace character, so that the pattern can
        // match the first step of the count-down.
        Result r = sh(std::string("cdrecord-dummy dev=0,0,0 gracetime=") + grace +
            " -multi -v -data first.iso > out.txt 2>&1 & pid=$!; bs=$(printf '\\010'); "
            "for i in $(seq 1 200); do "
            "grep -q \"Last chance to quit.*seconds\\.\\($bs\\| Operation starts\\.\\)\" out.txt "
            "&& break; "
            "sleep 0.01; done; kill $pid; wait $pid; echo status=$?");
        EXPECT_NE(std::string::npos, r.output.find("status=143")) << grace << ": " << r.output;
        // The session is already taken off the free space: 11500 - 331 blocks of image = 11169,
        // which is below the 11250 named above.
        EXPECT_NE(
            std::string::npos, TempDir::readFile(tmp_ + "/out.txt").find("Blocks remaining: 11169"))
            << grace;
        EXPECT_NE(std::string::npos, sh("Pyxsim show").output.find("CD-R 11500 blocks, blank"))
            << grace;
    }
    // Goes onto the disc of the last round, which can take it because the stopped run wrote
    // nothing.
    Result again = sh("cdrecord-dummy dev=0,0,0 gracetime=2 -v -data first.iso");
    EXPECT_EQ(0, again.status) << again.output;
}

TEST_F(SimulatorTools, PaddingAndOverburnAsTheServerAsksForThem)
{
    must("(cd data && mkisofs -quiet -R -J . > ../first.iso) && Pyxsim add cd-writer && Pyxsim "
         "insert 0 CD-R");
    long sectors = static_cast<long>(TempDir::readFile(tmp_ + "/first.iso").size() / 2048);
    // Keeps the padding positive; for an image of 331 blocks it is 512 - 331 = 181.
    ASSERT_LT(sectors, 512);
    std::string pad = std::to_string(512 - sectors);
    Result w = sh("cat first.iso | cdrecord-dummy dev=0,0,0 gracetime=2 -multi -v tsize=" +
        std::to_string(sectors) + "s -waiti padsize=" + pad + "s -data -");
    ASSERT_EQ(0, w.status) << w.output;
    // Image and padding together fill 512 blocks, so the lead-out starts at 512 and the next
    // session at 512 + 11400 = 11912.
    EXPECT_NE(std::string::npos,
        sh("cdrecord-dummy dev=0,0,0 -toc").output.find("track:lout lba:       512 "));
    must("Pyxsim image 0 back.iso && cmp back.iso first.iso");
    EXPECT_EQ("0,11912\n", sh("cdrecord-dummy dev=0,0,0 -msinfo 2>/dev/null").output);
    // 1500 blocks on a 1000-block disc: refused without -overburn, written with it.
    must("head -c 3072000 /dev/zero > big.img && Pyxsim insert 0 CD-R --blocks 1000");
    // 3072000 / 2048 = 1500 blocks, and 1000 - 1500 gives the -500 shown as remaining. The run
    // goes on after the warning and ends in a write error, so the second attempt gets a new disc.
    Result refused = sh("cdrecord-dummy dev=0,0,0 gracetime=2 -v -data big.img");
    EXPECT_EQ(255, refused.status);
    EXPECT_NE(std::string::npos,
        refused.output.find("Blocks total: 1000 Blocks current: 1000 Blocks remaining: -500\n"));
    EXPECT_NE(
        std::string::npos, refused.output.find("WARNING: Data may not fit on current disk.\n"));
    EXPECT_NE(std::string::npos, refused.output.find("(write error)"));
    must("Pyxsim insert 0 CD-R --blocks 1000");
    Result over = sh("cdrecord-dummy dev=0,0,0 gracetime=2 -v -overburn -data big.img");
    EXPECT_EQ(0, over.status) << over.output;
    EXPECT_EQ(std::string::npos, over.output.find("Notice: Use -overburn"));
}
