// Projects in the spool against the running daemon: sessions, uploads of files and
// tracks, the waiting line, the errors of the store and of the sessions, and clients
// that go away in the middle of an upload.
#include "DaemonHarness.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Drives a running daemon over its line protocol and then checks on disk what it left in the
// spool. A test starts its own daemon with the options it needs and connects one or more clients.
// It sends commands with ask() or upload(), which hand back the last line of a reply, and then
// reads the session directory, named after user and session as in spool/alice-proj. The info file
// is written when a session ends, so tests close the session first or poll for the text with
// waitForText(). A "noop" answered with "OK " after a refusal shows that the daemon took the
// refused bytes off the stream and reads commands again.
DaemonHarness::Options options(const std::map<std::string, std::string>& items = {})
{
    DaemonHarness::Options o;
    o.items = items;
    o.accounts = {{"alice", "secret"}, {"bob", "pw"}};
    return o;
}

// The reply's last line is the result and the lines before it go to info, so "HINT ..." lines can
// be compared apart from the "OK ". Without a reply the placeholder comes back and info keeps its
// former content.
std::string ask(TestClient& client, const std::string& line,
    std::vector<std::string>* info = nullptr, int millis = 20000)
{
    std::vector<std::string> lines;
    if (!client.sendLine(line) || !client.readReply(lines, millis))
        return "<no reply>";
    if (info)
        info->assign(lines.begin(), lines.end() - 1);
    return lines.back();
}

// A command line followed by its announced bytes.
std::string upload(
    TestClient& client, const std::string& line, const std::string& bytes, int millis = 30000)
{
    std::vector<std::string> lines;
    // Line and bytes go out in one piece. The count in the line is not checked against bytes, so
    // callers must keep the two equal, or the daemon would wait for more or take the rest for
    // commands.
    if (!client.sendRaw(line + "\n" + bytes) || !client.readReply(lines, millis))
        return "<no reply>";
    return lines.back();
}

// A protocol session logged in as user (protocol level 3).
bool loginAs(TestClient& client, const std::string& user, const std::string& password)
{
    std::vector<std::string> greeting;
    if (!client.openProtocol(greeting) || greeting.empty() || greeting.back() != "OK connected")
        return false;
    // The protocol level is set before the login, and && stops at the first answer that differs.
    // The callers wrap this in ASSERT_TRUE, since nothing after a failed login would mean
    // anything.
    return ask(client, "setProtocol 3") == "OK " &&
        ask(client, "login " + user + " " + password) == "OK LOGIN completed";
}

std::string readFile(const std::string& path)
{
    return DaemonHarness::readFile(path);
}

// lstat looks at the entry itself, so a symbolic link counts as existing even when its target is
// gone.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Waits up to millis until the daemon has brought about what done() sees.
bool waitUntil(const std::function<bool()>& done, int millis = 10000)
{
    // Counts the pauses and not the time done() takes, so the real wait can be longer than millis.
    // With 10000 it makes up to 500 checks, 20 ms apart.
    for (int waited = 0; waited < millis; waited += 20) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the final pause; with millis 0 this is the single check.
    return done();
}

// Waits until the file at path holds text (the info file is written when a session ends).
bool waitForText(const std::string& path, const std::string& text, int millis = 10000)
{
    return waitUntil([&] { return readFile(path) == text; }, millis);
}

// The size of the file at path, -1 when there is none.
long sizeOf(const std::string& path)
{
    struct stat st;
    // For a symbolic link this is the length of the target's path, not the size of the file it
    // points to. An empty file gives 0, so >= 0 asks for mere existence.
    return lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A track file of CD audio as the converter writes it: the canonical header, whose
// sizes match the bytes after it, and about `seconds` of sound.
void expectCDTrack(const std::string& path, double seconds, const std::string& label)
{
    std::string track = readFile(path);
    // Guards the subtraction below, which would wrap around for a shorter file. A failed ASSERT
    // leaves this helper only; the calling test goes on.
    ASSERT_GE(track.size(), 44u) << label;
    uint32_t data = static_cast<uint32_t>(track.size() - 44);
    EXPECT_EQ(audio::wavHeader(1, 2, 44100, 16, data), track.substr(0, 44)) << label;
    // The length at offset 4 of a WAV file counts everything after its first 8 bytes: 44 - 8 = 36
    // bytes of header plus the data.
    EXPECT_EQ(data + 36, audio::le32(track, 4)) << label;
    // 44100 samples * 2 channels * 2 bytes = 176400 bytes a second. The tolerance of 3528 bytes is
    // 20 ms, room for what decoding and resampling add or cut off.
    EXPECT_NEAR(seconds * 176400, data, 176400 * 0.02) << label;
}

// The children of process pid that still run.
int childrenOf(pid_t pid)
{
    int n = 0;
    DIR* d = opendir("/proc");
    while (struct dirent* e = readdir(d)) {
        std::string stat = readFile(std::string("/proc/") + e->d_name + "/stat");
        // The process name stands in parentheses and may itself hold blanks or a ')', so the
        // fields are counted from the last one. In "12 (a) b) S 7" this finds the second ')', and
        // the rest reads as state S and parent 7. Entries of /proc without such text are skipped.
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        // A zombie has finished and merely awaits its parent's wait, so it does not count as
        // running. Grandchildren are not seen either, as just the direct parent is compared.
        if (ppid == pid && state != "Z")
            n++;
    }
    closedir(d);
    return n;
}

// Permission bits alone; the file type is masked off. A missing file gives 0, the same as a file
// with mode 000, so expect a mode other than 0 to prove that the file is there.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A missing file gives 0, so a test should set and expect a time other than 0.
time_t mtimeOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

} // namespace

TEST(SpoolUpload, NestedTreeBothWaysAndTheInfoFile)
{
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    {
        TestClient c(h.port());
        ASSERT_TRUE(loginAs(c, "alice", "secret"));
        EXPECT_EQ("OK ", ask(c, "newSession proj"));
        // Nobody sends a mkdir for a/b: the daemon makes the parent directories itself, and they
        // are expected with mode 0700 below.
        EXPECT_EQ("OK file created", ask(c, "putFileStart a/b/c.txt"));
        EXPECT_EQ("OK file continued", upload(c, "putFileContinue 6", "hello "));
        EXPECT_EQ("OK file continued", upload(c, "putFileContinue 5", "world"));
        // Permissions in octal, then the modification time in seconds; both are checked on the
        // stored file below.
        EXPECT_EQ("OK file closed", ask(c, "putFileEnd 640 1234567890"));
        EXPECT_EQ("OK directory created", ask(c, "mkdir a/empty 755 1300000000"));
        std::string blob(3000, '\x01');
        EXPECT_EQ("OK file stored", upload(c, "putFile d/e.bin 3000 600 1000000000", blob));
        EXPECT_EQ("OK file stored", upload(c, "putFile top 0 644 1100000000", ""));
        EXPECT_EQ("OK ", ask(c, "closeSession"));
    }
    std::string dir = h.path("spool/alice-proj");
    EXPECT_EQ("hello world", readFile(dir + "/track001/a/b/c.txt"));
    EXPECT_EQ(0640u, modeOf(dir + "/track001/a/b/c.txt"));
    EXPECT_EQ(1234567890, mtimeOf(dir + "/track001/a/b/c.txt"));
    EXPECT_EQ(0700u, modeOf(dir + "/track001"));
    EXPECT_EQ(0700u, modeOf(dir + "/track001/a/b"));
    EXPECT_EQ(1300000000, mtimeOf(dir + "/track001/a/empty"));
    EXPECT_EQ(std::string(3000, '\x01'), readFile(dir + "/track001/d/e.bin"));
    EXPECT_EQ(0600u, modeOf(dir + "/track001/d/e.bin"));
    EXPECT_EQ(1000000000, mtimeOf(dir + "/track001/d/e.bin"));
    EXPECT_TRUE(exists(dir + "/track001/top"));
    // 1 + 1 KB for the two pieces, 3 KB for the 3000 bytes.
    EXPECT_EQ("sizeInKBytes=5\nfiles=3\ntracks=1\n", readFile(dir + "/Pyxserver.info"));

    TestClient c(h.port());
    ASSERT_TRUE(loginAs(c, "alice", "secret"));
    std::vector<std::string> info;
    EXPECT_EQ("OK ", ask(c, "openSession proj", &info));
    EXPECT_EQ((std::vector<std::string>{"HINT files 3", "HINT tracks 1"}), info);
    EXPECT_EQ("OK ", ask(c, "getSessionInfo alice proj", &info));
    EXPECT_EQ((std::vector<std::string>{"HINT files 3", "HINT tracks 1"}), info);
    // Alice may not ask about a session of another user; the answer repeats the refused command.
    EXPECT_EQ("ERR in command getSessionInfo bob proj", ask(c, "getSessionInfo bob proj"));
    EXPECT_EQ("OK ", ask(c, "listSessions", &info));
    EXPECT_EQ((std::vector<std::string>{"HINT proj"}), info);
    // Saved projects show the counts of the spool session of the same name.
    mkdir(h.path("projects/alice").c_str(), 0755);
    DaemonHarness::writeFile(h.path("projects/alice/proj"), "add x /x\n");
    DaemonHarness::writeFile(h.path("projects/alice/other"), "add y /y\n");
    // Fixed times make the last column of the listing predictable.
    struct timeval t[2] = {{1200000000, 0}, {1200000000, 0}};
    utimes(h.path("projects/alice/proj").c_str(), t);
    utimes(h.path("projects/alice/other").c_str(), t);
    EXPECT_EQ("OK ", ask(c, "listProjects", &info));
    // The order of the listing is not part of what is tested.
    std::sort(info.begin(), info.end());
    // After the name come files, tracks, KB and the file's time. "proj" takes 3, 1 and 5 from the
    // session uploaded above; "other" has no session in the spool and shows zeros.
    EXPECT_EQ(
        (std::vector<std::string>{"HINT other 0 0 0 1200000000", "HINT proj 3 1 5 1200000000"}),
        info);
    // "newSession" of the same name starts afresh.
    EXPECT_EQ("OK ", ask(c, "newSession proj"));
    // Checked without waiting: the old tracks must be gone by the time "newSession" is answered.
    EXPECT_FALSE(exists(dir + "/track001"));
    EXPECT_EQ("OK ", ask(c, "quit"));
    // The session is still open at "quit", so its info file is written as the connection ends,
    // which may be after the reply. Hence the polling.
    EXPECT_TRUE(waitForText(dir + "/Pyxserver.info", "sizeInKBytes=0\nfiles=0\ntracks=0\n"));
}

TEST(SpoolUpload, ThirdConnectionWaitsInLine)
{
    DaemonHarness h(options({{"maxOpenSessions", "2"}}));
    ASSERT_TRUE(h.start());
    TestClient a(h.port()), b(h.port()), c(h.port());
    ASSERT_TRUE(loginAs(a, "alice", "secret"));
    ASSERT_TRUE(loginAs(b, "bob", "pw"));
    ASSERT_TRUE(loginAs(c, "alice", "secret"));
    EXPECT_EQ("OK ", ask(a, "newSession one"));
    EXPECT_EQ("OK ", ask(b, "newSession two"));
    // Sent without ask(), because the final reply does not come until a slot is free; the rank
    // hint comes first and is read as a single line.
    ASSERT_TRUE(c.sendLine("newSession three"));
    std::string line;
    ASSERT_TRUE(c.readLine(line, 10000));
    EXPECT_EQ("HINT rank 1", line);
    // While it waits, only the writer status lines of each second come.
    std::vector<std::string> lines;
    // No final line may come within 2.5 seconds. readReply() then fails, but lines holds what
    // arrived meanwhile.
    EXPECT_FALSE(c.readReply(lines, 2500));
    for (const std::string& l : lines)
        EXPECT_EQ(0u, l.find("199 ")) << l;
    EXPECT_EQ("OK ", ask(a, "closeSession"));
    ASSERT_TRUE(c.readReply(lines, 10000));
    EXPECT_EQ("OK ", lines.back());
    EXPECT_TRUE(exists(h.path("spool/alice-three/Pyxserver.info")));
    // The same session on a second connection (which finds a slot once b leaves).
    EXPECT_EQ("OK ", ask(b, "closeSession"));
    // Client a is logged in as alice too, and c still holds alice-three, so this is the same
    // session and not one of the same name under another user.
    EXPECT_EQ("ERR The session ID is already active.", ask(a, "openSession three"));
}

TEST(SpoolUpload, RefusalsKeepTheStreamInStep)
{
    DaemonHarness h(options({{"maxMBytesPerSession", "1"}}));
    ASSERT_TRUE(h.start());
    DaemonHarness::writeFile(h.path("export/shared.txt"), "on the server");
    mkdir(h.path("export/tree").c_str(), 0755);
    TestClient c(h.port());
    ASSERT_TRUE(loginAs(c, "alice", "secret"));
    // 2 << 20 is 2097152, the count announced in the "putFile" below and twice the session limit
    // of 1 MB.
    std::string twoMB(2 << 20, 'x');
    // No session yet: the bytes are dropped, the next line is a command again.
    EXPECT_EQ("ERR no open session", upload(c, "putFile f 10 644 0", "0123456789"));
    EXPECT_EQ("OK ", ask(c, "noop"));
    EXPECT_EQ("OK ", ask(c, "newSession limits"));
    EXPECT_EQ("ERR session to big", upload(c, "putFile big 2097152 644 0", twoMB));
    EXPECT_EQ("OK ", ask(c, "noop"));
    EXPECT_EQ("ERR file name contains /../", upload(c, "putFile ../up 4 644 0", "evil"));
    EXPECT_EQ("ERR file name contains /../", ask(c, "putFileStart a/../../b"));
    // x becomes a link to the server's export/tree. Writing to x/y would follow it out of the
    // spool, which is why the next two uploads must be refused; export/tree/y is looked for at the
    // end.
    EXPECT_EQ("OK file linked", ask(c, "linkFile tree x"));
    EXPECT_EQ("ERR file name contains link", ask(c, "putFileStart x/y"));
    EXPECT_EQ("ERR file name contains link", upload(c, "putFile x/z 3 644 0", "abc"));
    EXPECT_EQ("ERR The file nothing does not exist on the server", ask(c, "linkFile nothing n"));
    EXPECT_EQ("ERR Track none.wav does not exist on the server", ask(c, "linkTrack none.wav wav"));
    // Wrong numbers of words and sizes that do not parse read no data.
    EXPECT_EQ("ERR error in command", ask(c, "putFile a 5 644"));
    // Too large for a 64-bit number. As no count is known, no bytes are sent along; they would be
    // read as commands.
    EXPECT_EQ("ERR error in command", ask(c, "putFileContinue 99999999999999999999999"));
    EXPECT_EQ("ERR error in command", ask(c, "putFileContinue -5"));
    // Here the count is valid, so the three bytes are consumed although no file is open for them.
    EXPECT_EQ("ERR no open file", upload(c, "putFileContinue 3", "abc"));
    EXPECT_EQ("OK ", ask(c, "noop"));
    EXPECT_EQ("OK ", ask(c, "closeSession"));
    EXPECT_EQ("OK ", ask(c, "quit"));
    // The directory link x adds no file and the refused uploads no KB, but the track begun for
    // them counts.
    EXPECT_TRUE(waitForText(
        h.path("spool/alice-limits/Pyxserver.info"), "sizeInKBytes=0\nfiles=0\ntracks=1\n"));
    // The file refused as too big never reached its track.
    EXPECT_FALSE(exists(h.path("spool/alice-limits/track001/big")));
    EXPECT_FALSE(exists(h.path("export/tree/y")));
    EXPECT_FALSE(exists(h.path("spool/up")));
}

TEST(SpoolUpload, EveryTrackUploadNeedsAudioCDSupport)
{
    DaemonHarness h(options({{"audioCDSupport", "off"}}));
    ASSERT_TRUE(h.start());
    TestClient c(h.port());
    ASSERT_TRUE(loginAs(c, "alice", "secret"));
    EXPECT_EQ("OK ", ask(c, "newSession tracks"));
    // The data types are refused as well as the audio one. The four bytes of each must still be
    // consumed, or the "noop" would not get its own reply.
    const char* types[] = {"wav", "iso", "image", "other"};
    for (const char* type : types) {
        EXPECT_EQ("ERR no audio CD support", upload(c, std::string("putTrack 4 ") + type, "abcd"))
            << type;
        EXPECT_EQ("OK ", ask(c, "noop")) << type;
    }
    EXPECT_EQ("OK ", ask(c, "closeSession"));
    EXPECT_FALSE(exists(h.path("spool/alice-tracks/track001.iso")));
}

TEST(SpoolUpload, AnonymousUploadsMeetTheLoginRuleFirst)
{
    // This client never logs in. The login refusal must win over "error in command" for the
    // malformed lines, and over "no open file" or "no open session" for the well-formed ones.
    DaemonHarness h(options({{"anonymousUse", "off"}}));
    ASSERT_TRUE(h.start());
    TestClient c(h.port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(c.openProtocol(greeting));
    ASSERT_EQ("OK connected", greeting.back());
    struct Case {
        const char* line;
        const char* bytes; // what follows the line; read only when its count is known
    } cases[] = {
        {"putFile a 5 644", ""},
        {"putFile a x 644 0", ""},
        {"putFileContinue -3", ""},
        {"putTrack 4", ""},
        {"putFile f 4 644 0", "abcd"},
        {"putFileContinue 3", "xyz"},
        {"putTrack 4 wav", "RIFF"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ("ERR Anonymous use is not permitted.", upload(c, k.line, k.bytes)) << k.line;
        // Answered without a login, so it can show here that the stream is in step.
        EXPECT_EQ("OK ", ask(c, "client test")) << k.line;
    }
}

TEST(SpoolUpload, FullSpoolGivesOutOfDiskSpace)
{
    DaemonHarness h(options({{"maxMBytesInSpoolDir", "1"}, {"reservedMBytes", "0"}}));
    ASSERT_TRUE(h.start());
    TestClient c(h.port());
    ASSERT_TRUE(loginAs(c, "alice", "secret"));
    EXPECT_EQ("OK ", ask(c, "newSession full"));
    EXPECT_EQ("OK file created", ask(c, "putFileStart f"));
    // 614400 bytes fit into the 1 MB spool (1048576 bytes) once, but two pieces make 1228800.
    std::string piece(600 * 1024, 'y');
    EXPECT_EQ("OK file continued", upload(c, "putFileContinue 614400", piece));
    EXPECT_EQ("ERR out of disk space", upload(c, "putFileContinue 614400", piece));
    // The refused piece was read to its end all the same.
    EXPECT_EQ("OK ", ask(c, "noop"));
    EXPECT_EQ("OK ", ask(c, "quit"));
}

TEST(SpoolUpload, AudioTracksBecomeCDAudio)
{
    if (access("/usr/bin/sox", X_OK) != 0 || access("/usr/bin/mpg123", X_OK) != 0 ||
        access("/usr/bin/ogg123", X_OK) != 0)
        GTEST_SKIP() << "sox, mpg123 or ogg123 is not installed";
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    std::string fixtures = std::string(DaemonHarness::sourceDir()) + "/tests/spool/fixtures";
    std::string mp3 = readFile(fixtures + "/tone.mp3");
    std::string ogg = readFile(fixtures + "/tone.ogg");
    ASSERT_FALSE(mp3.empty());
    std::string wav = audio::toneWAV(44100, 2, 2.0);
    DaemonHarness::writeFile(h.path("export/cd.wav"), wav);
    // One second at 48000 Hz: 48000 * 4 + 44 header bytes = 192044, the size "stat" reports below.
    // The rate differs from that of a CD, so linking this file has to convert it.
    DaemonHarness::writeFile(h.path("export/dat.wav"), audio::toneWAV(48000, 2, 1.0));
    mkdir(h.path("export/tree").c_str(), 0755);
    TestClient c(h.port());
    ASSERT_TRUE(loginAs(c, "alice", "secret"));
    EXPECT_EQ("OK ", ask(c, "newSession audio"));
    EXPECT_EQ("OK track stored", upload(c, "putTrack " + std::to_string(wav.size()) + " wav", wav));
    EXPECT_EQ("OK track stored", upload(c, "putTrack " + std::to_string(mp3.size()) + " mp3", mp3));
    EXPECT_EQ("OK track stored", upload(c, "putTrack " + std::to_string(ogg.size()) + " ogg", ogg));
    // Both links get the same answer but end up differently: dat.wav is stored as a converted
    // track of its own, while cd.wav, already CD audio, becomes a symbolic link.
    EXPECT_EQ("OK track linked", ask(c, "linkTrack dat.wav wav"));
    EXPECT_EQ("OK track linked", ask(c, "linkTrack cd.wav wav"));
    std::vector<std::string> info;
    EXPECT_EQ("OK ", ask(c, "list .", &info));
    EXPECT_NE(info.end(),
        std::find(
            info.begin(), info.end(), "HINT f " + std::to_string(wav.size()) + " cd.wav WAV 2"));
    EXPECT_NE(info.end(), std::find(info.begin(), info.end(), "HINT d 4096 tree"))
        << "directories are listed with their size";
    EXPECT_EQ("OK ", ask(c, "stat dat.wav", &info));
    EXPECT_EQ((std::vector<std::string>{"HINT f 192044 dat.wav WAV 1"}), info);
    EXPECT_EQ("OK ", ask(c, "closeSession"));
    std::string dir = h.path("spool/alice-audio");
    std::string track1 = readFile(dir + "/track001.wav");
    // Sizes first, so that a wrong length ends the test before the contents are compared.
    ASSERT_EQ(wav.size(), track1.size());
    EXPECT_EQ(wav, track1); // CD audio passes through unchanged, with our header
    expectCDTrack(dir + "/track002.wav", 3.0, "mp3");
    expectCDTrack(dir + "/track003.wav", 3.0, "ogg");
    expectCDTrack(dir + "/track004.wav", 1.0, "48 kHz linked");
    // readlink() writes no terminating zero. The zeroed buffer and the "- 1" below supply it.
    char target[512] = {0};
    ASSERT_GT(readlink((dir + "/track005.wav").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(h.path("export/cd.wav"), target);
    // No converter may outlive its track.
    EXPECT_EQ(0, childrenOf(h.pid()));
}

TEST(SpoolUpload, ClientsThatVanishMidUploadLeaveAConsistentSpool)
{
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    {
        TestClient c(h.port());
        ASSERT_TRUE(loginAs(c, "alice", "secret"));
        EXPECT_EQ("OK ", ask(c, "newSession gone"));
        // One whole piece of 256 KiB is stored before the client goes, beside the track.
        ASSERT_TRUE(c.sendRaw("putFile half 600000 644 0\n" + std::string(270000, 'h')));
        // Waiting here makes the cut fall inside the upload. Without it the client could be gone
        // before the daemon had stored anything, and the 256 KB expected below would not be
        // certain.
        ASSERT_TRUE(waitUntil(
            [&] { return sizeOf(h.path("spool/alice-gone/Pyxserver.receiving/file")) == 262144; }));
        EXPECT_EQ(-1, sizeOf(h.path("spool/alice-gone/track001/half")));
    }
    // The cut file never reaches the track, where the next burn would take it.
    EXPECT_TRUE(waitForText(
        h.path("spool/alice-gone/Pyxserver.info"), "sizeInKBytes=256\nfiles=0\ntracks=1\n"));
    EXPECT_EQ(-1, sizeOf(h.path("spool/alice-gone/track001/half")));
    EXPECT_EQ(-1, sizeOf(h.path("spool/alice-gone/Pyxserver.receiving/file")));
    std::string wav = audio::toneWAV(44100, 2, 1.0);
    {
        TestClient c(h.port());
        ASSERT_TRUE(loginAs(c, "alice", "secret"));
        EXPECT_EQ("OK ", ask(c, "newSession track"));
        // Announces four times the size but sends the WAV once, so the daemon is still waiting for
        // bytes when the client leaves.
        ASSERT_TRUE(c.sendRaw("putTrack " + std::to_string(wav.size() * 4) + " wav\n" + wav));
        // The track's file is there: the daemon is in the upload when the client goes.
        ASSERT_TRUE(
            waitUntil([&] { return sizeOf(h.path("spool/alice-track/track001.wav")) >= 0; }));
    }
    // What came of the track stays: CD audio passes through, all of it was sent.
    std::string kb = std::to_string((wav.size() + 1023) / 1024);
    EXPECT_TRUE(waitForText(h.path("spool/alice-track/Pyxserver.info"),
        "sizeInKBytes=" + kb + "\nfiles=0\ntracks=1\n"));
    EXPECT_EQ(static_cast<long>(wav.size()), sizeOf(h.path("spool/alice-track/track001.wav")));
    // Polled, because a converter may need a moment to end after its client has gone.
    EXPECT_TRUE(waitUntil([&] { return childrenOf(h.pid()) == 0; }));
    // The daemon still serves, and the store counted what the sessions hold.
    TestClient c(h.port());
    ASSERT_TRUE(loginAs(c, "alice", "secret"));
    std::vector<std::string> info;
    EXPECT_EQ("OK ", ask(c, "openSession gone", &info));
    EXPECT_EQ((std::vector<std::string>{"HINT files 0", "HINT tracks 1"}), info);
    EXPECT_EQ(-1, sizeOf(h.path("spool/alice-gone/track001/half")));
}

TEST(SpoolUpload, LocalFilesAreLinkedOnlyWhenTheClientShowedThem)
{
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    // Only files that every local user could read take part.
    ASSERT_EQ(0, chmod(h.root().c_str(), 0755));
    std::string small = "the local file's whole text";
    std::string big(1500000, 'b');
    big[1048576 + 10] = 'B'; // beyond the compared megabyte
    DaemonHarness::writeFile(h.path("export/small.txt"), small);
    DaemonHarness::writeFile(h.path("export/big.bin"), big);
    std::string smallPath = h.path("export/small.txt"), bigPath = h.path("export/big.bin");
    TestClient c(h.port());
    ASSERT_TRUE(loginAs(c, "alice", "secret"));
    EXPECT_EQ("OK ", ask(c, "newSession local"));
    // The whole small file, in two pieces: linked at the end.
    EXPECT_EQ("OK file created", ask(c, "putFileStart s.txt " + smallPath));
    EXPECT_EQ("OK file continued", upload(c, "putFileContinue 10", small.substr(0, 10)));
    // The text has 27 bytes, so 10 and 17 complete it. This piece is answered with "linked"
    // instead of "continued", and "putFileEnd" is still sent to close the file.
    EXPECT_EQ("OK file linked",
        upload(c, "putFileContinue " + std::to_string(small.size() - 10), small.substr(10)));
    EXPECT_EQ("OK file closed", ask(c, "putFileEnd 644 0"));
    // Nothing sent: an ordinary empty file, no link to a file never shown.
    EXPECT_EQ("OK file created", ask(c, "putFileStart empty " + smallPath));
    EXPECT_EQ("OK file closed", ask(c, "putFileEnd 644 0"));
    // Only the start of the small file: stored as sent.
    EXPECT_EQ("OK file created", ask(c, "putFileStart part " + smallPath));
    EXPECT_EQ("OK file continued", upload(c, "putFileContinue 9", small.substr(0, 9)));
    EXPECT_EQ("OK file closed", ask(c, "putFileEnd 644 0"));
    // Differs in the last byte: stored as sent.
    std::string other = small;
    // Same length as the local file, so the size alone must not decide.
    other.back() = '!';
    EXPECT_EQ("OK file created", ask(c, "putFileStart differs " + smallPath));
    EXPECT_EQ(
        "OK file continued", upload(c, "putFileContinue " + std::to_string(other.size()), other));
    EXPECT_EQ("OK file closed", ask(c, "putFileEnd 644 0"));
    // The first megabyte of the big file matches, a later byte does not: stored as sent.
    std::string sent = big;
    // The copy includes the 'B' at offset 1048586, so the first difference is at 1048596, 20 bytes
    // past the megabyte. A comparison that stopped at the megabyte would link to content the
    // client did not send.
    sent[1048576 + 20] = 'X';
    EXPECT_EQ("OK file created", ask(c, "putFileStart b.bin " + bigPath));
    EXPECT_EQ(
        "OK file continued", upload(c, "putFileContinue " + std::to_string(sent.size()), sent));
    EXPECT_EQ("OK file closed", ask(c, "putFileEnd 644 0"));
    EXPECT_EQ("OK ", ask(c, "closeSession"));
    std::string dir = h.path("spool/alice-local/track001/");
    char target[512] = {0};
    // readlink() fails on anything but a symbolic link, so this also proves that s.txt was not
    // stored as a copy.
    ASSERT_GT(readlink((dir + "s.txt").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(smallPath, target);
    // Compared inside EXPECT_TRUE, so that a failure does not print two texts of 1.5 million
    // bytes.
    EXPECT_TRUE(readFile(dir + "b.bin") == sent);
    EXPECT_EQ(0u, modeOf(dir + "empty") & 0170000 ? 1u : 0u);
    EXPECT_EQ("", readFile(dir + "empty"));
    EXPECT_EQ(small.substr(0, 9), readFile(dir + "part"));
    EXPECT_EQ(other, readFile(dir + "differs"));
    struct stat st;
    // lstat, because stat would follow a link and report its regular target.
    ASSERT_EQ(0, lstat((dir + "empty").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(SpoolUpload, TrackInSeveralPiecesIsOneTrack)
{
    if (access("/usr/bin/sox", X_OK) != 0)
        GTEST_SKIP() << "sox is not installed";
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    std::string wav = audio::toneWAV(44100, 2, 1.0);
    TestClient c(h.port());
    ASSERT_TRUE(loginAs(c, "alice", "secret"));
    EXPECT_EQ("OK ", ask(c, "newSession pieces"));
    // The header in this first piece speaks of far more sound than 30000 bytes hold. The next
    // "putTrack" brings the remaining 146444 bytes and must continue the same track instead of
    // opening another.
    EXPECT_EQ("OK track stored", upload(c, "putTrack 30000 wav", wav.substr(0, 30000)));
    EXPECT_EQ("OK track stored",
        upload(c, "putTrack " + std::to_string(wav.size() - 30000) + " wav", wav.substr(30000)));
    // The first track is complete by now, so this whole WAV must start track 2.
    EXPECT_EQ("OK track stored", upload(c, "putTrack " + std::to_string(wav.size()) + " wav", wav));
    EXPECT_EQ("OK ", ask(c, "closeSession"));
    std::string dir = h.path("spool/alice-pieces");
    EXPECT_EQ(wav, readFile(dir + "/track001.wav"));
    EXPECT_EQ(wav, readFile(dir + "/track002.wav"));
    // Three uploads, two tracks: a third file would mean that the pieces had been split.
    EXPECT_FALSE(exists(dir + "/track003.wav"));
}
