// Who may see what, against the running daemon: the projects of clients that did not
// log in, across connections and restarts, and the local files a client on this
// machine may have linked into its project.
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One protocol connection; each exchange returns every line of the reply, the final
// one last.
struct Client {
    explicit Client(int port) : tcp(port)
    {
        std::vector<std::string> greeting;
        open = tcp.openProtocol(greeting) && !greeting.empty() && greeting.back() == "OK connected";
    }
    // line, then the bytes it announces.
    std::vector<std::string> send(const std::string& line, const std::string& bytes = "")
    {
        std::vector<std::string> reply;
        if (!tcp.sendRaw(line + "\n" + bytes) || !tcp.readReply(reply, 30000))
            reply.push_back("<no reply>");
        return reply;
    }
    std::string last(const std::string& line, const std::string& bytes = "")
    {
        return send(line, bytes).back();
    }
    bool login(const std::string& user, const std::string& password)
    {
        return last("setProtocol 3") == "OK " &&
            last("login " + user + " " + password) == "OK LOGIN completed";
    }
    TestClient tcp;
    bool open = false;
};

using Lines = std::vector<std::string>;

// A daemon with the account alice.
DaemonHarness::Options withAlice()
{
    DaemonHarness::Options o;
    o.accounts = {{"alice", "secret"}};
    return o;
}

std::string linkTarget(const std::string& path)
{
    char target[4096] = {0};
    return readlink(path.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

bool isRegular(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// Every client that did not log in has the owner ":unknown": the project of another
// connection, also of one before a restart, is neither listed, counted nor reopened.
TEST(ProjectAccess, AnonymousClientsSeeAndReopenOnlyTheirOwnProject)
{
    DaemonHarness h;
    ASSERT_TRUE(h.start());
    std::string first;
    {
        Client a(h.port());
        ASSERT_TRUE(a.open);
        EXPECT_EQ("OK ", a.last("newSession mine"));
        EXPECT_EQ("OK file stored", a.last("putFile a.txt 5 644 0", "hello"));
        Lines listed = a.send("listSessions");
        ASSERT_EQ(2u, listed.size());
        first = listed[0].substr(5); // "HINT " and the connection's number
        EXPECT_EQ("OK ", a.last("closeSession"));

        Client b(h.port());
        ASSERT_TRUE(b.open);
        EXPECT_EQ(Lines{"OK "}, b.send("listSessions"));
        EXPECT_EQ((Lines{"HINT files 0", "HINT tracks 0", "OK "}),
            b.send("getSessionInfo :unknown " + first));
        EXPECT_EQ((Lines{"HINT files 0", "HINT tracks 0", "OK "}), b.send("openSession " + first));
        Lines own = b.send("listSessions");
        ASSERT_EQ(2u, own.size());
        EXPECT_NE("HINT " + first, own[0]);
        // Whatever name it gives, the client reaches its own project only.
        EXPECT_EQ((Lines{"HINT files 0", "HINT tracks 0", "OK "}),
            b.send("getSessionInfo :unknown mine"));
    }
    // The first client asks again on a new connection: its project is that connection's.
    ASSERT_EQ(0, h.stop());
    ASSERT_TRUE(h.start());
    Client c(h.port());
    ASSERT_TRUE(c.open);
    EXPECT_EQ((Lines{"HINT files 0", "HINT tracks 0", "OK "}), c.send("openSession"));
    Lines listed = c.send("listSessions");
    ASSERT_EQ(2u, listed.size());
    EXPECT_GT(std::stoi(listed[0].substr(5)), std::stoi(first) + 1)
        << "numbers go on after a restart";
    EXPECT_EQ(
        "hello", DaemonHarness::readFile(h.path("spool/:unknown-" + first + "/track001/a.txt")));
}

// A local file takes part in linking only when every local user could read it: the
// client learns nothing from the answers, and gets nothing onto its disc, about a file
// it could not read itself.
TEST(ProjectAccess, LocalFilesAreLinkedOnlyWhenEveryLocalUserCouldReadThem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the daemon must read files that other users cannot";
    DaemonHarness h(withAlice());
    ASSERT_TRUE(h.start());
    ASSERT_EQ(0, chmod(h.root().c_str(), 0755));
    const std::string text = "the local file's whole text";
    const std::string dir = h.path("export/");
    ASSERT_EQ(0, mkdir((dir + "closed").c_str(), 0700));
    const struct {
        const char* name; // in the export folder
        mode_t mode;
        bool linked;
    } files[] = {
        {"shared.txt", 0644, true},
        {"private.txt", 0600, false},
        {"group.txt", 0640, false},
        {"closed/inner.txt", 0644, false},
        {"to-inner", 0, false},
    };
    for (const auto& f : files) {
        if (f.mode == 0) {
            ASSERT_EQ(0, symlink((dir + "closed/inner.txt").c_str(), (dir + f.name).c_str()));
            continue;
        }
        DaemonHarness::writeFile(dir + f.name, text);
        ASSERT_EQ(0, chmod((dir + f.name).c_str(), f.mode));
    }
    DaemonHarness::writeFile(dir + "other.txt", "another text altogether");

    Client c(h.port());
    ASSERT_TRUE(c.open && c.login("alice", "secret"));
    EXPECT_EQ("OK ", c.last("newSession local"));
    auto uploadAs = [&](const std::string& name, const std::string& local) {
        Lines replies = {c.last("putFileStart " + name + " " + local)};
        replies.push_back(c.last("putFileContinue " + std::to_string(text.size()), text));
        replies.push_back(c.last("putFileEnd 644 0"));
        return replies;
    };
    const Lines unmatched = uploadAs("unmatched", dir + "other.txt");
    EXPECT_EQ((Lines{"OK file created", "OK file continued", "OK file closed"}), unmatched);
    int stored = 1;
    for (size_t i = 0; i < sizeof files / sizeof files[0]; i++) {
        SCOPED_TRACE(files[i].name);
        std::string name = "f" + std::to_string(i);
        Lines replies = uploadAs(name, dir + files[i].name);
        std::string spooled = h.path("spool/alice-local/track001/" + name);
        if (files[i].linked) {
            EXPECT_EQ((Lines{"OK file created", "OK file linked", "OK file closed"}), replies);
            EXPECT_EQ(dir + files[i].name, linkTarget(spooled));
        } else {
            stored++;
            EXPECT_EQ(unmatched, replies);
            EXPECT_TRUE(isRegular(spooled));
            EXPECT_EQ(text, DaemonHarness::readFile(spooled));
        }
    }
    EXPECT_EQ("OK ", c.last("closeSession"));
    EXPECT_EQ((Lines{"HINT files " + std::to_string(stored), "HINT tracks 1", "OK "}),
        c.send("getSessionInfo alice local"));
}

// Past the first megabyte the rest of the file is compared as well: the link stands
// only for an upload that was the whole local file; anything else is stored as sent.
TEST(ProjectAccess, OnlyAnUploadOfTheWholeLocalFileIsLinked)
{
    DaemonHarness h(withAlice());
    ASSERT_TRUE(h.start());
    ASSERT_EQ(0, chmod(h.root().c_str(), 0755));
    std::string big(1500000, 'b');
    for (size_t i = 0; i < big.size(); i += 997)
        big[i] = static_cast<char>('a' + i % 26);
    const std::string local = h.path("export/big.bin");
    DaemonHarness::writeFile(local, big);
    auto differing = [&](size_t at) {
        std::string s = big;
        s[at] ^= 0x20;
        return s;
    };
    const struct {
        const char* name;
        std::string sent;
        size_t piece; // bytes per putFileContinue
        bool linked;
    } cases[] = {
        {"whole", big, big.size(), true},
        {"whole-in-pieces", big, 700000, true},
        {"first-megabyte", big.substr(0, 1048576), 1048576, false},
        {"differs-after-the-megabyte", differing(1048576 + 20), big.size(), false},
        {"differs-two-pieces-later", differing(1450000), 700000, false},
        {"differs-in-the-megabyte", differing(5000), 700000, false},
        {"longer", big + "tail", big.size() + 4, false},
        {"longer-in-a-second-piece", big + "tail", big.size(), false},
    };
    Client c(h.port());
    ASSERT_TRUE(c.open && c.login("alice", "secret"));
    EXPECT_EQ("OK ", c.last("newSession big"));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ("OK file created", c.last(std::string("putFileStart ") + k.name + " " + local));
        std::string reply;
        for (size_t at = 0; at < k.sent.size(); at += k.piece) {
            std::string piece = k.sent.substr(at, k.piece);
            reply = c.last("putFileContinue " + std::to_string(piece.size()), piece);
        }
        EXPECT_EQ(k.linked ? "OK file linked" : "OK file continued", reply);
        EXPECT_EQ("OK file closed", c.last("putFileEnd 644 0"));
        std::string spooled = h.path(std::string("spool/alice-big/track001/") + k.name);
        if (k.linked) {
            EXPECT_EQ(local, linkTarget(spooled));
        } else {
            EXPECT_TRUE(isRegular(spooled));
            EXPECT_TRUE(DaemonHarness::readFile(spooled) == k.sent) << "not stored as sent";
        }
    }

    // The verified bytes after the first megabyte are read again when the upload
    // turns out to differ later; when the local file changed in between, the upload
    // fails and nothing of it stays.
    EXPECT_EQ("OK file created", c.last("putFileStart changed " + local));
    EXPECT_EQ("OK file continued", c.last("putFileContinue 1200000", big.substr(0, 1200000)));
    DaemonHarness::writeFile(local, differing(1100000));
    std::string rest = differing(1300000).substr(1200000);
    EXPECT_EQ("ERR The local file " + local + " changed during the upload",
        c.last("putFileContinue " + std::to_string(rest.size()), rest));
    EXPECT_EQ("OK file closed", c.last("putFileEnd 644 0"));
    struct stat st;
    EXPECT_NE(0, lstat(h.path("spool/alice-big/track001/changed").c_str(), &st));
    EXPECT_EQ("OK ", c.last("noop"));
}
