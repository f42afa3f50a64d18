// The checks before an upload: the walk of a tree with its names, links and loops,
// the files that cannot be read, the server's limit and features, mixed kinds.
#include "UploadPlan.h"

#include "RecordingDisplay.h"
#include "protocol/ClientError.h"
#include "protocol/ProtocolSession.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives each test a fresh temporary tree, feature set and display, since gtest builds a new
// fixture object per test. Tests lay out files below root, adjust features, and then call
// UploadPlan::build, which returns a plan or throws a ClientError.
class UploadPlanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps gtest from running the test body, so no test works
        // without its directory.
        ASSERT_TRUE(root.ok());
        // Neither ogg nor MP3 is among the flags, so a test that wants such tracks accepted must
        // add the flag before it builds the plan.
        features.flags = {"audioCDSupport"};
        features.maxMBPerProject = 100;
    }

    std::string path(const std::string& relative) const { return root.path(relative); }
    void file(const std::string& relative, size_t size)
    {
        // Only the size and the name matter: the content is all 'x', even for .wav and .iso files,
        // which the plans below still accept as tracks and images.
        root.write(relative, std::string(size, 'x'));
    }
    // mkdir creates one level only, so a parent has to be made before its children.
    void dir(const std::string& relative) { ::mkdir(path(relative).c_str(), 0755); }

    // The status and message of a refused plan; -1 when it was accepted.
    int refusal(const std::vector<std::string>& paths, std::string& message)
    {
        // Only ClientError is turned into a status; another exception goes on to gtest and fails
        // the test. An accepted plan leaves message as it was.
        try {
            UploadPlan::build(paths, features, display);
        } catch (const ClientError& e) {
            message = e.what();
            return e.status();
        }
        return -1;
    }

    TempDir root{"pyxclient-plan"};
    ServerFeatures features;
    RecordingDisplay display;
};

TEST_F(UploadPlanTest, TreeWithBlanksNonAsciiNamesAndLinks)
{
    dir("Holiday Pictures");
    dir("Holiday Pictures/K\xC3\xB6ln");
    dir("Holiday Pictures/empty");
    dir("elsewhere");
    file("Holiday Pictures/K\xC3\xB6ln/dom 1.jpg", 3000);
    file("Holiday Pictures/a.txt", 10);
    file("elsewhere/target", 7);
    // A relative link target is resolved from the folder that holds the link, hence the "../" to
    // reach elsewhere.
    ASSERT_EQ(0, symlink("../elsewhere/target", path("Holiday Pictures/link").c_str()));
    ASSERT_EQ(0, symlink("../elsewhere", path("Holiday Pictures/linked dir").c_str()));
    // Set explicitly, because the mode of a newly created file depends on the umask.
    chmod(path("Holiday Pictures/a.txt").c_str(), 0640);

    UploadPlan plan = UploadPlan::build({path("Holiday Pictures")}, features, display);
    EXPECT_EQ(UploadPlan::Data, plan.kind());
    EXPECT_EQ("Holiday Pictures", plan.name());
    // The target file counts twice, once through the link to it and once through the linked
    // directory, beside dom 1.jpg and a.txt.
    EXPECT_EQ(4, plan.files());
    EXPECT_EQ(3000 + 10 + 7 + 7, plan.bytes());
    // Each file is rounded up to whole kilobytes by itself: 3000 bytes give 3 and the three small
    // ones 1 each, 6 in all, where rounding the sum of 3024 would give 3.
    EXPECT_EQ(3 + 1 + 1 + 1, plan.kilobytes());
    std::vector<std::string> names;
    for (const UploadItem& item : plan.items())
        names.push_back((item.kind == UploadItem::Directory ? "d " : "f ") + item.name);
    // Directories come after their contents, so they keep their own times.
    EXPECT_EQ((std::vector<std::string>{"f K\xC3\xB6ln/dom 1.jpg", "d K\xC3\xB6ln", "f a.txt",
                  "d empty", "f link", "f linked dir/target", "d linked dir"}),
        names);
    EXPECT_EQ(0640u, plan.items()[2].mode);
    // One warning for each of the two links. The ASSERT also guards the index below.
    ASSERT_EQ(2u, display.warnings.size());
    EXPECT_NE(std::string::npos, display.warnings[0].find("following the symbolic link"))
        << display.warnings[0];
}

TEST_F(UploadPlanTest, RefusalsNameTheirPaths)
{
    dir("loop");
    dir("loop/sub");
    file("loop/ok", 1);
    // From loop/sub the target ".." is loop itself, so following the link would never end.
    ASSERT_EQ(0, symlink("..", path("loop/sub/up").c_str()));
    dir("plain");
    file("plain/ok", 1);
    dir("broken");
    ASSERT_EQ(0, symlink("nowhere", path("broken/dangling").c_str()));
    dir("dots");
    file("dots/..hidden", 1);
    dir("big");
    file("big/blob", 2 * 1024 * 1024 + 1);
    file("song.wav", 100);
    file("song.mp3", 100);
    file("disc.iso", 100);
    file("other.iso", 100);

    // big/blob, one byte over 2 MB, now exceeds the limit, while the other trees stay far below it
    // and are refused for their own reasons.
    features.maxMBPerProject = 1;
    struct Case {
        std::vector<std::string> paths;
        int status;
        const char* message;
    };
    // Problems with the given paths end in ExitUsage; what this server does not permit, by size or
    // by missing MP3 support, ends in ExitJobFailed. Each message is only a part of the full text,
    // since the temporary directory's path varies.
    const Case cases[] = {
        {{path("loop")}, ExitUsage, "loop/sub/up: symbolic link loop"},
        {{path("broken")}, ExitUsage, "broken/dangling: broken symbolic link"},
        {{path("dots")}, ExitUsage, "refuses names that begin with \"..\""},
        {{path("missing")}, ExitUsage, "missing: No such file or directory"},
        {{path("big")}, ExitJobFailed, "more than the server's limit of 1 MB per project"},
        {{path("plain"), path("song.wav")}, ExitUsage, "mix them"},
        {{path("disc.iso"), path("other.iso")}, ExitUsage, "one image at a time"},
        {{path("song.mp3")}, ExitJobFailed, "no MP3 decoding"},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(c.status, refusal(c.paths, message)) << c.paths[0];
        EXPECT_NE(std::string::npos, message.find(c.message)) << message;
    }
    // Several problems are all named in one message.
    std::string message;
    // The walk must go on after the first problem and collect the rest before it throws.
    EXPECT_EQ(ExitUsage, refusal({path("loop"), path("broken"), path("missing")}, message));
    EXPECT_NE(std::string::npos, message.find("loop/sub/up")) << message;
    EXPECT_NE(std::string::npos, message.find("dangling")) << message;
    EXPECT_NE(std::string::npos, message.find("missing")) << message;
}

TEST_F(UploadPlanTest, UnreadableFileIsNamed)
{
    dir("tree");
    file("tree/secret", 5);
    chmod(path("tree/secret").c_str(), 0);
    // The user nobody has to pass through the temporary directory, or the walk would fail before
    // it reaches the secret file.
    chmod(root.path().c_str(), 0755);
    // Root reads every file, so the walk then runs in a child as nobody.
    bool asNobody = geteuid() == 0;
    // Without root there is no fork: child is 0 and the branch below runs in the test process
    // itself.
    pid_t child = asNobody ? fork() : 0;
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        std::string message;
        bool named = refusal({path("tree")}, message) == ExitUsage &&
            message.find("tree/secret: Permission denied") != std::string::npos;
        // The child reports by exit code and leaves with _exit; returning would let it carry on
        // with gtest's remaining work as a second process.
        if (asNobody)
            _exit(named ? 0 : 1);
        EXPECT_TRUE(named) << message;
        return;
    }
    // If fork failed, child is -1 and waitpid returns -1 too, so the comparison passes; the
    // initial -1 in status does not count as a normal exit, and the WIFEXITED check then fails.
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: the file was not named, 3: cannot become nobody";
}

TEST_F(UploadPlanTest, TracksKeepTheOrderGiven)
{
    // b is given before a, so sorting by name would show. The capital ending of a.WAV must count
    // as a track too.
    file("b.wav", 10);
    file("a.WAV", 20);
    features.flags.insert("ogg");
    file("c.ogg", 30);
    UploadPlan plan =
        UploadPlan::build({path("b.wav"), path("a.WAV"), path("c.ogg")}, features, display);
    EXPECT_EQ(UploadPlan::Audio, plan.kind());
    ASSERT_EQ(3u, plan.items().size());
    EXPECT_EQ("wav", plan.items()[0].trackType);
    EXPECT_EQ(path("a.WAV"), plan.items()[1].source);
    EXPECT_EQ("ogg", plan.items()[2].trackType);
    file("disc.iso", 4096);
    EXPECT_EQ(UploadPlan::Image, UploadPlan::build({path("disc.iso")}, features, display).kind());
    // The name of an image plan is the file name without its ending.
    EXPECT_EQ("disc", UploadPlan::build({path("disc.iso")}, features, display).name());
}

} // namespace

namespace {

// Joliet's 64 characters, per folder: names cut there that become the same, names only
// cut, characters of several bytes (one each) and beyond the basic plane (two each).
TEST_F(UploadPlanTest, JolietNamesCutAt64CharactersAndTheirClashes)
{
    // e62 holds 62 characters in 124 bytes, so a limit counted in bytes would cut it in the wrong
    // place.
    const std::string a60(60, 'a'), e62 = [] {
        std::string s;
        for (int i = 0; i < 62; i++)
            s += "\xC3\xA9"; // é
        return s;
    }();
    dir("t");
    dir("t/sub");
    file("t/" + a60 + "bbbb.txt", 1); // 68 characters: cut to a60 + "bbbb"
    file("t/" + a60 + "bbbb.doc", 1); // the same then
    file("t/sub/" + a60 + "bbbb.txt", 1); // another folder: no clash
    file("t/" + e62 + "xy", 1); // 64 characters in 128 bytes: whole
    file("t/" + e62 + "xyz", 1); // 65: cut to the one before, a clash
    // The literal is split because d is a hex digit and would otherwise be read as part of the
    // \xBF escape. The cut at 64 units drops just the d.
    file("t/" + std::string(62, 'c') +
            "\xF0\x9F\x92\xBF"
            "d",
        1); // 62 + 2 + 1 units: cut
    // Neither cut nor in a clash, but 3000 bytes need two sectors of 2048. With one sector for
    // each of the six one-byte files that makes 8 * 2048 = 16384 bytes.
    file("t/short.txt", 3000);
    UploadPlan plan = UploadPlan::build({path("t")}, features, display);
    std::vector<std::pair<std::string, std::string>> expected = {
        {a60 + "bbbb.doc", a60 + "bbbb.txt"}, {e62 + "xy", e62 + "xyz"}};
    // The order of the pairs is left open by sorting both sides, but within a pair the order
    // counts: the .doc name comes before the .txt name.
    std::vector<std::pair<std::string, std::string>> clashes = plan.jolietClashes();
    std::sort(clashes.begin(), clashes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, clashes);
    std::vector<std::string> cut = plan.jolietCut();
    std::sort(cut.begin(), cut.end());
    // Cut names are listed in full, with their folder, whether they clash or not: the one in sub
    // is here, while e62 + "xy" clashes but fits whole and is absent.
    std::vector<std::string> expectedCut = {std::string(62, 'c') +
            "\xF0\x9F\x92\xBF"
            "d",
        "sub/" + a60 + "bbbb.txt", a60 + "bbbb.doc", a60 + "bbbb.txt", e62 + "xyz"};
    std::sort(expectedCut.begin(), expectedCut.end());
    EXPECT_EQ(expectedCut, cut);
    // Five files of one byte and one of 3000 bytes, in whole sectors.
    EXPECT_EQ(5 * 2048 + 2 * 2048 + 2048, plan.discBytes());
}

} // namespace
