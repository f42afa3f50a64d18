// Accounts: lookup, adding, password changes and removal on a small accounts file, the
// lock that other programs share, and rewrites that fail part of the way.
#include "accounts/Accounts.h"

#include "foundation/Exception.h"

#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs account operations against a real file in a temporary directory. A fixture test usually
// writes the file's text, calls an Accounts object on its path, and then compares messages or the
// file's whole content. thrown() turns a failure into its message, with "" standing for success.
// The last two tests need no accounts file: they look at the password hash and at the process-wide
// object.
class AccountsFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    void write(const std::string& text) { dir_.write("accounts", text); }
    std::string read() const { return dir_.read("accounts"); }

    TempDir dir_{"pyx-accounts"};
    // Initialised from dir_, which therefore has to be declared before it.
    std::string path_ = dir_.path("accounts");
};

TEST_F(AccountsFile, GetByIDFindsFirstAccountOfAnId)
{
    write("broken line\n"
          ":nohash:x\n"
          "empty::x\n"
          "ab:ABhash:ab@x\n"
          "abc:ABChash:\n"
          "dup:first:one\n"
          "dup:second:two\n"
          "last:LASThash"); // no final line feed, no third field
    Accounts a(path_.c_str());
    struct Case {
        const char* id;
        const char* hash;
        const char* third;
    };
    const Case cases[] = {
        {"ab", "ABhash", "ab@x"},
        {"abc", "ABChash", ""}, // prefix of it (ab) does not match
        {"dup", "first", "one"}, // the first of two lines
        {"empty", "", ""}, // an empty hash is no account
        {"", "", ""}, // nor an empty id
        {"broken line", "", ""},
        {"AB", "", ""}, // ids are case-sensitive
        {"last", "", ""}, // no ":" after the hash: not an account
        {"nobody", "", ""},
    };
    for (const Case& c : cases) {
        // The buffers start with junk to show that getByID writes empty strings when it finds no
        // account, instead of leaving them alone.
        char hash[64] = "junk", third[64] = "junk";
        // The caller of getByID takes the lock itself, while checkPassword is called without it in
        // these tests.
        a.lock();
        a.getByID(c.id, hash, third, sizeof hash);
        a.unlock();
        EXPECT_STREQ(c.hash, hash) << c.id;
        EXPECT_STREQ(c.third, third) << c.id;
    }
}

TEST_F(AccountsFile, GetByIDCutsFieldsAndRejectsSmallBuffers)
{
    write("u:0123456789abcdefghijklmnop:mail@example.org\n");
    Accounts a(path_.c_str());
    char hash[20], third[20];
    a.lock();
    // 20 is the smallest size accepted. It leaves room for 19 characters and the terminator, so
    // the 26 characters of the hash are cut after "i", while the 16 of the address fit.
    a.getByID("u", hash, third, 20);
    a.unlock();
    EXPECT_STREQ("0123456789abcdefghi", hash);
    EXPECT_STREQ("mail@example.org", third);
    EXPECT_EQ("Accounts::getByID: size = 19.", thrown([&] {
        a.lock();
        try {
            a.getByID("u", hash, third, 19);
        } catch (...) {
            // The lock is given back before the exception travels on to thrown(), or it would stay
            // held.
            a.unlock();
            throw;
        }
        a.unlock();
    }));
}

TEST_F(AccountsFile, OverlongLineIsNeverTakenForAnAccount)
{
    // The tail of a 1500-character id would read as the account "victim".
    write(std::string(1500 - 6, 'x') + "victim:HASH:\nok:OK:\n");
    Accounts a(path_.c_str());
    EXPECT_EQ("Unknown user.", thrown([&] { a.checkPassword("victim", "HASH"); }));
    // The account behind the long line must still be found, so reading has to resume at the next
    // real line start.
    EXPECT_EQ("", thrown([&] { a.checkPassword("ok", "OK"); }));
}

TEST_F(AccountsFile, LineOfExactly1023CharactersIsAnAccount)
{
    // "long:HASH:" has 10 characters, and 1013 more make 1023.
    const std::string line1023 = "long:HASH:" + std::string(1013, 'm');
    struct Case {
        const char* name;
        std::string text;
        const char* longResult;
    };
    // The limit is tried with a line feed behind the line and with the end of the file there. In
    // the third case one more "m" makes 1024 characters, and the account is no longer known.
    const Case cases[] = {
        {"followed by another line", line1023 + "\nok:OK:\n", ""},
        {"last line without line feed", "ok:OK:\n" + line1023, ""},
        {"1024 characters is too long", line1023 + "m\nok:OK:\n", "Unknown user."},
    };
    for (const Case& c : cases) {
        write(c.text);
        Accounts a(path_.c_str());
        EXPECT_EQ(c.longResult, thrown([&] { a.checkPassword("long", "HASH"); })) << c.name;
        EXPECT_EQ("", thrown([&] { a.checkPassword("ok", "OK"); })) << c.name;
    }
}

TEST_F(AccountsFile, CheckPassword)
{
    write("alice:aliceHash:\nbob:bobHash:bob@x\n");
    Accounts a(path_.c_str());
    struct Case {
        const char* id;
        const char* hash;
        const char* message;
    };
    // The hash must agree in full and in case, so "alicehash" and "" both fail for alice. An id
    // without a line gives a message of its own.
    const Case cases[] = {
        {"alice", "aliceHash", ""},
        {"bob", "bobHash", ""},
        {"alice", "alicehash", "Invalid password."},
        {"alice", "", "Invalid password."},
        {"carol", "aliceHash", "Unknown user."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message, thrown([&] { a.checkPassword(c.id, c.hash); }))
            << c.id << " " << c.hash;
}

TEST_F(AccountsFile, AddAccount)
{
    write("old:OLD:\n");
    Accounts a(path_.c_str());
    EXPECT_EQ("", thrown([&] { a.addAccount("new", "NEW", ""); }));
    EXPECT_EQ("", thrown([&] { a.addAccount("mailed", "M", "m@example.org"); }));
    // New accounts go to the end in the order of the calls, and an empty third field still gets
    // its colon.
    EXPECT_EQ("old:OLD:\nnew:NEW:\nmailed:M:m@example.org\n", read());
    // An account with an empty third field is found also when lines follow it.
    EXPECT_EQ("", thrown([&] { a.checkPassword("new", "NEW"); }));
    std::string before = read();
    EXPECT_EQ("ID already in use.", thrown([&] { a.addAccount("old", "OTHER", "x"); }));
    EXPECT_EQ(before, read()) << "unchanged";
}

TEST_F(AccountsFile, AddAccountAfterALastLineWithoutLineFeed)
{
    write("old:OLD:");
    Accounts a(path_.c_str());
    a.addAccount("new", "NEW", "");
    // The missing line feed has to be written first; otherwise both accounts would run together in
    // one line.
    EXPECT_EQ("old:OLD:\nnew:NEW:\n", read());
    EXPECT_EQ("", thrown([&] { a.checkPassword("new", "NEW"); }));
}

TEST_F(AccountsFile, ChangesKeepOwnerGroupAndModeAndLeaveNoNewFile)
{
    write("a:A:a@x\nb:B:\n");
    // A leftover from an interrupted rewrite must not stop the next change, and the last check
    // expects it to be gone.
    dir_.write("accounts.new", "left behind by a crash");
    // An unusual mode, so that a new file created with common default rights would not pass the
    // comparison by chance.
    ASSERT_EQ(0, chmod(path_.c_str(), 0604));
    // Only root can give the file to someone else; the rewrite must give it back.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(path_.c_str(), 4242, 4343));
    }
    struct stat before;
    ASSERT_EQ(0, stat(path_.c_str(), &before));
    // Held open, the old file keeps its inode number, so a new file cannot be given
    // the same number once the old one is gone.
    int old = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    Accounts a(path_.c_str());
    // One change of each kind, all of which have to carry over the file's owner, group and mode.
    a.setPasswordHash("a", "A2");
    a.addAccount("c", "C", "");
    a.removeAccount("b");
    EXPECT_EQ("a:A2:a@x\nc:C:\n", read());
    struct stat after;
    ASSERT_EQ(0, stat(path_.c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino) << "replaced, not rewritten in place";
    close(old);
    // The mask removes the file type bits, so that only the permission bits are compared.
    EXPECT_EQ(0604u, after.st_mode & 07777);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_gid, after.st_gid);
    if (root) {
        EXPECT_EQ(4242u, after.st_uid);
    }
    EXPECT_FALSE(dir_.exists("accounts.new"));
}

TEST_F(AccountsFile, ChangesWaitForTheLockOtherProgramsTake)
{
    write("a:A:\n");
    int other = open(path_.c_str(), O_RDONLY);
    ASSERT_LE(0, other);
    // An flock lock belongs to the opened file, not to the process. This second descriptor
    // therefore blocks the Accounts object just as another program would.
    ASSERT_EQ(0, flock(other, LOCK_EX));
    Accounts a(path_.c_str());
    a.setLockWait(20);
    const std::string locked = "Cannot lock " + path_ + ": another program holds it.";
    EXPECT_EQ(locked, thrown([&] { a.setPasswordHash("a", "B"); }));
    EXPECT_EQ(locked, thrown([&] { a.addAccount("b", "B", ""); }));
    EXPECT_EQ(locked, thrown([&] { a.removeAccount("a"); }));
    // None of the three refused changes may have left a trace in the file.
    EXPECT_EQ("a:A:\n", read());
    EXPECT_EQ("", thrown([&] { a.checkPassword("a", "A"); })) << "a lookup needs no lock";
    // Closing the descriptor also drops its lock, so the same change that failed above now goes
    // through.
    close(other);
    EXPECT_EQ("", thrown([&] { a.setPasswordHash("a", "B"); }));
    EXPECT_EQ("a:B:\n", read());
}

TEST_F(AccountsFile, FailedWriteLeavesTheOldFileWhole)
{
    // Ten lines of 29 bytes and ten of 31 make 600 bytes, far beyond the 100 that the child may
    // write.
    std::string start;
    for (int i = 0; i < 20; i++)
        start += "user" + std::to_string(i) + ":HASH" + std::to_string(i) + ":user@example.org\n";
    struct Case {
        const char* name;
        std::function<void(Accounts&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"setPasswordHash", [](Accounts& a) { a.setPasswordHash("user3", "NEW"); },
            "Cannot write " + path_},
        {"addAccount", [](Accounts& a) { a.addAccount("newcomer", "NEW", ""); },
            "Cannot write to the accounts file."},
        {"removeAccount", [](Accounts& a) { a.removeAccount("user19"); }, "Cannot write " + path_},
    };
    for (const Case& c : cases) {
        write(start);
        // In a child whose files may not grow past 100 bytes, a write fails with EFBIG
        // part of the way through, as on a full disk.
        int pipeFds[2];
        // The child's memory is separate from the parent's, so the message comes back through a
        // pipe.
        ASSERT_EQ(0, pipe(pipeFds));
        pid_t pid = fork();
        if (pid == 0) {
            close(pipeFds[0]);
            // By default this signal ends the process. Only when it is ignored does the write
            // return an error that Accounts can report.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {100, 100};
            // The limit is set in the child only, so the test program itself can go on writing
            // files. It does not apply to the pipe.
            setrlimit(RLIMIT_FSIZE, &limit);
            Accounts a(path_.c_str());
            std::string message = thrown([&] { c.change(a); });
            ssize_t written = ::write(pipeFds[1], message.data(), message.size());
            // Leaves at once, without the fixture's clean-up, so the child neither removes the
            // directory the parent still uses nor goes on with the other cases.
            _exit(written == ssize_t(message.size()) ? 0 : 1);
        }
        ASSERT_LT(0, pid);
        // The parent has to close its own writing end, or the read loop below would never see the
        // end of the pipe.
        close(pipeFds[1]);
        std::string message;
        char buf[256];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
            message.append(buf, size_t(n));
        close(pipeFds[0]);
        int status = -1;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // The child exits with 0 only when it wrote its whole message, so a child that crashed or
        // was cut short is noticed here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        EXPECT_EQ(c.message, message) << c.name;
        // The old content must be there to the last byte, with no half-written new file beside it.
        EXPECT_EQ(start, read()) << c.name;
        EXPECT_FALSE(dir_.exists("accounts.new")) << c.name;
    }
}

TEST_F(AccountsFile, ColonsInValuesBecomeUnderscores)
{
    write("");
    Accounts a(path_.c_str());
    a.addAccount("a:b", "h:h", "m:m");
    EXPECT_EQ("a_b:h_h:m_m\n", read());
    // Lookups change the id in the same way as adding does, so "a:b" still finds its line. It also
    // means that "a:b" and "a_b" are one and the same id, as the next check shows.
    EXPECT_EQ("", thrown([&] { a.checkPassword("a:b", "h:h"); }));
    EXPECT_EQ("ID already in use.", thrown([&] { a.addAccount("a_b", "x", ""); }));
    a.setPasswordHash("a:b", "new:hash");
    EXPECT_EQ("a_b:new_hash:m_m\n", read());
}

TEST_F(AccountsFile, LineEndsInValuesCannotAddAccountLines)
{
    write("");
    Accounts a(path_.c_str());
    // Written unchanged, these values would start two lines of their own for "root". Carriage
    // return, line feed and colon each become one underscore, so "a\r\nroot:H2:" turns into
    // "a__root_H2_".
    a.addAccount("x\nroot", "H", "a\r\nroot:H2:");
    EXPECT_EQ("x_root:H:a__root_H2_\n", read());
    EXPECT_EQ("Unknown user.", thrown([&] { a.checkPassword("root", "H"); }));
    EXPECT_EQ("Unknown user.", thrown([&] { a.checkPassword("root", "H2"); }));
    // A new hash takes the same path as the values of a new account and may not open a line
    // either.
    a.setPasswordHash("x\nroot", "N\nroot:N:");
    EXPECT_EQ("x_root:N_root_N_:a__root_H2_\n", read());
    // The id is rewritten for removal too; otherwise the line "x_root" would not be found and the
    // file would not end up empty.
    a.removeAccount("x\nroot");
    EXPECT_EQ("", read());
}

TEST_F(AccountsFile, SetPasswordHashRewritesEveryLineOfTheId)
{
    write("dup:one:first@x\nab:AB:\ndup:two:second@x\nabc:ABC:\n");
    Accounts a(path_.c_str());
    a.setPasswordHash("dup", "NEW");
    // Both lines of the id get the new hash and the third field of the first one, so "second@x"
    // gives way to "first@x".
    EXPECT_EQ("dup:NEW:first@x\nab:AB:\ndup:NEW:first@x\nabc:ABC:\n", read());
    // "ab" is also the start of "abc", so this shows that whole ids are compared.
    a.setPasswordHash("ab", "X");
    EXPECT_EQ("dup:NEW:first@x\nab:X:\ndup:NEW:first@x\nabc:ABC:\n", read()) << "abc untouched";
    std::string before = read();
    a.setPasswordHash("nobody", "X");
    EXPECT_EQ(before, read()) << "unknown id: no change, no error";
}

TEST_F(AccountsFile, RemoveAccountDeletesEveryLineAlsoAdjacentOnes)
{
    struct Case {
        const char* name;
        const char* before;
        const char* id;
        const char* after;
    };
    // In the first case the line that moves up after a removal has to be checked as well, or
    // "x:2:" would survive. In "y:x:" the name stands in the hash field, which does not make it an
    // id.
    const Case cases[] = {
        {"adjacent lines", "x:1:\nx:2:\ny:3:\n", "x", "y:3:\n"},
        {"first and last", "x:1:\ny:3:\nx:2:\n", "x", "y:3:\n"},
        {"last without line feed", "y:3:\nx:2:", "x", "y:3:\n"},
        {"prefix id untouched", "xy:1:\nx:2:\n", "x", "xy:1:\n"},
        {"id inside another line", "y:x:\n", "x", "y:x:\n"},
        {"unknown", "y:3:\n", "z", "y:3:\n"},
    };
    for (const Case& c : cases) {
        write(c.before);
        Accounts a(path_.c_str());
        a.removeAccount(c.id);
        EXPECT_EQ(c.after, read()) << c.name;
    }
}

TEST_F(AccountsFile, MissingFileMessages)
{
    Accounts a(path_.c_str());
    // This message ends in a full stop and the one from removeAccount does not; the comparison is
    // exact, so the two are kept apart.
    std::string lookup = "Cannot open " + path_ + ".";
    EXPECT_EQ(lookup, thrown([&] { a.checkPassword("u", "h"); }));
    EXPECT_EQ(lookup, thrown([&] { a.addAccount("u", "h", ""); }));
    EXPECT_EQ(lookup, thrown([&] { a.setPasswordHash("u", "h"); }));
    EXPECT_EQ("Cannot open " + path_, thrown([&] { a.removeAccount("u"); }));
    // A failed change must not create the file, not even the adding of an account.
    EXPECT_NE(0, access(path_.c_str(), F_OK)) << "no file made";
}

TEST_F(AccountsFile, MutexIsReleasedAfterAnException)
{
    Accounts a(path_.c_str());
    // The message does not matter here. The call only has to fail, so that the next one shows
    // whether the mutex was given back.
    thrown([&] { a.checkPassword("u", "h"); });
    write("u:h:\n");
    EXPECT_EQ("", thrown([&] { a.checkPassword("u", "h"); })) << "would hang if the lock stayed";
}

TEST_F(AccountsFile, ConcurrentAddsLoseNothing)
{
    write("");
    Accounts a(path_.c_str());
    std::vector<std::thread> threads;
    // The threads share one Accounts object by reference but take a copy of t, because the loop
    // changes it while they run.
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&a, t] {
            for (int i = 0; i < 20; i++)
                a.addAccount(("u" + std::to_string(t) + "_" + std::to_string(i)).c_str(), "H", "");
        });
    for (std::thread& t : threads)
        t.join();
    std::string text = read();
    // 8 threads with 20 accounts each make 160 lines. The ids run from u0_0 to u7_19 without a
    // repeat, so none is refused as already in use, and a smaller count means that one change
    // overwrote another.
    EXPECT_EQ(160, std::count(text.begin(), text.end(), '\n'));
}

TEST(AccountsHash, CryptWithFixedSaltWithoutTheSalt)
{
    std::unique_ptr<String> h(Accounts::passwordHash("secret"));
    // Traditional crypt gives 13 characters, the first 2 of which are the salt; without them 11
    // remain. The caller owns the returned string, hence the unique_ptr.
    EXPECT_EQ(11, h->length()) << h->cText();
    std::unique_ptr<String> again(Accounts::passwordHash("secret"));
    // With a fixed salt the same password gives the same hash each time, which is what lets a
    // stored hash be compared as text.
    EXPECT_STREQ(h->cText(), again->cText());
    std::unique_ptr<String> other(Accounts::passwordHash("Secret"));
    EXPECT_STRNE(h->cText(), other->cText());
    // Traditional DES crypt looks at the first 8 characters only.
    std::unique_ptr<String> longer(Accounts::passwordHash("secret12tail"));
    std::unique_ptr<String> cut(Accounts::passwordHash("secret12"));
    EXPECT_STREQ(cut->cText(), longer->cText());
}

TEST(AccountsProcessWide, CreateKeepsTheExistingObject)
{
    // Starts from a known state, whatever ran earlier in this process.
    Accounts::destroy();
    try {
        Accounts::instance();
        FAIL() << "no object yet";
    } catch (Exception* e) {
        EXPECT_STREQ("Accounts::instance: no accounts object", e->getMessage().cText());
        // The exception was thrown as a pointer, so the test has to delete it.
        delete e;
    }
    Accounts::create("/nonexistent/a");
    Accounts* first = &Accounts::instance();
    Accounts::create("/nonexistent/b");
    // The second create must change neither the object nor its path, so references handed out
    // earlier stay valid.
    EXPECT_EQ(first, &Accounts::instance());
    EXPECT_STREQ("/nonexistent/a", Accounts::instance().getPath().cText());
    // Leaves no process-wide object behind for tests that run later.
    Accounts::destroy();
}

} // namespace
