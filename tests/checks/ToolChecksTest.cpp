// The tool and environment checks against captures of the real tools, hand-made
// output for every branch, and tools that misbehave.
#include "checks/ToolChecks.h"
#include "config/CheckResults.h"
#include "tools/ToolRun.h"

#include "ChecksSandbox.h"
#include "queues/WriterTable.h"

#include <chrono>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// A pointer to a member function lets a table row name the check to run. It is called on a
// ToolChecks object as (checks.*c.check)().
typedef void (ToolChecks::*Check)();

// One run of one check: the fake tool's answer, the configuration around it, and what must come
// out as message and stored version.
struct VersionCase {
    const char* name;
    const char* pathItem; // the item that names the fake tool
    const char* toolArgs; // the arguments the check passes
    Check check;
    std::string output; // what the tool prints ("capture:" + file for a capture)
    // Exit status for output written in the row. For a capture it is only the starting value,
    // since captureOutput gets a pointer to it.
    int status;
    std::vector<std::string> extraLines; // further configuration lines
    // An '@' stands for the path of the fake tool, which is known only once the sandbox has made
    // it.
    const char* message; // "" when the check passes
    // A value of CheckResults::ToolVersion kept as int, so that -1 can mean that no version is
    // compared.
    int versionSlot; // -1: none to look at
    const char* version;
};

// Gives the text a fake tool shall print. The prefix "capture:" has 8 characters, so
// "capture:sox-h.txt" loads sox-h.txt. Other text, also the empty text of a silent tool, is
// returned as it is and leaves the status alone.
std::string outputOf(const std::string& spec, int* status)
{
    if (spec.compare(0, 8, "capture:") == 0)
        return captureOutput(spec.substr(8), status);
    return spec;
}

TEST(ToolChecks, VersionChecksReadTodaysToolsAndEveryBranch)
{
    const std::string gp = "/config/error/dvd+rw-tools.html";
    // Some rows differ in one point only. Growisofs 5.21 passes and 5.9 is too old, so the part
    // after the dot counts as a whole number: 21 is more than 9. Mkisofs that prints its version
    // but ends with status 2 gives "Error running", while no output gives "Cannot run" even with
    // status 0. The cdrecord capture is refused, yet its version must be stored; with
    // tryPatchedCdrecord the same output passes.
    const VersionCase cases[] = {
        {"growisofs capture", "growisofsPath", "-version", &ToolChecks::checkGrowisofsVersion,
            "capture:growisofs-version.txt", 0, {}, "", CheckResults::GrowisofsVersion, "7.1"},
        {"growisofs by, 5.21 and a comma", "growisofsPath", "-version",
            &ToolChecks::checkGrowisofsVersion, "* growisofs by <someone>, version 5.21, 2004\n", 0,
            {}, "", CheckResults::GrowisofsVersion, "5.21"},
        {"growisofs 5.9", "growisofsPath", "-version", &ToolChecks::checkGrowisofsVersion,
            "* growisofs by <someone>, version 5.9,\n", 0, {}, "growisofs 5.9 is to old", -1, ""},
        {"growisofs 6.0", "growisofsPath", "-version", &ToolChecks::checkGrowisofsVersion,
            "growisofs 6.0\n", 0, {}, "", CheckResults::GrowisofsVersion, "6.0"},
        {"growisofs without a number", "growisofsPath", "-version",
            &ToolChecks::checkGrowisofsVersion, "growisofs by <someone>, version unknown\n", 0, {},
            "Unexpected output of \"growisofs -version\"", -1, ""},
        {"growisofs silent", "growisofsPath", "-version", &ToolChecks::checkGrowisofsVersion, "", 1,
            {}, "Cannot run growisofs (@)", -1, ""},
        {"mkisofs capture (genisoimage's fake line)", "mkisofsInternalPath", "-version",
            &ToolChecks::testMkisofs, "capture:mkisofs-version.txt", 0, {}, "",
            CheckResults::MkisofsVersion, "genisoimage 1.1.11"},
        {"mkisofs after a .mkisofsrc warning, UTF-8", "mkisofsInternalPath", "-version",
            &ToolChecks::testMkisofs,
            "mkisofs: Warning: cannot open /root/.mkisofsrc\nmkisofs 2.01-UTF-8 "
            "(i686-pc-linux-gnu)\n",
            0, {}, "", CheckResults::MkisofsVersion, "mkisofs 2.01-UTF-8"},
        {"mkisofs failing", "mkisofsInternalPath", "-version", &ToolChecks::testMkisofs,
            "mkisofs 2.01\n", 2, {}, "Error running mkisofs -version", -1, ""},
        {"mkisofs silent", "mkisofsInternalPath", "-version", &ToolChecks::testMkisofs, "", 0, {},
            "Cannot run mkisofs", -1, ""},
        {"cdrecord capture (wodim says dvd)", "cdrecordInternalPath", "-version",
            &ToolChecks::checkCdrecordVersion, "capture:cdrecord-version.txt", 0, {},
            "no original cdrecord", CheckResults::CdrecordVersion,
            "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd"},
        {"cdrecord capture with tryPatchedCdrecord", "cdrecordInternalPath", "-version",
            &ToolChecks::checkCdrecordVersion, "capture:cdrecord-version.txt", 0,
            {"tryPatchedCdrecord on"}, "", CheckResults::CdrecordVersion,
            "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd"},
        {"cdrecord-ProDVD", "cdrecordInternalPath", "-version", &ToolChecks::checkCdrecordVersion,
            "Cdrecord-ProDVD-Clone 2.01 (i686)\n", 0, {}, "no original cdrecord", -1, ""},
        {"cdrecord original", "cdrecordInternalPath", "-version", &ToolChecks::checkCdrecordVersion,
            "Cdrecord 2.01 (i686-pc-linux-gnu) Copyright (C) 1995-2004 Joerg Schilling\n", 0, {},
            "", CheckResults::CdrecordVersion, "Cdrecord 2.01"},
        {"cdrecord failing", "cdrecordInternalPath", "-version", &ToolChecks::checkCdrecordVersion,
            "Cdrecord 2.01 (i686)\nmore\n", 1, {}, "Error running \"cdrecord -version\"", -1, ""},
        {"cdrecord one word", "cdrecordInternalPath", "-version", &ToolChecks::checkCdrecordVersion,
            "Cdrecord\n", 0, {}, "Cannot get version of cdrecord", -1, ""},
        {"cdrecord silent", "cdrecordInternalPath", "-version", &ToolChecks::checkCdrecordVersion,
            "", 0, {}, "Cannot run cdrecord", -1, ""},
        {"mpg123 capture", "mpg123Path", "--longhelp", &ToolChecks::checkMpg123,
            "capture:mpg123-longhelp.txt", 0, {}, "", CheckResults::Mpg123Version, "1.31.2"},
        {"mpg123 of old", "mpg123Path", "--longhelp", &ToolChecks::checkMpg123,
            "High Performance MPEG 1.0/2.0/2.5 Audio Player\nVersion 0.59r (1999/Jun/15).\n", 0, {},
            "", CheckResults::Mpg123Version, "0.59r"},
        {"mpg123 silent", "mpg123Path", "--longhelp", &ToolChecks::checkMpg123, "", 0, {},
            "Cannot run mpg123 (@)", -1, ""},
        {"ogg123 capture", "ogg123Path", "--version", &ToolChecks::checkOgg123,
            "capture:ogg123-version.txt", 0, {}, "", CheckResults::Ogg123Version,
            "from vorbis-tools 1.4.2"},
        {"ogg123 1.0rc3", "ogg123Path", "--version", &ToolChecks::checkOgg123, "ogg123 1.0rc3\n", 0,
            {}, "", CheckResults::Ogg123Version, "1.0rc3"},
        {"ogg123 silent", "ogg123Path", "--version", &ToolChecks::checkOgg123, "", 0, {},
            "Cannot run ogg123 (@)", -1, ""},
        {"sox capture", "soxPath", "-h", &ToolChecks::checkSox, "capture:sox-h.txt", 0, {}, "",
            CheckResults::SoxVersion, "14.4.2"},
        {"sox of old", "soxPath", "-h", &ToolChecks::checkSox,
            "sox: Version 12.17.4\n\nUsage summary: ...\n", 0, {}, "", CheckResults::SoxVersion,
            "12.17.4"},
        {"sox silent", "soxPath", "-h", &ToolChecks::checkSox, "", 0, {}, "Cannot run sox (@)", -1,
            ""},
    };
    for (const VersionCase& c : cases) {
        // A new sandbox for each row, so that the fake tool and the configuration lines of one row
        // do not reach the next.
        ChecksSandbox box;
        // A copy, because the row is const and outputOf may need to write the status of a capture.
        int status = c.status;
        std::string output = outputOf(c.output, &status);
        std::string tool = box.fakeTool("tool", {{c.toolArgs, {output, status}}});
        std::vector<std::string> lines = c.extraLines;
        lines.push_back(std::string(c.pathItem) + " " + tool);
        box.loadConfig(lines);
        Config& config = Config::instance();
        ToolChecks checks(config);
        std::string expected = c.message;
        // Puts the real path into the message: "Cannot run sox (@)" becomes "Cannot run sox (" +
        // tool + ")". Messages without '@' stay as they are, and only the first one is replaced.
        size_t at = expected.find('@');
        if (at != std::string::npos)
            expected.replace(at, 1, tool);
        // The pair holds the message and the help page of what was thrown. The message is empty
        // when nothing was thrown, so one comparison serves passing and failing rows.
        EXPECT_EQ(expected, thrownWithPage([&] { (checks.*c.check)(); }).first) << c.name;
        // Looked at even after a refusal: the row of the plain cdrecord capture expects both a
        // message and a stored version.
        if (c.versionSlot >= 0) {
            EXPECT_STREQ(c.version,
                CheckResults::instance()
                    .getToolVersion((CheckResults::ToolVersion)c.versionSlot)
                    .cText())
                << c.name;
        }
    }
}

TEST(ToolChecks, ErrorPagesNameTheHelpPages)
{
    ChecksSandbox box;
    // One silent tool stands behind all five path items, so the growisofs, mpg123, ogg123 and sox
    // checks below each fail for want of output and lead to their own page.
    std::string tool = box.fakeTool("tool", {{"*", {"", 0}}});
    box.loadConfig({"growisofsPath " + tool, "mpg123Path " + tool, "ogg123Path " + tool,
        "soxPath " + tool, "cdrecordInternalPath " + tool});
    ToolChecks checks(Config::instance());
    EXPECT_EQ("/config/error/dvd+rw-tools.html",
        thrownWithPage([&] { checks.checkGrowisofsVersion(); }).second);
    EXPECT_EQ("/config/error/mpg123.html", thrownWithPage([&] { checks.checkMpg123(); }).second);
    EXPECT_EQ("/config/error/ogg123.html", thrownWithPage([&] { checks.checkOgg123(); }).second);
    EXPECT_EQ("/config/error/sox.html", thrownWithPage([&] { checks.checkSox(); }).second);
    // Written again under the same name, so the configured path stays valid and no new load is
    // needed. The tool now answers as ProDVD, which leads to a page of its own instead of the one
    // for a silent tool.
    box.fakeTool("tool", {{"-version", {"Cdrecord-ProDVD 2.01\n", 0}}});
    EXPECT_EQ("/config/error/noOriginalCdrecord.html",
        thrownWithPage([&] { checks.checkCdrecordVersion(); }).second);
}

TEST(ToolChecks, CdrecordWithResmgrIsRefusedOutsideSimulation)
{
    ChecksSandbox box;
    // The word resmgr stands only in a shell comment and is not printed by "-version". The check
    // can find it only by reading the tool's file, not from its output.
    std::string tool = box.fakeTool(
        "cdrecord", {{"-version", {"Cdrecord 2.01 (i686)\n", 0}}}, "# linked with resmgr\n");
    // Both items name the same file, so the second load below differs from this one only in the
    // simulation switch, and the changed result must come from that.
    box.loadConfig({"cdrecordInternalPath " + tool, "cdrecordSimulationPath " + tool});
    ToolChecks checks(Config::instance());
    auto f = thrownWithPage([&] { checks.checkCdrecordVersion(); });
    EXPECT_EQ("cdrecord with resmgr patch", f.first);
    EXPECT_EQ("/config/error/resmgrPatch.html", f.second);

    box.loadConfig(
        {"cdrecordInternalPath " + tool, "cdrecordSimulationPath " + tool, "simulation on"});
    ToolChecks simulated(Config::instance());
    EXPECT_EQ("", thrownWithPage([&] { simulated.checkCdrecordVersion(); }).first);

    box.loadConfig({"cdrecordInternalPath /nonexistent/cdrecord"});
    ToolChecks missing(Config::instance());
    // Called directly, so that the message comes from reading the file and not from an attempt to
    // run the missing tool.
    f = thrownWithPage([&] { missing.checkForResMgrPatch("cdrecord"); });
    EXPECT_EQ("Cannot read cdrecord (/nonexistent/cdrecord)", f.first);
    EXPECT_EQ("/config/error/cdrecord.html", f.second);
}

// The value found in the help text is held back at first and takes effect with commitFileValues.
// Traced here: the file says 7, the check finds 2, the active value is still 7, and after the
// commit it is 2.
TEST(ToolChecks, GracetimeOfCdrecordHelpOverridesTheFile)
{
    ChecksSandbox box;
    int status = 0;
    std::string help = captureOutput("cdrecord-help.txt", &status);
    std::string tool = box.fakeTool("cdrecord", {{"-help", {help, status}}});
    box.loadConfig({"cdrecordInternalPath " + tool, "gracetime 7"});
    Config& config = Config::instance();
    ToolChecks(config).checkGracetime();
    EXPECT_EQ(7, config.getActiveInt("gracetime"));
    config.commitFileValues();
    EXPECT_EQ(2, config.getActiveInt("gracetime"));

    // Help without a gracetime line, and with a failing status, must give no new value: after the
    // commit the 7 of the file is still active. The tool keeps its path, so only its answer
    // changes.
    box.fakeTool("cdrecord", {{"-help", {"Usage: cdrecord [options] track1...trackn\n", 1}}});
    box.loadConfig({"cdrecordInternalPath " + tool, "gracetime 7"});
    ToolChecks(Config::instance()).checkGracetime();
    Config::instance().commitFileValues();
    EXPECT_EQ(7, Config::instance().getActiveInt("gracetime"));
}

// Each script breaks the run in another way. The check must come back in bounded time with the
// right message, whether the tool hangs, floods, dies or leaves a child behind.
TEST(ToolChecks, MisbehavingToolsEndInTheirMessageOrTimeout)
{
    // One second, far below the 30 seconds the scripts sleep, so an early return can be told from
    // waiting for the tool. The limit is static and outlives this test, so it is set to 0 again at
    // the end.
    ToolRun::setLimit(1);
    // What was printed before the end decides the message: killed at once gives "Cannot run",
    // killed after its line gives "Error running". In the last case the shell exits right away,
    // but the background sleep has inherited its output pipe. The reader therefore sees no end of
    // file, and the run ends by timeout.
    struct Case {
        const char* name;
        std::string script; // body of the fake cdrecord
        // Is nullptr where the output is random bytes: the message cannot be foretold, so only the
        // time is checked.
        const char* message;
    } cases[] = {
        {"hangs", "sleep 30\n", "timeout"},
        {"hangs after a line", "echo 'Cdrecord 2.01 (x)'; sleep 30\n", "timeout"},
        {"floods", "while :; do echo 'Cdrecord 2.01 flood'; done\n", "timeout"},
        {"killed by a signal", "kill -9 $$\n", "Cannot run cdrecord"},
        {"killed after its line", "echo 'Cdrecord 2.01 (x)'; kill -9 $$\n",
            "Error running \"cdrecord -version\""},
        {"binary junk", "head -c 20000 /dev/urandom | tr -d '\\000'\n", nullptr},
        {"a line of a megabyte", "head -c 1000000 /dev/zero | tr '\\000' x; echo\n",
            "Cannot get version of cdrecord"},
        {"leaves a child holding the pipe", "echo 'Cdrecord 2.01 (x)'; sleep 30 &\n", "timeout"},
    };
    for (const Case& c : cases) {
        ChecksSandbox box;
        box.write("bin/cdrecord", "#!/bin/sh\n" + c.script);
        // The script is run as a program through its "#!" line, which needs the execute right.
        chmod(box.path("bin/cdrecord").c_str(), 0755);
        // Both path items name the script, so it is the one that runs whether the check takes the
        // internal or the simulation path.
        box.loadConfig({"cdrecordInternalPath " + box.path("bin/cdrecord"), "simulation on",
            "cdrecordSimulationPath " + box.path("bin/cdrecord")});
        ToolChecks checks(Config::instance());
        // The steady clock does not jump when the system time is set, so the measured span can be
        // trusted as a duration.
        auto t = std::chrono::steady_clock::now();
        std::string m = thrownWithPage([&] { checks.checkCdrecordVersion(); }).first;
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        if (c.message) {
            EXPECT_EQ(c.message, m) << c.name;
        }
        // The limit ended it, not the tool's own 30 seconds (with room for a loaded
        // machine).
        EXPECT_LT(seconds, 20) << c.name;
    }
    // A tool that is missing or cannot be executed gives no output.
    ChecksSandbox box;
    // No chmod follows, unlike for the scripts above. Its output would look like a tool's, so the
    // "Cannot run" message below shows that it never ran.
    box.write("bin/notexec", "#!/bin/sh\necho 'sox: SoX v1'\n");
    box.loadConfig({"soxPath /nonexistent/sox", "mpg123Path " + box.path("bin/notexec")});
    ToolChecks checks(Config::instance());
    EXPECT_EQ(
        "Cannot run sox (/nonexistent/sox)", thrownWithPage([&] { checks.checkSox(); }).first);
    // A file without execute rights is reported just like a missing one, with its path in the
    // message.
    EXPECT_EQ("Cannot run mpg123 (" + box.path("bin/notexec") + ")",
        thrownWithPage([&] { checks.checkMpg123(); }).first);
    ToolRun::setLimit(0);
}

// The flag decides which item and message are used: HasInternalCopy looks at cdrdaoInternalPath
// and reports an unreadable tool, while growisofs is looked up by growisofsPath and reported as
// not existing. The help page differs too.
TEST(ToolChecks, RequireToolChecksTheInternalCopyAndThePath)
{
    ChecksSandbox box;
    std::string tool = box.fakeTool("cdrdao", {});
    // Two paths end in a slash. The growisofs message must show the path without it, and sox can
    // pass only if the slash is removed, because the system refuses a regular file named with a
    // trailing slash.
    box.loadConfig({"cdrdaoInternalPath /nonexistent/cdrdao",
        "growisofsPath /nonexistent/growisofs/", "soxPath " + tool + "/"});
    ToolChecks checks(Config::instance());
    auto f = thrownWithPage([&] { checks.requireTool("cdrdao", ToolChecks::HasInternalCopy); });
    EXPECT_EQ("Cannot read the required tool /nonexistent/cdrdao", f.first);
    EXPECT_EQ("/config/error/cdrdao.html", f.second);
    f = thrownWithPage(
        [&] { checks.requireTool("growisofs", ToolChecks::HasSimulationSubstitute); });
    EXPECT_EQ("The tool growisofs (/nonexistent/growisofs) does not exist", f.first);
    EXPECT_EQ("/config/tools.html", f.second);
    EXPECT_EQ("", thrownWithPage([&] { checks.requireTool("sox", 0); }).first);
}

TEST(ToolChecks, RunsAsRootWantsRootSetuidAndExecuteRights)
{
    // Only root may give files to other owners, which the cases below need.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make set-user-id files of root";
    struct passwd* nobody = getpwnam("nobody");
    struct group* nogroup = getgrnam("nogroup");
    if (!nobody || !nogroup)
        GTEST_SKIP() << "needs the user nobody and the group nogroup";
    ChecksSandbox box;
    // The server must run as an ordinary user here, because for a server user root the check
    // passes without looking at the file.
    box.loadConfig({}, {"user nobody", "group nogroup"});
    Config& config = Config::instance();
    // Makes sure the name was turned into the uid of nobody before the cases rely on it.
    ASSERT_EQ(nobody->pw_uid, config.getUid());
    ToolChecks checks(config);
    // The server is nobody in nogroup. With mode 04750 and group nogroup it may execute through
    // the group bits. With group 0 it falls under others, whose bits are 0, so 04750 fails and
    // 04755 passes. Without the set-user-id bit, or with nobody as owner, the tool would not run
    // as root at all.
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool passes;
    } cases[] = {
        {"setuid root, group-executable, server group", 0, nogroup->gr_gid, 04750, true},
        {"setuid root, foreign group, no execute for others", 0, 0, 04750, false},
        {"setuid root, foreign group, executable for others", 0, 0, 04755, true},
        {"not setuid", 0, nogroup->gr_gid, 0750, false},
        {"owned by another user", nobody->pw_uid, nogroup->gr_gid, 04750, false},
    };
    std::string path = box.path("bin/rootTool");
    box.write("bin/rootTool", "#!/bin/sh\n");
    for (const Case& c : cases) {
        ASSERT_EQ(0, chown(path.c_str(), c.owner, c.group));
        // Must follow the chown: Linux clears the set-user-id bit of an executable when its owner
        // changes, so the other order would lose the 4 of 04750.
        ASSERT_EQ(0, chmod(path.c_str(), c.mode));
        auto f = thrownWithPage([&] { checks.checkRunsAsRoot(String(path.c_str())); });
        if (c.passes) {
            EXPECT_EQ("", f.first) << c.name;
        } else {
            // Here the second part of the pair is not a page address but advice in HTML, with the
            // commands to run. It names the configured group and always proposes mode 4750,
            // whichever condition failed.
            EXPECT_EQ("Cannot run " + path + " as root", f.first) << c.name;
            EXPECT_EQ("Try\n<ul>\n<li>run<br>[chown root.nogroup " + path + "<br>\nchmod 4750 " +
                    path + "]</li></ul>",
                f.second)
                << c.name;
        }
    }
    EXPECT_EQ("Cannot find /nonexistent/x",
        thrownWithPage([&] { checks.checkRunsAsRoot(String("/nonexistent/x")); }).first);
}

// With uid 0 the checks do not look at the files: a plain file without the set-user-id bit and an
// accounts path that does not exist both pass.
TEST(ToolChecks, AsRootTheRightsChecksPassWithoutLooking)
{
    ChecksSandbox box;
    box.loadConfig({}, {"user root", "group root"});
    Config& config = Config::instance();
    ASSERT_EQ(0u, config.getUid());
    ToolChecks checks(config);
    box.write("bin/plain", "x");
    EXPECT_EQ("", thrownWithPage([&] {
        checks.checkRunsAsRoot(String(box.path("bin/plain").c_str()));
    }).first);
    EXPECT_EQ("", thrownWithPage([&] {
        checks.checkFileAccess("accounts", String("/nonexistent/accounts"));
    }).first);
    EXPECT_EQ("", thrownWithPage([&] { checks.checkDirectories(); }).first);
}

// These static tests take uid, gid and depth as arguments and judge the whole tree, so one file
// with the wrong rights or owner makes the answer false for the top directory.
TEST(ToolChecks, AccessAndOwnershipTestsWalkTheTree)
{
    ChecksSandbox box;
    uid_t me = geteuid();
    gid_t myGroup = getegid();
    // An id that differs from the caller's. No such user has to exist, since it is only passed to
    // the tests as a number.
    uid_t other = me + 4711;
    gid_t otherGroup = myGroup + 4711;
    mkdir(box.path("tree").c_str(), 0700);
    mkdir(box.path("tree/sub").c_str(), 0700);
    box.write("tree/sub/file", "x");
    chmod(box.path("tree/sub/file").c_str(), 0600);
    // A link back up must not make the walk endless.
    EXPECT_EQ(0, symlink(box.path("tree").c_str(), box.path("tree/sub/up").c_str()));
    // With a second link, a walk that followed links would not just go round but double its paths
    // at each level, so a depth limit of 1024 alone would not end it in useful time.
    EXPECT_EQ(0, symlink(box.path("tree").c_str(), box.path("tree/sub/up2").c_str()));
    std::string tree = box.path("tree");
    EXPECT_TRUE(ToolChecks::canReadWrite(tree.c_str(), me, myGroup, 1024));
    EXPECT_FALSE(ToolChecks::canReadWrite(tree.c_str(), other, otherGroup, 1024));
    EXPECT_TRUE(ToolChecks::isOwnedBy(tree.c_str(), me));
    EXPECT_FALSE(ToolChecks::isOwnedBy(tree.c_str(), other));
    // A path that does not exist gives false from both tests, not an exception.
    EXPECT_FALSE(ToolChecks::canReadWrite(box.path("missing").c_str(), me, myGroup, 1));
    EXPECT_FALSE(ToolChecks::isOwnedBy(box.path("missing").c_str(), me));

    // The group class decides when the file is not the user's.
    chmod(box.path("tree/sub/file").c_str(), 0660);
    // The group is read back from the file, because on some directories a new file takes the
    // directory's group and not that of the process.
    struct stat st;
    stat(box.path("tree/sub/file").c_str(), &st);
    EXPECT_TRUE(ToolChecks::canReadWrite(box.path("tree/sub/file").c_str(), other, st.st_gid, 0));
    // Neither owner nor group matches, so the last digit of 0660 decides, and it grants nothing.
    // Depth 0 looks at the given path alone.
    EXPECT_FALSE(ToolChecks::canReadWrite(box.path("tree/sub/file").c_str(), other, otherGroup, 0));
    // The owner may now read but not write. The answer must be false even if the test runs as
    // root, so the mode bits have to be judged themselves; asking the system with access() would
    // let root through.
    chmod(box.path("tree/sub/file").c_str(), 0400);
    EXPECT_FALSE(ToolChecks::canReadWrite(tree.c_str(), me, myGroup, 1024));
    // The tree is level 0, sub is level 1 and the file is level 2. Depth 1024 reaches the file
    // with mode 0400, depth 1 does not.
    EXPECT_TRUE(ToolChecks::canReadWrite(tree.c_str(), me, myGroup, 1))
        << "depth 1 stops above the file";
    // Only root can give the file away. One foreign file two levels down is enough for the whole
    // tree to count as not owned.
    if (me == 0) {
        ASSERT_EQ(0, lchown(box.path("tree/sub/file").c_str(), other, myGroup));
        EXPECT_FALSE(ToolChecks::isOwnedBy(tree.c_str(), me));
    }
}

TEST(ToolChecks, AccessMessagesOfANonRootServer)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to configure another server user";
    if (!getpwnam("nobody") || !getgrnam("nogroup"))
        GTEST_SKIP() << "needs the user nobody and the group nogroup";
    ChecksSandbox box;
    // Made by root with mode 0700, so nobody has no rights to them until the chown calls further
    // down.
    for (const char* d : {"log2", "projects2", "spool2"})
        mkdir(box.path(d).c_str(), 0700);
    box.loadConfig({"logDir " + box.path("log2"), "projectsDir " + box.path("projects2"),
                       "spoolDir " + box.path("spool2")},
        {"user nobody", "group nogroup"});
    ToolChecks checks(Config::instance());
    auto f = thrownWithPage([&] {
        // The path is passed with a trailing slash, and both the message and the proposed command
        // must show it without one.
        checks.checkFileAccess("accounts", String((box.path("etc/accounts") + "/").c_str()));
    });
    EXPECT_EQ("The user \"nobody\" cannot read and/or write the accounts \"" +
            box.path("etc/accounts") + "\"",
        f.first);
    EXPECT_EQ("Try\n<ul>\n<li>run<br>[chown nobody " + box.path("etc/accounts") + "]</li></ul>",
        f.second);

    // All three directories are still root's, but only logDir is reported: the check stops at the
    // first failure.
    f = thrownWithPage([&] { checks.checkDirectories(); });
    EXPECT_EQ("logDir " + box.path("log2") +
            " or a file below it is not read and/or writable by the user \"nobody\"",
        f.first);
    EXPECT_EQ("Try one of\n<ul>\n<li>change <a href=\"/config/directories.html\">logDir</a></li>\n"
              "<li>run<br>[chown nobody " +
            box.path("log2") + " -R]</li></ul>",
        f.second);
    struct passwd* nobody = getpwnam("nobody");
    // The owner alone is changed. With mode 0700 that gives nobody full access, and the group can
    // stay 0.
    EXPECT_EQ(0, chown(box.path("log2").c_str(), nobody->pw_uid, 0));
    EXPECT_EQ(0, chown(box.path("projects2").c_str(), nobody->pw_uid, 0));
    // With the first two directories settled, spoolDir is the one left. Its message speaks of
    // ownership, not of reading and writing as for logDir.
    f = thrownWithPage([&] { checks.checkDirectories(); });
    EXPECT_EQ("spoolDir " + box.path("spool2") +
            " or a file below it is not owned by the user \"nobody\"",
        f.first);
    EXPECT_EQ(0, chown(box.path("spool2").c_str(), nobody->pw_uid, 0));
    EXPECT_EQ("", thrownWithPage([&] { checks.checkDirectories(); }).first);
}

TEST(ToolChecks, RawDevicesArePreparedByTheRootGate)
{
    ChecksSandbox box;
    box.write("dev-sr1", "");
    // In place of the real helper, a script that appends its arguments to gate.log, so the test
    // can compare the exact calls.
    std::string gate =
        box.fakeTool("PyxrootGate", {}, "echo \"$*\" >> '" + box.path("gate.log") + "'\n");
    box.loadConfig({"rootGatePath " + gate}, {"user root", "group root"});
    WriterEntry e[2];
    e[0].devArg = "0,0,0";
    // An ordinary file in the sandbox stands in for the device, so no real drive is touched.
    e[0].blockDevice = box.path("dev-sr1").c_str();
    e[1].devArg = "0,1,0";
    e[1].blockDevice = "/nonexistent/sr2";
    WriterTable::instance().publish(e, 2, true, 8);
    ToolChecks checks(Config::instance());
    // The second entry fails because its device is missing, but the first has been handled by
    // then: entries are prepared one by one, in table order.
    EXPECT_EQ("The raw device /nonexistent/sr2 does not exist!",
        thrownWithPage([&] { checks.checkRawDevices(); }).first);
    // Exactly one line: the call for the first device with the uid of the configured user root,
    // and none for the missing one.
    EXPECT_EQ("-prepareDevice dev=" + box.path("dev-sr1") + " uid=0\n", box.read("gate.log"));

    // Skipped in simulation.
    box.loadConfig({"rootGatePath " + gate, "simulation on"}, {"user root", "group root"});
    ToolChecks simulated(Config::instance());
    EXPECT_EQ("", thrownWithPage([&] { simulated.checkRawDevices(); }).first);
    // The table is shared by the whole process, so the entries made up here must not stay for
    // later tests.
    WriterTable::instance().clear();
}

// The real tools need tryPatchedCdrecord, since wodim's version line is refused without it. The
// configured gracetime of 9 differs from the 2 expected at the end, so that 2 can only come from
// the tool's help text.
TEST(ToolChecks, TodaysInstalledToolsPassTheirChecks)
{
    const char* tools[] = {"/usr/bin/wodim", "/usr/bin/genisoimage", "/usr/bin/growisofs",
        "/usr/bin/mpg123", "/usr/bin/ogg123", "/usr/bin/sox"};
    for (const char* t : tools)
        if (access(t, X_OK) != 0)
            GTEST_SKIP() << "needs " << t;
    ChecksSandbox box;
    // Only "-version", "-help" and the like run here; growisofs never sees a device.
    box.loadConfig({"cdrecordInternalPath /usr/bin/wodim",
        "mkisofsInternalPath /usr/bin/genisoimage", "growisofsPath /usr/bin/growisofs",
        "mpg123Path /usr/bin/mpg123", "ogg123Path /usr/bin/ogg123", "soxPath /usr/bin/sox",
        "tryPatchedCdrecord on", "gracetime 9"});
    Config& config = Config::instance();
    ToolChecks checks(config);
    for (Check c : {&ToolChecks::checkCdrecordVersion, &ToolChecks::testMkisofs,
             &ToolChecks::checkGrowisofsVersion, &ToolChecks::checkGracetime,
             &ToolChecks::checkMpg123, &ToolChecks::checkOgg123, &ToolChecks::checkSox})
        EXPECT_EQ("", thrownWithPage([&] { (checks.*c)(); }).first);
    // An index of 0 means that the stored version begins with this text, not merely that it
    // contains it. The same holds for cdrecord below.
    EXPECT_EQ(0,
        CheckResults::instance()
            .getToolVersion(CheckResults::MkisofsVersion)
            .indexOf("genisoimage "));
    EXPECT_EQ(0,
        CheckResults::instance()
            .getToolVersion(CheckResults::CdrecordVersion)
            .indexOf("Cdrecord-"));
    for (CheckResults::ToolVersion v : {CheckResults::GrowisofsVersion, CheckResults::Mpg123Version,
             CheckResults::Ogg123Version, CheckResults::SoxVersion})
        EXPECT_FALSE(CheckResults::instance().getToolVersion(v).isEmpty()) << v;
    // Growisofs can print a comma right after its number, as in "version 7.1,", and this must not
    // end up in the stored version.
    EXPECT_EQ(std::string::npos,
        std::string(CheckResults::instance().getToolVersion(CheckResults::GrowisofsVersion).cText())
            .find(','));
    // The gracetime found by the check in the loop above becomes active only with this call.
    config.commitFileValues();
    EXPECT_EQ(2, config.getActiveInt("gracetime"));
}

} // namespace
