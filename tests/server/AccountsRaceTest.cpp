// Pyxpasswd and Pyxuseradd runs beside the daemon's own changes of the accounts file,
// and a tool whose writes fail: no account is lost and the old file stays whole.
#include "accounts/Accounts.h"

#include "foundation/Exception.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs real tool processes against one accounts file, in the first test while threads of this
// process change it through a single Accounts object. The fixture makes a temporary directory and
// an environment whose PyxserverConfig points there, so a started tool finds the same file as the
// test. runTool forks, redirects input and output to files and returns the exit status with the
// printed text. The tests then parse the accounts file with accountsOf and compare it with lines
// they build themselves from hash.
extern char** environ;

namespace {

std::string hash(const std::string& password)
{
    // The caller owns the returned String, so it is copied out and deleted. The comparisons below
    // need the same password to give the same hash on each call.
    String* h = Accounts::passwordHash(password.c_str());
    std::string s = h->cText();
    delete h;
    return s;
}

// The accounts file as id -> lines of that id ("hash:third" each).
std::map<std::string, std::vector<std::string>> accountsOf(const std::string& text)
{
    // Keeping a list for each id makes a duplicated line visible: "a:h:m\na:h:m\n" gives two
    // entries under "a", where a plain map would hide one.
    std::map<std::string, std::vector<std::string>> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        size_t colon = line.find(':');
        // Without a colon, substr(0, npos) takes the whole line as the id and the rest is stored
        // as an empty string.
        out[line.substr(0, colon)].push_back(
            colon == std::string::npos ? "" : line.substr(colon + 1));
        from = end + 1;
    }
    return out;
}

class AccountsRace : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ok());
        ASSERT_EQ(0, mkdir(dir_.path("io").c_str(), 0700));
        // An inherited PyxserverConfig is dropped, because with two entries of that name the tool
        // might pick the wrong one. The prefix with its equals sign is 16 characters long.
        for (char** e = environ; *e; e++)
            if (std::string(*e).compare(0, 16, "PyxserverConfig=") != 0)
                env_.push_back(*e);
        env_.push_back("PyxserverConfig=" + dir_.path("config"));
    }

    // The status is the exit code, 128 plus the signal number for a killed tool, or -1 if fork
    // failed. 126 means the redirection or limit could not be set up, and 127 that the program
    // could not be started.
    struct Run {
        int status = -1;
        std::string out;
    };
    // Runs the daemon under the name tool ("Pyxpasswd" or "Pyxuseradd") for id with the
    // password line on its input; fileSizeLimit > 0 caps the size of every file it writes.
    Run runTool(const char* tool, const std::string& id, const std::string& password,
        const std::string& ioName, rlim_t fileSizeLimit = 0)
    {
        // Runs that overlap need different values of ioName, or they would overwrite each other's
        // input and output.
        std::string inPath = dir_.path("io/" + ioName + ".in"),
                    outPath = dir_.path("io/" + ioName + ".out");
        TempDir::writeFile(inPath, password + "\n");
        std::vector<std::string> args = {tool, id};
        // Both arrays are built before fork: other threads may hold the heap lock at that moment,
        // so the child must not allocate. They point into args and env_, which must stay unchanged
        // until execve.
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string& e : env_)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        Run run;
        pid_t pid = fork();
        if (pid == 0) {
            int in = open(inPath.c_str(), O_RDONLY);
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0)
                _exit(126);
            if (fileSizeLimit > 0) {
                // A write past the limit then fails with EFBIG, as on a full disk.
                signal(SIGXFSZ, SIG_IGN);
                // Both the limit and the ignored signal survive execve, so they apply to the tool
                // itself. The limit also covers the redirected standard output, so prompt and
                // message together must fit in it.
                struct rlimit limit = {fileSizeLimit, fileSizeLimit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    _exit(126);
            }
            execve(PYX_DAEMON_PATH, argv.data(), envp.data());
            _exit(127);
        }
        if (pid < 0)
            return run;
        int status = 0;
        // A signal can interrupt the wait, in which case it is simply repeated.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = TempDir::readFile(outPath);
        return run;
    }

    TempDir dir_{"pyx-accounts-race"};
    // Initialised from dir_, so it must stay declared after it.
    std::string path_ = dir_.path("accounts");
    std::vector<std::string> env_;
};

TEST_F(AccountsRace, ChangesFromThreadsAndToolsAtOnceLoseNothing)
{
    const int Actors = 3, Rounds = 8;
    std::string start;
    for (int i = 0; i < Actors; i++) {
        start +=
            "t" + std::to_string(i) + ":" + hash("initial") + ":t" + std::to_string(i) + "@x\n";
        start +=
            "p" + std::to_string(i) + ":" + hash("initial") + ":p" + std::to_string(i) + "@x\n";
    }
    dir_.write("accounts", start);

    // Each account is changed by one actor only, so its last password is known.
    Accounts daemon(path_.c_str());
    // Each thread appends to a list of its own, threads with daemon to 0..2 and those with tools
    // to 3..5, so no lock is needed. They are read only after the joins.
    std::vector<std::string> failures[2 * Actors];
    std::vector<std::thread> actors;
    for (int i = 0; i < Actors; i++) {
        actors.emplace_back([&, i] {
            const std::string id = "t" + std::to_string(i);
            for (int r = 0; r < Rounds; r++) {
                try {
                    daemon.setPasswordHash(id.c_str(), hash(id + "r" + std::to_string(r)).c_str());
                    std::string added = id + "n" + std::to_string(r);
                    daemon.addAccount(added.c_str(), hash(added).c_str(), (added + "@x").c_str());
                } catch (Exception* e) {
                    // Exceptions are thrown as pointers and the handler deletes them. One that
                    // left the thread function would end the whole test program.
                    failures[i].push_back(e->getMessage().cText());
                    delete e;
                }
            }
        });
        actors.emplace_back([&, i] {
            const std::string id = "p" + std::to_string(i);
            for (int r = 0; r < Rounds; r++) {
                std::string added = id + "n" + std::to_string(r);
                // The io names come from the added id, such as "p1n4-passwd" and "p1n4-useradd",
                // which keeps them distinct across actors and rounds.
                Run change =
                    runTool("Pyxpasswd", id, id + "r" + std::to_string(r), added + "-passwd");
                Run add = runTool("Pyxuseradd", added, added, added + "-useradd");
                for (const Run& run : {change, add})
                    if (run.status != 0)
                        failures[Actors + i].push_back(std::to_string(run.status) + " " + run.out);
            }
        });
    }
    for (std::thread& t : actors)
        t.join();
    for (const auto& list : failures)
        for (const std::string& f : list)
            ADD_FAILURE() << f;

    auto accounts = accountsOf(dir_.read("accounts"));
    // Six starting accounts plus eight added by each actor make 2 * 3 * 9 = 54. The count is taken
    // first because accounts[id] below inserts an entry for a missing id.
    EXPECT_EQ(size_t(2 * Actors * (Rounds + 1)), accounts.size());
    for (int i = 0; i < Actors; i++) {
        for (const char* side : {"t", "p"}) {
            const std::string id = side + std::to_string(i);
            // The last round is 7, so t0 must end with the hash of "t0r7" and still have its
            // address "t0@x". Comparing with a list of one line catches a lost change as well as a
            // duplicate.
            const std::string last = hash(id + "r" + std::to_string(Rounds - 1)) + ":" + id + "@x";
            EXPECT_EQ(std::vector<std::string>{last}, accounts[id]) << id;
            for (int r = 0; r < Rounds; r++) {
                std::string added = id + "n" + std::to_string(r);
                // Pyxuseradd is given no address, so its accounts end in an empty third field,
                // while those added through daemon carry one.
                std::string third = side == std::string("t") ? added + "@x" : "";
                EXPECT_EQ(std::vector<std::string>{hash(added) + ":" + third}, accounts[added])
                    << added;
            }
        }
    }
}

TEST_F(AccountsRace, ToolWhoseWritesFailLeavesTheOldFileWhole)
{
    // Twenty lines take well over 100 bytes even without their hashes, so a full copy cannot be
    // written under the limit used below.
    std::string start;
    for (int i = 0; i < 20; i++)
        start += "user" + std::to_string(i) + ":" + hash("old") + ":user" + std::to_string(i) +
            "@example.org\n";
    dir_.write("accounts", start);
    ASSERT_EQ(0, chmod(path_.c_str(), 0640));

    struct Case {
        const char* tool;
        const char* id;
        std::string message;
    };
    const Case cases[] = {
        {"Pyxpasswd", "user7", "Cannot write " + path_},
        {"Pyxuseradd", "newcomer", "Cannot write to the accounts file."},
    };
    for (const Case& c : cases) {
        Run run = runTool(c.tool, c.id, "secret", c.tool, 100);
        EXPECT_EQ(1, run.status) << c.tool << ": " << run.out;
        // The leading colon and blank are the end of the password prompt, which is printed to the
        // same output before the message.
        EXPECT_NE(std::string::npos, run.out.find(": " + c.message + "\n"))
            << c.tool << ": " << run.out;
        EXPECT_EQ(start, dir_.read("accounts")) << c.tool;
        EXPECT_FALSE(dir_.exists("accounts.new")) << c.tool << ": the new file is removed";
    }

    // Without the limit the same run changes the file and keeps its mode.
    Run run = runTool("Pyxpasswd", "user7", "secret", "unlimited");
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ(std::vector<std::string>{hash("secret") + ":user7@example.org"},
        accountsOf(dir_.read("accounts"))["user7"]);
    struct stat st;
    ASSERT_EQ(0, stat(path_.c_str(), &st));
    // The mask drops the file type bits, leaving the permissions to compare with the 0640 set
    // above.
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

} // namespace
