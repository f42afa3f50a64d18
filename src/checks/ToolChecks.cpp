// Checks of the helper tools and of the environment.
#include "checks/ToolChecks.h"

#include "config/CheckResults.h"
#include "config/Config.h"
#include "config/UserDatabase.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "parsers/VersionLines.h"
#include "queues/WriterTable.h"
#include "tools/Process.h"
#include "tools/RootGate.h"
#include "tools/ToolRun.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Path without its trailing "/" characters (one character is kept).
std::string stripSlashes(const char* path)
{
    std::string p = path;
    // The size test keeps the root directory intact: "/" stays "/", an empty text stays empty, and
    // "/a//" loses both slashes and becomes "/a".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// The names in a directory except "." and "..", read completely before the caller
// descends, so a deep tree holds one directory open at a time. False when it cannot
// be read.
bool listDirectory(const std::string& path, std::vector<std::string>& names)
{
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return false;
    while (struct dirent* e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(dir);
    return true;
}

// One class of permission bits decides, with no falling through: owner first, then group, then
// others. With mode 0077 the owner is refused although everybody else gets in. Only the one gid
// passed in is compared, so supplementary groups play no part.
bool classCanReadWrite(const struct stat& st, uid_t uid, gid_t gid)
{
    mode_t m = st.st_mode;
    if (st.st_uid == uid)
        return (m & S_IRUSR) && (m & S_IWUSR);
    if (st.st_gid == gid)
        return (m & S_IRGRP) && (m & S_IWGRP);
    return (m & S_IROTH) && (m & S_IWOTH);
}

// Entries below the top are examined with lstat: a link is not followed, so a link
// that points back up cannot make the walk endless.
bool canReadWriteEntry(const std::string& path, uid_t uid, gid_t gid, int depth, bool follow)
{
    struct stat st;
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0)
        return false;
    // On Linux a link's own mode is 0777, so a link met below the top passes this test whatever it
    // points at.
    if (!classCanReadWrite(st, uid, gid))
        return false;
    // The entry itself has been tested by now; depth limits only the descent. With depth 1 the
    // direct entries are tested, but a directory among them arrives here with depth 0 and is not
    // opened.
    if (!S_ISDIR(st.st_mode) || depth < 1)
        return true;
    std::vector<std::string> names;
    // A directory whose bits look right but which cannot be listed counts as a failure, because
    // nothing is known about its entries.
    if (!listDirectory(path, names))
        return false;
    for (const std::string& n : names)
        if (!canReadWriteEntry(path + "/" + n, uid, gid, depth - 1, false))
            return false;
    return true;
}

// The level counts upward from 0 and has no limit, unlike the depth of the access test. The
// recursion still ends, because from level 2 on a link is judged by its own owner and not entered.
// One entry of another owner, or one directory that cannot be listed, makes the whole answer
// false.
bool isOwnedEntry(const std::string& path, uid_t uid, int level)
{
    struct stat st;
    // The path and its direct entries follow links; deeper entries do not.
    if ((level <= 1 ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0)
        return false;
    if (st.st_uid != uid)
        return false;
    if (!S_ISDIR(st.st_mode))
        return true;
    std::vector<std::string> names;
    if (!listDirectory(path, names))
        return false;
    for (const std::string& n : names)
        if (!isOwnedEntry(path + "/" + n, uid, level + 1))
            return false;
    return true;
}

} // namespace

// Only a reference is kept, so this object must not be used once Config::load or Config::destroy
// has deleted the configuration it was made with.
ToolChecks::ToolChecks(Config& config) : config_(config) { }

// The tests run in order and the first failure throws. Outside simulation, "cdrecord" with
// HasInternalCopy has the file of cdrecordInternalPath opened, and getToolPath then yields that
// same path for the tests of existence and root rights. In simulation the opening is left out and
// getToolPath yields the path of the substitute.
void ToolChecks::requireTool(const char* tool, int flags)
{
    if (!config_.getActiveBoolean("simulation") && (flags & HasInternalCopy)) {
        String internal = config_.getActiveValue((std::string(tool) + "InternalPath").c_str());
        // Opening the file shows that this process can read it, which a look at the permission
        // bits would not settle. Nothing is read from it here.
        int fd = open(internal.cText(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw new Exception(String::EMPTY + "Cannot read the required tool " + internal,
                String::EMPTY + "/config/error/" + tool + ".html");
        close(fd);
    }
    // The slashes must go before stat is called: for a regular file, a path such as
    // "/usr/bin/sox/" fails with ENOTDIR and would be reported as missing.
    std::string path = stripSlashes(config_.getToolPath(tool).cText());
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw new Exception(
            String::EMPTY + "The tool " + tool + " (" + path.c_str() + ") does not exist",
            String::EMPTY + "/config/tools.html");
    if (flags & (HasInternalCopy | RunsAsRoot))
        checkRunsAsRoot(String(path.c_str()));
    Log::instance().log(2, String::EMPTY + tool + " = " + path.c_str());
}

// Existence is tested before the shortcut for root, so a missing file throws even when the server
// runs as root.
void ToolChecks::checkRunsAsRoot(const String& path)
{
    struct stat st;
    if (stat(path.cText(), &st) != 0)
        throw new Exception(String::EMPTY + "Cannot find " + path);
    if (config_.getUid() == 0)
        return;
    // The owner's execute bit can be left out: the server is not root at this point, while the
    // file has to belong to root. With mode 4750, a server whose group is that of the file finds
    // the group bit set and passes; with another group it finds the bit for others clear and is
    // refused.
    bool executable =
        st.st_gid == config_.getGid() ? (st.st_mode & S_IXGRP) : (st.st_mode & S_IXOTH);
    if (st.st_uid != 0 || !(st.st_mode & S_ISUID) || !executable) {
        String group = config_.getGroupName();
        throw new Exception(String::EMPTY + "Cannot run " + path + " as root",
            String::EMPTY + "Try\n<ul>\n" + "<li>run<br>[chown root." + group + " " + path +
                "<br>\n" + "chmod 4750 " + path + "]</li></ul>");
    }
}

void ToolChecks::checkGrowisofsVersion()
{
    const char* page = "/config/error/dvd+rw-tools.html";
    std::unique_ptr<Process> p(ToolRun::start(config_.getToolPath("growisofs"), {"-version"}));
    const char* line = p->readLine(0);
    // No first line at all is taken as a tool that did not start, which is reported differently
    // from a line that cannot be understood.
    if (line == nullptr)
        throw new Exception(String::EMPTY + "Cannot run growisofs (" +
                config_.getActiveValue("growisofsPath") + ")",
            String::EMPTY + page);
    CheckResults& results = CheckResults::instance();
    String version = VersionLines::growisofsVersionText(
        line, results.getToolVersion(CheckResults::GrowisofsVersion));
    results.setToolVersion(CheckResults::GrowisofsVersion, version);
    int major = 0, minor = 0;
    if (!VersionLines::growisofsRelease(version, &major, &minor))
        throw new Exception(
            String::EMPTY + "Unexpected output of \"growisofs -version\"", String::EMPTY + page);
    // Major and minor are compared as whole numbers, not as a decimal fraction: 5.9 is refused
    // because 9 is less than 10, while 5.10 and 6.0 pass.
    if (major < 5 || (major == 5 && minor < 10))
        throw new Exception(String::EMPTY + "growisofs " + major + "." + minor + " is to old",
            String::EMPTY + page);
    // The short form replaces the full text only after the release has been parsed and accepted.
    results.setToolVersion(
        CheckResults::GrowisofsVersion, VersionLines::growisofsShortVersion(version));
}

void ToolChecks::testMkisofs()
{
    int status = 0;
    std::vector<std::string> lines =
        ToolRun::run(config_.getToolPath("mkisofs"), {"-version"}, &status);
    // The version line is searched for in the whole output, since it need not be the first. Its
    // absence is reported before the exit status is looked at, so a tool that printed nothing
    // useful gives "Cannot run" and one that printed its version but failed gives "Error running".
    int at = VersionLines::mkisofsVersionLine(lines);
    if (at < 0)
        throw new Exception("Cannot run mkisofs");
    if (status != 0)
        throw new Exception("Error running mkisofs -version");
    const std::string& line = lines[at];
    Log::instance().log(3, String::EMPTY + "Config::testMkisofs(): " + line.c_str());
    VersionLines::TwoWords words;
    VersionLines::readTwoWords(line, &words);
    // One line supplies both results, the UTF-8 flag and the version text, so they describe the
    // same run of the tool.
    CheckResults::instance().setMkisofsWithUTF8(words.utf8Names);
    CheckResults::instance().setToolVersion(CheckResults::MkisofsVersion, words.text);
}

// The first line gives the version and shows whether the tool is patched; the remaining output is
// read just to reach the exit status. The version text is stored before the patch tests, so it is
// available even when one of them throws.
void ToolChecks::checkCdrecordVersion()
{
    std::unique_ptr<Process> p(ToolRun::start(config_.getToolPath("cdrecord"), {"-version"}));
    const char* line = p->readLine(0);
    if (line == nullptr)
        throw new Exception("Cannot run cdrecord");
    String copy(line);
    VersionLines::TwoWords words;
    if (!VersionLines::readTwoWords(line, &words))
        throw new Exception("Cannot get version of cdrecord");
    CheckResults::instance().setToolVersion(CheckResults::CdrecordVersion, words.text);
    Log::instance().log(3, String::EMPTY + copy);
    // In simulation getToolPath names the substitute, so a search of that file would say nothing
    // about the real cdrecord.
    if (!config_.getActiveBoolean("simulation"))
        checkForResMgrPatch("cdrecord");
    if (!config_.getActiveBoolean("tryPatchedCdrecord") && words.dvdPatched)
        throw new Exception(String::EMPTY + "no original cdrecord",
            String::EMPTY + "/config/error/noOriginalCdrecord.html");
    int lines = 0;
    // The rest of the output is read to its end before the result is asked for. The count starts
    // after the version line, and a tool that keeps printing beyond MaxLines is given up.
    while (p->readLine(0))
        if (++lines > ToolRun::MaxLines)
            throw new Exception("timeout");
    if (p->getResult() != 0)
        throw new Exception("Error running \"cdrecord -version\"");
}

// The file's bytes are searched in pieces, so a tool of any size needs one buffer of a little over
// 64 KB. The path comes from getToolPath and is therefore the file that would be run.
void ToolChecks::checkForResMgrPatch(const char* tool)
{
    String path = config_.getToolPath(tool);
    Log::instance().log(3, String::EMPTY + "Config::checkForResMgrPatch " + path);
    int fd = open(path.cText(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw new Exception(String::EMPTY + "Cannot read " + tool + " (" + path + ")",
            String::EMPTY + "/config/error/" + tool + ".html");
    static const char needle[] = "resmgr";
    // The array holds 7 bytes with its closing zero, so keep is 5, one less than the 6 letters
    // searched for. If one read ends in "resm", these letters are carried over and the next search
    // sees them followed by "gr".
    const size_t keep = sizeof needle - 2; // a match may straddle two reads
    std::vector<char> buffer(65536 + keep);
    size_t carried = 0;
    bool found = false;
    for (;;) {
        // At most 5 bytes are carried, so there is room for at least 65536 more and a result of 0
        // cannot come from a full buffer.
        ssize_t n = read(fd, buffer.data() + carried, buffer.size() - carried);
        if (n <= 0)
            break;
        size_t total = carried + n;
        // The length leaves out the closing zero, so the word is also found in the middle of a
        // longer text.
        if (memmem(buffer.data(), total, needle, sizeof needle - 1)) {
            found = true;
            break;
        }
        // After a very short read there may be fewer than 5 bytes in total; then all of them are
        // carried.
        carried = total < keep ? total : keep;
        // Source and target can overlap, for example with 7 bytes in the buffer, where bytes 2 to
        // 6 move to 0 to 4. This needs memmove rather than memcpy.
        memmove(buffer.data(), buffer.data() + total - carried, carried);
    }
    close(fd);
    if (found)
        throw new Exception(String::EMPTY + tool + " with resmgr patch",
            String::EMPTY + "/config/error/resmgrPatch.html");
}

// Only the file value changes here. Readers of the active value see the 2 after the file values
// have been activated. When no line lists the option, the value stays as it is.
void ToolChecks::checkGracetime()
{
    int status = 0;
    for (const std::string& line :
        ToolRun::run(config_.getToolPath("cdrecord"), {"-help"}, &status))
        if (VersionLines::listsGracetime(line))
            config_.setFileInt("gracetime", 2);
}

// Only empty output counts as a failure; the exit status is collected but not judged. If no line
// matches, the stored version stays unchanged and nothing is thrown. The slot is an int because
// the header does not include the enumeration of CheckResults.
void ToolChecks::checkAudioTool(const char* tool, const char* pathItem, const char* arg,
    bool (*parse)(std::string_view, String*), int versionSlot)
{
    String path = config_.getActiveValue(pathItem);
    int status = 0;
    std::vector<std::string> lines = ToolRun::run(path, {arg}, &status);
    if (lines.empty())
        throw new Exception(String::EMPTY + "Cannot run " + tool + " (" + path + ")",
            String::EMPTY + "/config/error/" + tool + ".html");
    String version;
    for (const std::string& line : lines)
        if (parse(line, &version))
            CheckResults::instance().setToolVersion(
                (CheckResults::ToolVersion)versionSlot, version);
}

void ToolChecks::checkMpg123()
{
    checkAudioTool("mpg123", "mpg123Path", "--longhelp", VersionLines::mpg123Version,
        CheckResults::Mpg123Version);
}

void ToolChecks::checkOgg123()
{
    checkAudioTool("ogg123", "ogg123Path", "--version", VersionLines::ogg123Version,
        CheckResults::Ogg123Version);
}

void ToolChecks::checkSox()
{
    checkAudioTool("sox", "soxPath", "-h", VersionLines::soxVersion, CheckResults::SoxVersion);
}

// The path itself is followed if it is a link, so a directory reached through a link can be
// configured.
bool ToolChecks::canReadWrite(const char* path, uid_t uid, gid_t gid, int depth)
{
    return canReadWriteEntry(path, uid, gid, depth, true);
}

bool ToolChecks::isOwnedBy(const char* path, uid_t uid)
{
    return isOwnedEntry(path, uid, 0);
}

// The test is recursive, so for a directory the message may stem from an entry below it although
// it names the directory.
void ToolChecks::checkFileAccess(const char* label, const String& path)
{
    if (config_.getUid() == 0)
        return;
    std::string p = stripSlashes(path.cText());
    if (canReadWrite(p.c_str(), config_.getUid(), config_.getGid(), AccessDepth))
        return;
    String user = config_.getUserName();
    throw new Exception(String::EMPTY + "The user \"" + user + "\" cannot read and/or write the " +
            label + " \"" + p.c_str() + "\"",
        String::EMPTY + "Try\n<ul>\n" + "<li>run<br>[chown " + user + " " + p.c_str() +
            "]</li></ul>");
}

// The rows are tested in order and the first that fails throws, so later directories are not
// looked at until the earlier ones pass. For spoolDir ownership is asked for instead of access: a
// file of another user that everybody may write still fails there.
void ToolChecks::checkDirectories()
{
    if (config_.getUid() == 0)
        return;
    String user = config_.getUserName();
    struct Row {
        // The name serves twice: as the configuration item to read and as the text shown in the
        // message.
        const char* item;
        bool ownership;
    } rows[] = {{"logDir", false}, {"projectsDir", false}, {"spoolDir", true}};
    for (const Row& r : rows) {
        std::string path = stripSlashes(config_.getActiveValue(r.item).cText());
        bool ok = r.ownership
            ? isOwnedBy(path.c_str(), config_.getUid())
            : canReadWrite(path.c_str(), config_.getUid(), config_.getGid(), AccessDepth);
        if (ok)
            continue;
        throw new Exception(String::EMPTY + r.item + " " + path.c_str() + " or a file below it" +
                (r.ownership ? " is not owned by the user \""
                             : " is not read and/or writable by the user \"") +
                user + "\"",
            String::EMPTY + "Try one of\n<ul>\n" + "<li>change " +
                "<a href=\"/config/directories.html\">" + r.item + "</a></li>\n" +
                "<li>run<br>[chown " + user + " " + path.c_str() + " -R]</li></ul>");
    }
}

void ToolChecks::checkRawDevices()
{
    if (config_.getActiveBoolean("simulation"))
        return;
    WriterTable& table = WriterTable::instance();
    int n = table.getNumWriters();
    for (int i = 0; i < n; i++) {
        String device = table.getEntry(i).blockDevice;
        struct stat st;
        // A missing device is reported here, before the helper is asked to prepare it.
        if (stat(device.cText(), &st) != 0)
            throw new Exception(String::EMPTY + "The raw device " + device + " does not exist!");
        // The preparation must come before the access test, which judges the rights as they are
        // afterwards.
        RootGate::prepareDevice(device, config_.getUid());
        // The access call judges by the real user id of the process, not the effective one.
        if (access(device.cText(), R_OK | W_OK) != 0) {
            String user = config_.getUserName();
            throw new Exception(
                String::EMPTY + "Cannot read and/or write the raw device " + device + "!",
                String::EMPTY + "Try\n" +
                    "<table bgcolor=\"#FFFFF0\" cellpadding=\"10\" width=\"100%\"><tr><td><pre>" +
                    "$ chown " + user + " " + device + "\n$ chmod u+rw" + " " + device +
                    "</pre></td></tr></table>");
        }
    }
}
