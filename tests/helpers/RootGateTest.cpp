// PyxrootGate: the IDE listing and the guarded hand-over of a drive's device node.
#include "ProgramRun.h"
#include "support/TempDir.h"
#include "helpers/common/OpticalDrive.h"
#include "helpers/rootgate/DeviceGate.h"
#include "helpers/rootgate/IdeDeviceList.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Runs the PyxrootGate program as a child and compares its exit status, messages and effect on
// owners and modes; the listing, the drive names and one hand-over are also tested by direct
// calls. Each test gets a temporary folder for files, links and a made-up IDE tree, and root may
// add device nodes under /dev. Tests that need root skip themselves or drop those cases for other
// users. Refusals are checked twice over: by the message and by the target being unchanged.
const std::string ROOTGATE = PYXROOTGATE_PATH;

class RootGateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.ok());
        // Others need search permission here, because some tests run a copy of the program in this
        // folder as NOBODY.
        chmod(dir_.c_str(), 0755);
    }
    void TearDown() override
    {
        // The nodes lie in /dev, outside the temporary folder, so they have to be removed one by
        // one.
        for (const std::string& node : nodes_)
            unlink(node.c_str());
    }
    // A block device node in /dev for this test (root only); "" when it cannot be made.
    std::string makeDevNode(const std::string& name, unsigned major, unsigned minor)
    {
        // The process id keeps test programs running at the same time apart; the unlink clears a
        // leftover with the same name.
        std::string node = "/dev/pyxtest-" + name + "-" + std::to_string(getpid());
        unlink(node.c_str());
        if (mknod(node.c_str(), S_IFBLK | 0660, makedev(major, minor)) != 0)
            return "";
        // Recorded only after mknod succeeded, so TearDown removes just what this test made.
        nodes_.push_back(node);
        return node;
    }
    void writeFile(const std::string& path, const std::string& content)
    {
        std::string command = "mkdir -p \"$(dirname '" + path + "')\"";
        ASSERT_EQ(0, std::system(command.c_str()));
        std::ofstream(path) << content;
    }

    // What PyxrootGate prints for every path it refuses.
    static std::string refusal(const std::string& dev)
    {
        return "PyxrootGate: refused: " + dev + " is not an optical drive under /dev\n";
    }

    TempDir tmp_{"pyx-rootgate"};
    // Initialized from tmp_, so it must stay declared after it.
    std::string dir_ = tmp_.path();
    std::vector<std::string> nodes_;
};

TEST_F(RootGateTest, ListsIdeDevicesWithMediaAndDriver)
{
    writeFile(dir_ + "/ide/hdc/media", "cdrom\n");
    writeFile(dir_ + "/ide/hdc/driver", "ide-cdrom version 4.61\n");
    writeFile(dir_ + "/ide/hda/media", "disk\n");
    writeFile(dir_ + "/ide/hda/driver", "ide-disk version 1.18\n");
    writeFile(dir_ + "/ide/hdb/media", "cdrom\n"); // no driver file: not listed
    writeFile(dir_ + "/ide/ide0/media", "cdrom\n"); // not a device folder
    // The files were written with hdc first, yet hda is expected first, so the list must come back
    // ordered by name.
    std::vector<IdeDevice> devices = IdeDeviceList::list(dir_ + "/ide");
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ("/dev/hda", devices[0].path);
    EXPECT_EQ("disk", devices[0].media);
    EXPECT_EQ("/dev/hdc", devices[1].path);
    EXPECT_EQ("cdrom", devices[1].media);
    // Just the first word of "ide-cdrom version 4.61" is kept as the driver.
    EXPECT_EQ("ide-cdrom", devices[1].driver);
    EXPECT_TRUE(IdeDeviceList::list(dir_ + "/absent").empty());
}

TEST_F(RootGateTest, ListingWithoutProcIdePrintsNothing)
{
    if (access("/proc/ide", F_OK) == 0)
        GTEST_SKIP() << "this machine has /proc/ide";
    ProgramResult r = ProgramRun::run({ROOTGATE, "-listIDEDevices"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
}

TEST_F(RootGateTest, IdeNamesFollowTheDeviceNumbers)
{
    // Minor 0 is the first drive of a controller and 64 the second; major 22 is the controller
    // after 3, hence hdc and hdd. Minor 1 is a partition and 128 would be a third drive, so both
    // have no name. Majors 8 and 11 belong to SCSI disks and CD-ROMs, not to IDE.
    const struct {
        unsigned major, minor;
        const char* name;
    } cases[] = {{3, 0, "hda"}, {3, 64, "hdb"}, {22, 0, "hdc"}, {22, 64, "hdd"}, {91, 64, "hdt"},
        {3, 1, ""}, {3, 128, ""}, {8, 0, ""}, {11, 0, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(c.name, OpticalDrive::ideName(c.major, c.minor)) << c.major << "," << c.minor;
}

TEST_F(RootGateTest, RefusesWhatIsNoOpticalDriveAndChangesNothing)
{
    std::string link = dir_ + "/passwd-link";
    ASSERT_EQ(0, symlink("/etc/passwd", link.c_str()));
    std::string regular = dir_ + "/regular";
    writeFile(regular, "data");
    // Carries the numbers of an optical drive (11, 0) but lies outside /dev, so its place alone
    // must get it refused.
    std::string outsideDev = dir_ + "/sr-outside";
    bool haveOutside =
        geteuid() == 0 && mknod(outsideDev.c_str(), S_IFBLK | 0600, makedev(11, 0)) == 0;
    std::string ideDisk = geteuid() == 0 ? makeDevNode("hda", 3, 0) : "";
    std::string loop = geteuid() == 0 ? makeDevNode("loop", 7, 0) : "";
    // Every refusal of a path says the same, whatever the path turned out to be.
    std::vector<std::string> cases = {"/etc/passwd", link, regular, dir_ + "/absent", "/dev/null"};
    if (haveOutside)
        cases.push_back(outsideDev);
    if (!ideDisk.empty())
        cases.push_back(ideDisk); // /proc/ide says nothing about it
    if (!loop.empty())
        cases.push_back(loop);
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        struct stat before, after;
        // For the absent path there is nothing to compare afterwards; its refusal text must be the
        // same all the same.
        bool exists = stat(c.c_str(), &before) == 0;
        // Root may name any uid (a change of owner would show); others only their own.
        std::string uid = std::to_string(getuid() == 0 ? 12345 : getuid());
        ProgramResult r = ProgramRun::run({ROOTGATE, "-prepareDevice", "dev=" + c, "uid=" + uid});
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(refusal(c), r.err);
        if (exists) {
            // stat follows links, so for the link this checks /etc/passwd itself.
            ASSERT_EQ(0, stat(c.c_str(), &after));
            EXPECT_EQ(before.st_uid, after.st_uid);
            EXPECT_EQ(before.st_mode, after.st_mode);
        }
    }
}

TEST_F(RootGateTest, BadArgumentsAreRefused)
{
    // Covers missing, unknown and swapped arguments, an empty device and a uid that is no number.
    // 4294967295 is uid_t(-1), which chown takes as "leave the owner as it is", so it must not
    // pass as a user.
    const std::vector<std::vector<std::string>> cases = {{}, {"-prepareDevice"},
        {"-prepareDevice", "dev=/dev/sr0", "uid=abc"}, {"-prepareDevice", "dev=", "uid=1"},
        {"-prepareDevice", "uid=1", "dev=/dev/sr0"},
        {"-prepareDevice", "dev=/dev/sr0", "uid=4294967295"}, {"-other"}};
    for (const auto& args : cases) {
        std::vector<std::string> argv = {ROOTGATE};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramResult r = ProgramRun::run(argv);
        EXPECT_EQ(2, r.status);
        EXPECT_FALSE(r.err.empty());
    }
}

TEST_F(RootGateTest, HandsAnOpticalDriveToTheUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make device nodes";
    // Major 11 is the number Linux gives SCSI CD-ROM drives.
    std::string sr = makeDevNode("sr", 11, 0);
    if (sr.empty())
        GTEST_SKIP() << "cannot make device nodes in /dev here";
    // Starts with group read alone, so the mode found later shows which bits were added and which
    // were kept.
    ASSERT_EQ(0, chmod(sr.c_str(), 0040));
    std::string link = dir_ + "/cdrom";
    ASSERT_EQ(0, symlink(sr.c_str(), link.c_str()));
    // The drive is named through a link outside /dev; what counts is the node the link leads to.
    ProgramResult r = ProgramRun::run({ROOTGATE, "-prepareDevice", "dev=" + link, "uid=12345"});
    EXPECT_EQ(0, r.status) << r.err;
    struct stat st;
    ASSERT_EQ(0, stat(sr.c_str(), &st));
    EXPECT_EQ(12345u, st.st_uid);
    EXPECT_EQ(0u, st.st_gid);
    // 0040 with read and write for the owner added is 0640; the group bit and group 0 stay.
    EXPECT_EQ(mode_t(0640), st.st_mode & 07777);
    struct stat linkStat;
    ASSERT_EQ(0, lstat(link.c_str(), &linkStat));
    EXPECT_EQ(0u, linkStat.st_uid) << "the link itself is left alone";

    // An IDE device is an optical drive when /proc/ide says its media is "cdrom".
    std::string hdc = makeDevNode("hdc", 22, 0);
    ASSERT_FALSE(hdc.empty());
    writeFile(dir_ + "/ide/hdc/media", "cdrom\n");
    std::string message;
    // Calls the gate directly because this call takes the IDE folder as an argument, so the
    // made-up media file can answer in place of /proc/ide.
    EXPECT_EQ(DeviceGate::PREPARED, DeviceGate::prepare(hdc, 4242, 0, message, dir_ + "/ide"))
        << message;
    ASSERT_EQ(0, stat(hdc.c_str(), &st));
    EXPECT_EQ(4242u, st.st_uid);
    writeFile(dir_ + "/ide/hdc/media", "disk\n");
    // Same node as before with just the media text changed, so the refusal must come from a fresh
    // look at that file.
    EXPECT_EQ(DeviceGate::REFUSED, DeviceGate::prepare(hdc, 4243, 0, message, dir_ + "/ide"));
}

// Installed set-user-id root: a caller other than root may hand a drive only to itself,
// and may never reach anything but a drive.
TEST_F(RootGateTest, SetUserIdCopyRefusesOtherUsersAndOtherFiles)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to install a set-user-id copy";
    // Mode 04755 lets everyone execute the copy, which then runs with root's rights whoever calls
    // it.
    std::string gate = ProgramRun::installCopy(ROOTGATE, dir_, 04755);
    std::string link = dir_ + "/passwd-link";
    ASSERT_EQ(0, symlink("/etc/passwd", link.c_str()));
    struct stat before;
    ASSERT_EQ(0, stat("/etc/passwd", &before));
    // The uid 0 row uses a path that would be refused as well, yet it expects the message about
    // the uid, so that check has to come first. 65534 is the caller's own uid, so in the other
    // rows the path is what gets refused.
    const struct {
        std::string dev, uid, err;
    } cases[] = {
        {"/etc/passwd", "65534", refusal("/etc/passwd")},
        {link, "65534", refusal(link)},
        {"/dev/null", "0", "PyxrootGate: refused: uid 0 is not your own\n"},
        {"/dev/null", "65534", refusal("/dev/null")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dev + " uid=" + c.uid);
        ProgramResult r = ProgramRun::run(
            {gate, "-prepareDevice", "dev=" + c.dev, "uid=" + c.uid}, ProgramRun::NOBODY);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ(c.err, r.err);
    }
    struct stat after;
    // The program ran with the right to change this file, so the exit status alone would not prove
    // that it left it alone.
    ASSERT_EQ(0, stat("/etc/passwd", &after));
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_mode, after.st_mode);
}

// A folder the caller cannot search hides what is in it: a path through it is refused
// with the one message, whether the folder inside exists and whatever the path
// reaches behind it (an optical drive included).
TEST_F(RootGateTest, PathsThroughAFolderTheCallerCannotSearchTellNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to install a set-user-id copy";
    std::string gate = ProgramRun::installCopy(ROOTGATE, dir_, 04755);
    std::string locked = dir_ + "/locked";
    // Owned by root with mode 0700, so NOBODY cannot search it, while a process with root's rights
    // can.
    ASSERT_EQ(0, mkdir(locked.c_str(), 0700));
    ASSERT_EQ(0, mkdir((locked + "/inside").c_str(), 0700));
    std::string sr = makeDevNode("sr", 11, 0);
    // From locked/<folder> back up to "/": one ".." per part of the path.
    std::string up;
    // For "/tmp/a/locked/x" the four slashes give four "../", which lead from /tmp/a/locked/inside
    // back to "/".
    for (char c : locked + "/x")
        if (c == '/')
            up += "../";
    std::vector<std::string> targets = {"dev/null", "etc/passwd"};
    // The leading "/" is dropped because the path built below already ends in one before the
    // target.
    if (!sr.empty())
        targets.push_back(sr.substr(1));
    for (const std::string& target : targets) {
        // With root's rights the path through "inside" resolves and the one through "absent" does
        // not; the caller must get the same status and text for both, or it could learn which
        // folder exists.
        for (const char* folder : {"inside", "absent"}) {
            std::string dev = locked + "/" + folder + "/" + up + target;
            SCOPED_TRACE(dev);
            ProgramResult r = ProgramRun::run(
                {gate, "-prepareDevice", "dev=" + dev, "uid=65534"}, ProgramRun::NOBODY);
            EXPECT_EQ(2, r.status);
            EXPECT_EQ(refusal(dev), r.err);
        }
    }
    if (!sr.empty()) {
        struct stat st;
        ASSERT_EQ(0, stat(sr.c_str(), &st));
        // The node was made by root, so any other owner means that one of the calls above changed
        // it.
        EXPECT_EQ(0u, st.st_uid) << "a drive reached through the locked folder was handed over";
    }
}

} // namespace
