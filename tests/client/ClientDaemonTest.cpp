// Pyxclient against the real daemon in a sandbox: the upload of a tree with its names,
// modes and times (then written), audio tracks, the limit per project, logins that
// fail, a full server, the projects, a changed password and the export folder.
#include "ClientRun.h"
#include "DaemonHarness.h"
#include "WebClient.h"
#include "support/PollUntil.h"
#include "support/TempDir.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include <csignal>
#include <regex>
#include <sys/stat.h>
#include <utime.h>

namespace {

// Settings the tests here share; items become the daemon's configuration items. The order of
// drives matters: the reader comes first and so is the server's drive 1, which makes the CD writer
// number 2 in "writer pause 2" and in the status table. Pyxsim counts differently: its drive 1 in
// "insert 1 CD-R" is that same CD writer.
DaemonHarness::Options options(const std::map<std::string, std::string>& items = {})
{
    DaemonHarness::Options o;
    o.items = items;
    o.accounts = {{"alice", "secret"}};
    o.drives = {"reader", "cd-writer"};
    o.env["PYXSIM_SPEEDUP"] = "0";
    return o;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The struct starts zeroed and the result of stat is not looked at: a missing path gives mode 0
// and time 0, so S_ISDIR and S_ISREG are false and the caller's expectation fails instead of
// reading leftover memory.
struct stat statOf(const std::string& path)
{
    struct stat st = {};
    ::stat(path.c_str(), &st);
    return st;
}

// Fixture of one daemon and one client run at a time. A test calls start() first, since that puts
// the daemon's port into env, then client(), and reads the result from run. Tests that need
// several clients at once build their own ClientRun objects with env.
class ClientDaemon : public ::testing::Test {
protected:
    void start(DaemonHarness::Options o = options())
    {
        daemon = std::make_unique<DaemonHarness>(o);
        ASSERT_TRUE(daemon->start());
        env["PYXSERVER"] = "127.0.0.1:" + std::to_string(daemon->port());
    }
    // Runs Pyxclient as alice (password from the environment) unless args choose.
    int client(std::vector<std::string> args, const std::string& input = "", bool asAlice = true)
    {
        if (asAlice) {
            // The user goes in front of the command, so {"burn", x} runs as "--user alice burn x".
            args.insert(args.begin(), {"--user", "alice"});
            // emplace leaves a password that is already there alone, so a test can set a wrong or
            // a new one before the call. What it adds stays in env for the later runs of the test,
            // anonymous ones included.
            env.emplace("PYXSERVER_PASSWORD", "secret");
        }
        // Replaces the previous run together with its output: text needed after the next call has
        // to be copied first.
        run = std::make_unique<ClientRun>(args, env, input);
        return run->wait(120000);
    }
    // A burn of one copy that went through.
    void expectWritten(int status)
    {
        // The caller passes client(...) as the argument, so by the time the body reads run, it is
        // already the finished burn.
        EXPECT_EQ(0, status) << run->err();
        EXPECT_TRUE(contains(run->out(), "done: 1 copy written in ")) << run->out();
    }

    // Members are destroyed in reverse order: the client run goes before the daemon, and the
    // folder with the files both may use goes last.
    TempDir local{"pyxclient-local"};
    std::unique_ptr<DaemonHarness> daemon;
    std::unique_ptr<ClientRun> run;
    std::map<std::string, std::string> env;
};

TEST_F(ClientDaemon, BurnUploadsTheTreeWithItsNamesModesAndTimes)
{
    start();
    std::string tree = local.path("Summer 2026");
    ::mkdir(tree.c_str(), 0755);
    ::mkdir((tree + "/K\xC3\xB6ln").c_str(), 0755);
    ::mkdir((tree + "/K\xC3\xB6ln/empty dir").c_str(), 0755);
    // A name with a space, a percent sign and a folder in UTF-8 above it: the characters that an
    // escaping such as %20 for a space could spoil on the way.
    local.write("Summer 2026/K\xC3\xB6ln/dom 100%.txt", "cathedral");
    // Two MiB and an odd rest, so that the file does not end on a round block size.
    std::string big(2 * 1024 * 1024 + 12345, '\0');
    // The bytes repeat after 251, a prime: 0, 7, 14 ... 245, then 252 % 251 = 1. A block lost or
    // moved by a power of two therefore shows; 4096 bytes, for one, shift the pattern by 4096 %
    // 251 = 80 places.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>(i * 7 % 251);
    local.write("Summer 2026/big.bin", big);
    // Owner only, unlike the mode a new file commonly gets, so that the mode found in the spool
    // must come from here.
    chmod(local.path("Summer 2026/big.bin").c_str(), 0600);
    struct utimbuf times = {1300000000, 1300000000};
    utime(local.path("Summer 2026/K\xC3\xB6ln/dom 100%.txt").c_str(), &times);
    // The folder gets its time after everything in it exists, because creating an entry sets the
    // folder's modification time anew. It differs from the file's time so that the two cannot be
    // mistaken for each other.
    times = {1200000000, 1200000000};
    utime(local.path("Summer 2026/K\xC3\xB6ln").c_str(), &times);

    expectWritten(client({"burn", tree, "--project", "trip"}));
    // Folders are not counted as files. The sum is 2097152 + 12345 + 9 = 2109506 bytes, 2.1 when
    // divided by a million; divided by 1048576 it would round to 2.0.
    EXPECT_TRUE(contains(run->out(), "uploading 2 files, 2.1 MB")) << run->out();
    // The spool folder is named account-project, and the tree's content lies directly in track001:
    // the name "Summer 2026" is not a level of the path but turns up as the volume ID.
    std::string spool = daemon->path("spool/alice-trip/track001/");
    EXPECT_EQ("cathedral", TempDir::readFile(spool + "K\xC3\xB6ln/dom 100%.txt"));
    EXPECT_EQ(1300000000, statOf(spool + "K\xC3\xB6ln/dom 100%.txt").st_mtime);
    // Holds only if the folder's time is set in the spool after its content was created there.
    EXPECT_EQ(1200000000, statOf(spool + "K\xC3\xB6ln").st_mtime);
    EXPECT_TRUE(S_ISDIR(statOf(spool + "K\xC3\xB6ln/empty dir").st_mode));
    // Compared with == inside EXPECT_TRUE so that a failure does not print two megabytes of binary
    // data.
    EXPECT_TRUE(TempDir::readFile(spool + "big.bin") == big);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(0600u, statOf(spool + "big.bin").st_mode & 07777);
    // The daemon saw the options of the job.
    std::string log = daemon->output();
    // The command line asked for none of these: the volume ID comes from the folder's name, with
    // its space sent as %20, and the others are what a plain burn sends.
    for (const char* line : {"command: <setVolumeID Summer%202026>", "command: <setJoliet>",
             "command: <setRockRidge>", "command: <setCloseCD>", "command: <burnSession>"})
        EXPECT_TRUE(contains(log, line)) << line;
}

// burn --detach leaves the job to the server and prints its number and key; the key
// kept in the state folder lets follow and cancel reach an anonymous job from another
// terminal; jobs lists the user's jobs.
TEST_F(ClientDaemon, DetachedJobsAreListedFollowedAndCancelledByNumber)
{
    start();
    // Keeps the key file inside the test's folder, where the later runs find it again and the
    // user's own state folder is left alone.
    env["XDG_STATE_HOME"] = local.path("state");
    ::mkdir(local.path("disc").c_str(), 0755);
    local.write("disc/a.txt", "detached\n");
    EXPECT_EQ(0, client({"burn", "--detach", local.path("disc"), "--project", "one"}))
        << run->err();
    EXPECT_TRUE(std::regex_search(run->out(), std::regex("job 1 [0-9a-f]{32}: the server writes")))
        << run->out();
    // The client has left by now, so the daemon's output is what tells that the job is over and
    // "done" can be expected in the list.
    ASSERT_TRUE(daemon->waitForOutput("job 1 ended: done", 60000));
    EXPECT_EQ(0, client({"--json", "jobs"})) << run->err();
    EXPECT_TRUE(contains(run->out(), "\"number\":1")) << run->out();
    EXPECT_TRUE(contains(run->out(), "\"state\":\"done\"")) << run->out();
    EXPECT_EQ(0, client({"jobs"}, "", false)) << run->err();
    EXPECT_FALSE(contains(run->out(), "done")) << "not an anonymous client's job\n" << run->out();

    // Anonymous: only the key reaches the job from another connection.
    EXPECT_EQ(0, client({"burn", "--detach", local.path("disc"), "--project", "two"}, "", false))
        << run->err();
    std::smatch key;
    // A copy that outlives the match: smatch holds iterators into the searched string, and key[1]
    // is still read further down.
    std::string out = run->out();
    ASSERT_TRUE(std::regex_search(out, key, std::regex("job 2 ([0-9a-f]{32})"))) << out;
    struct stat keys = statOf(local.path("state/pyxclient/keys"));
    EXPECT_EQ(0600u, keys.st_mode & 07777);
    EXPECT_EQ(0700u, statOf(local.path("state/pyxclient")).st_mode & 07777);
    // A line of the key file ends with the job's number and its key.
    EXPECT_TRUE(contains(local.read("state/pyxclient/keys"), " 2 " + key[1].str() + "\n"));
    ASSERT_TRUE(daemon->waitForOutput("job 2 ended: done", 60000));
    // Following a job that has already ended succeeds and reports the end, while cancelling it
    // fails with 1.
    EXPECT_EQ(0, client({"follow", "2"}, "", false)) << run->err() << run->out();
    EXPECT_TRUE(contains(run->out(), "job 2 ended")) << run->out();
    EXPECT_EQ(1, client({"cancel", "2"}, "", false));
    EXPECT_TRUE(contains(run->out() + run->err(), "job 2 has ended")) << run->out();
    // With the key file emptied the same command is refused, which shows that the key, not the
    // number, opened the job before.
    local.write("state/pyxclient/keys", "");
    EXPECT_EQ(1, client({"follow", "2"}, "", false));
    EXPECT_TRUE(contains(run->out() + run->err(), "job 2 is not yours")) << run->out();
}

TEST_F(ClientDaemon, AudioTracksInTheOrderGiven)
{
    start();
    std::vector<std::string> args = {"burn"};
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
        local.write(name, audio::toneWAV(44100, 2, 0.2));
        args.push_back(local.path(name));
    }
    args.insert(args.end(), {"--project", "songs"});
    expectWritten(client(args));
    // Each WAV file becomes a numbered track file of its own, where a folder becomes a track001
    // folder. A missing one has mode 0 and fails S_ISREG.
    for (const char* track : {"track001.wav", "track002.wav", "track003.wav"})
        EXPECT_TRUE(
            S_ISREG(statOf(daemon->path(std::string("spool/alice-songs/") + track)).st_mode))
            << track;
}

TEST_F(ClientDaemon, TreeOverTheLimitIsRefusedBeforeTheUpload)
{
    start(options({{"maxMBytesPerSession", "1"}}));
    ::mkdir(local.path("big").c_str(), 0755);
    // 1536 KiB, one and a half times the limit of 1 MB set above.
    local.write("big/blob", std::string(1536 * 1024, 'z'));
    EXPECT_EQ(1, client({"burn", local.path("big")}));
    EXPECT_TRUE(contains(run->err(), "more than the server's limit of 1 MB per project"))
        << run->err();
    // The daemon logs the commands it gets; without a newSession among them the refusal came
    // before anything was opened or sent.
    EXPECT_FALSE(contains(daemon->output(), "newSession")) << "the project was opened";
}

TEST_F(ClientDaemon, RefusedLoginsAndAFullServer)
{
    start(options({{"maxOpenConnections", "1"}, {"anonymousUse", "off"}}));
    // A session ends on the daemon's side a moment after its client has left, and with
    // one connection allowed the next run would be refused until then: each run waits
    // for the line the daemon logs once the session has given its place back.
    size_t ended = 0;
    // Call once after each client run. The lines of earlier runs stay in the output, so the count
    // goes up by one each time: the first call waits for one such line, the second for two.
    // Without the count a later call would be satisfied by an old line.
    auto sessionEnded = [&] {
        return daemon->waitForOutput("Server::~Server terminated", 20000, ++ended);
    };
    // Set before the first client() call, whose emplace then does not put the right password in.
    env["PYXSERVER_PASSWORD"] = "wrong";
    EXPECT_EQ(3, client({"projects"}));
    EXPECT_EQ("Pyxclient: login refused: Invalid password.\n", run->err());
    ASSERT_TRUE(sessionEnded());
    // The user is given here, so asAlice is off; the password "wrong" is still in env, so the
    // client has one to send and the refusal is about the name.
    EXPECT_EQ(3, client({"--user", "nobody", "projects"}, "", false));
    EXPECT_EQ("Pyxclient: login refused: Unknown user.\n", run->err());
    ASSERT_TRUE(sessionEnded());
    EXPECT_EQ(3, client({"list"}, "", false));
    EXPECT_EQ("Pyxclient: the server does not allow anonymous use: give --user NAME\n", run->err());
    ASSERT_TRUE(sessionEnded());
    // No password and no terminal to ask on: an error, not a prompt that hangs a script.
    env.erase("PYXSERVER_PASSWORD");
    // asAlice has to be off although the user is alice, or client() would put the password back
    // into env.
    EXPECT_EQ(3, client({"--user", "alice", "projects"}, "", false));
    EXPECT_TRUE(contains(run->err(), "set PYXSERVER_PASSWORD or give --password-file"))
        << run->err();
    ASSERT_TRUE(sessionEnded());

    // Takes the single connection allowed and keeps it until the test ends. The "OK connected"
    // greeting confirms that it has the place before the client tries.
    TestClient holder(daemon->port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(holder.openProtocol(greeting));
    ASSERT_EQ("OK connected", greeting.back());
    // The right password, so that a full server is the reason left for the refusal. It shares exit
    // code 3 with the refused logins.
    env["PYXSERVER_PASSWORD"] = "secret";
    EXPECT_EQ(3, client({"projects"}));
    EXPECT_EQ("Pyxclient: the server refused the connection: 1 users (the maximum) are already "
              "connected\n",
        run->err());
}

TEST_F(ClientDaemon, ProjectsAndANewPassword)
{
    start();
    // A new account has no folder of saved projects yet.
    ASSERT_EQ(0, client({"projects"})) << run->err();
    EXPECT_EQ("saved projects: none\nprojects in the spool: none\n", run->out());
    ::mkdir(local.path("album").c_str(), 0755);
    local.write("album/a", "x");
    // No --project here: the project takes the folder's name, which is the "album" listed in the
    // spool below.
    expectWritten(client({"burn", local.path("album")}));
    ::mkdir(daemon->path("projects/alice").c_str(), 0755);
    // A saved project written by hand as a file of its name in the account's folder; its one "add"
    // line is what the list counts as one file and one track.
    DaemonHarness::writeFile(daemon->path("projects/alice/album"), "add x /x\n");

    ASSERT_EQ(0, client({"projects"})) << run->err();
    EXPECT_TRUE(contains(run->out(), "saved projects:\n  album ")) << run->out();
    EXPECT_TRUE(contains(run->out(), "1 files   1 tracks")) << run->out();
    EXPECT_TRUE(contains(run->out(), "projects in the spool:\n  album\n")) << run->out();

    // The new password comes from standard input, the old one from the environment. The line's end
    // is not part of it, as the hash compared below shows.
    ASSERT_EQ(0, client({"passwd"}, "new pass word\n")) << run->err();
    EXPECT_TRUE(contains(run->out(), "done: the password of alice was changed")) << run->out();
    EXPECT_TRUE(contains(DaemonHarness::readFile(daemon->path("etc/accounts")),
        "alice:" + DaemonHarness::passwordHash("new pass word")));
    // env still holds the old password, which must no longer work.
    EXPECT_EQ(3, client({"projects"}));
    env["PYXSERVER_PASSWORD"] = "new pass word";
    EXPECT_EQ(0, client({"projects"})) << run->err();
    // Checked last, so that the daemon's output covers both the change and a login with the new
    // password.
    EXPECT_EQ(std::string::npos, daemon->output().find("new pass word")) << "a password was logged";
}

TEST_F(ClientDaemon, ListAndStatTheExportFolder)
{
    start();
    ::mkdir(daemon->path("export/My Music").c_str(), 0755);
    // Two seconds of sound, which the list shows as 0:02.
    DaemonHarness::writeFile(
        daemon->path("export/My Music/a b.wav"), audio::toneWAV(44100, 2, 2.0));
    DaemonHarness::writeFile(daemon->path("export/readme"), "hello");
    ASSERT_EQ(0, client({"list"})) << run->err();
    EXPECT_TRUE(contains(run->out(), "My Music\n")) << run->out();
    EXPECT_TRUE(contains(run->out(), "            5  readme\n")) << run->out();
    ASSERT_EQ(0, client({"list", "My Music"})) << run->err();
    EXPECT_TRUE(contains(run->out(), "a b.wav  (WAV 0:02)")) << run->out();
    ASSERT_EQ(0, client({"--json", "stat", "My Music/a b.wav"})) << run->err();
    EXPECT_TRUE(contains(run->out(), R"("name":"My Music/a b.wav")")) << run->out();
    EXPECT_EQ(1, client({"stat", "missing"}));
    EXPECT_EQ("Pyxclient: cannot stat missing: The file missing does not exist on the server\n",
        run->err());
}

TEST_F(ClientDaemon, StatusJsonNamesEveryWriter)
{
    start();
    ASSERT_EQ(0, client({"status", "--json"}, "", false)) << run->err();
    // Parsing without exceptions: text that is not JSON gives a discarded value, which is no
    // object, and the assertion then prints the text.
    nlohmann::json document = nlohmann::json::parse(run->out(), nullptr, false);
    ASSERT_TRUE(document.is_object()) << run->out();
    ASSERT_TRUE(document["writers"].is_array()) << run->out();
    // An empty list would let the loop below pass without a single check.
    ASSERT_FALSE(document["writers"].empty()) << run->out();
    for (const nlohmann::json& w : document["writers"]) {
        EXPECT_TRUE(w["number"].is_number()) << w.dump();
        EXPECT_TRUE(contains(w["type"].get<std::string>(), "PYXSIM")) << w.dump();
        EXPECT_EQ("free", w["state"]) << w.dump();
        EXPECT_TRUE(w["percent"].is_number()) << w.dump();
    }
    ASSERT_EQ(0, client({"status"}, "", false)) << run->err();
    EXPECT_TRUE(contains(run->out(), "PYXSIM")) << run->out();
    // The reader, the server's drive 1, says what it is.
    EXPECT_TRUE(contains(run->out(), "\n  1  reader  PYXSIM CD-ROM 48x SIM 1.00  free"))
        << run->out();
    // The first and the last occurrence are the same, so the word stands there once: the CD writer
    // is not called a reader.
    EXPECT_EQ(run->out().find("reader"), run->out().rfind("reader")) << run->out();
}

// Every line of the table in words: a writer held for alice with its time left, the
// queue behind it, the spool, the connections, the totals and the history with its
// time as a date.
TEST_F(ClientDaemon, StatusShowsWritersQueuesSpoolAndHistoryAtAGlance)
{
    DaemonHarness::Options o = options({{"showUsers", "on"}});
    // No autoloader: a burn stops at "insert a blank CD-R" and holds the writer until the test
    // inserts a disc or cancels.
    o.autoloadMedium = "";
    start(o);
    ::mkdir(local.path("first").c_str(), 0755);
    local.write("first/a.txt", "a\n");
    // The runs below are built directly and not by client(), so the password has to be put into
    // env here.
    env.emplace("PYXSERVER_PASSWORD", "secret");
    {
        ClientRun first({"--user", "alice", "burn", local.path("first")}, env);
        ASSERT_TRUE(first.waitForOutput("reserved: insert a blank CD-R\n")) << first.out();
        // Inserted only after the client was told that the writer is reserved for it.
        ASSERT_EQ(0, daemon->runProgram("Pyxsim", {"insert", "1", "CD-R"}, "").status);
        ASSERT_EQ(0, first.wait()) << first.out() << first.err();
    }

    // The writer waits for a medium for alice, another burn waits behind it.
    ClientRun held({"--user", "alice", "burn", local.path("first"), "--project", "held"}, env);
    // Waiting for this line before starting the next client fixes the order: held has the writer,
    // queued has one job ahead.
    ASSERT_TRUE(held.waitForOutput("reserved: insert a blank CD-R\n")) << held.out() << held.err();
    ClientRun queued({"--user", "alice", "burn", local.path("first"), "--project", "queued"}, env);
    ASSERT_TRUE(queued.waitForOutput("waiting: 1 job ahead\n")) << queued.out() << queued.err();

    ASSERT_EQ(0, client({"status"}, "", false)) << run->err();
    // Spaces count; just the holder's name, the time left and the date are patterns. The queue of
    // 2 is the holder plus the burn behind it. The spool has 3 projects since "first" stays there
    // after its burn, but 2 of them are open, one for each waiting client.
    std::regex expected(
        "no\\.  role    type                        state     done  queue  holder             "
        "reserved\n"
        "  1  reader  PYXSIM CD-ROM 48x SIM 1.00  free                0\n"
        "  2  writer  PYXSIM CD-RW 52x SIM 1.00   reserved            2  [a-z]+@127\\.0\\.0\\.1  "
        "[0-9]+:[0-9]{2} left\n"
        "spool: 0 of 4000 MB, 3 projects \\(at most 800 MB a project\\)\n"
        "connections: 2 of 10 open; projects: 2 of 3 open\n"
        "written: 1 disc, 1 MB since the start; 1 disc, 1 MB in all\n"
        "history, newest first:\n"
        "no\\.  time                  size  result  project  user\n"
        "  1  20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]Z  1 MB  OK      "
        "first    alice\n");
    // regex_match takes the whole output, so an additional or missing line fails too.
    EXPECT_TRUE(std::regex_match(run->out(), expected)) << run->out();
    // The queued burn is cancelled first, so that it does not move up to the writer when held
    // leaves.
    queued.signal(SIGINT);
    held.signal(SIGINT);
    // 130 is the usual 128 + 2 of a program ended by Ctrl-C.
    EXPECT_EQ(130, queued.wait()) << queued.err();
    EXPECT_EQ(130, held.wait()) << held.err();
}

// A server that cannot work as configured says so first, and the status fails.
TEST_F(ClientDaemon, StatusShowsTheConfigurationErrorFirstAndExitsOne)
{
    DaemonHarness::Options o = options();
    // The daemon still starts with this folder missing and answers the status query; the client
    // turns the error it reports into exit code 1.
    o.env["JOBDIR"] = "/nonexistent/pyx-jobs-folder";
    start(o);
    EXPECT_EQ(1, client({"status"}, "", false)) << run->err();
    // Position 0: the error is the very first text, and the table's heading follows on the next
    // line.
    EXPECT_EQ(0u,
        run->out().find("configuration error: the job folder /nonexistent/pyx-jobs-folder "
                        "cannot be used: it does not exist; jobs are refused\nno.  role"))
        << run->out();
}

} // namespace

namespace {

// remove: an account's own projects only, one in use refused, each refusal in words.
TEST_F(ClientDaemon, RemoveTakesOnlyAnOwnProjectThatIsNotInUse)
{
    DaemonHarness::Options o = options();
    o.accounts.push_back({"bob", "hidden"});
    o.autoloadMedium = "";
    start(o);
    ::mkdir(local.path("tree").c_str(), 0755);
    local.write("tree/t.txt", "t\n");
    env.emplace("PYXSERVER_PASSWORD", "secret");
    // Copied after start(), so that it already has the server's address; only the password differs
    // for bob.
    std::map<std::string, std::string> bobEnv = env;
    bobEnv["PYXSERVER_PASSWORD"] = "hidden";
    ClientRun held({"--user", "alice", "burn", local.path("tree"), "--project", "held"}, env);
    ASSERT_TRUE(held.waitForOutput("reserved: insert a blank CD-R\n")) << held.out() << held.err();
    EXPECT_EQ(1, client({"remove", "held"}));
    EXPECT_EQ("Pyxclient: cannot remove held: the project held is in use\n", run->err());
    held.signal(SIGINT);
    // The cancelled burn leaves its project in alice's spool, where the cases below remove it. It
    // must also have ended before bob's burn, which would otherwise queue behind it on the one
    // writer and not see "reserved".
    ASSERT_EQ(130, held.wait()) << held.err();
    ClientRun theirs({"--user", "bob", "burn", local.path("tree"), "--project", "theirs"}, bobEnv);
    ASSERT_TRUE(theirs.waitForOutput("reserved: insert")) << theirs.out() << theirs.err();
    theirs.signal(SIGINT);
    ASSERT_EQ(130, theirs.wait()) << theirs.err();

    // One command and its complete output on both streams, compared exactly; asAlice is handed to
    // client().
    struct Case {
        std::vector<std::string> args;
        bool asAlice;
        int status;
        std::string out, err;
    };
    // The order matters: held is removed once with success, then the same command finds no such
    // project, and the last case sees alice's spool empty although bob's project is still there.
    const Case cases[] = {
        {{"remove", "theirs"}, true, 1, "",
            "Pyxclient: cannot remove theirs: no project theirs in the spool\n"},
        {{"remove", "held"}, true, 0, "removed held from the spool\n", ""},
        {{"remove", "held"}, true, 1, "",
            "Pyxclient: cannot remove held: no project held in the spool\n"},
        {{"remove", "a/b"}, true, 1, "",
            "Pyxclient: cannot remove a/b: the session name may not contain \"/\"\n"},
        {{"remove", "held"}, false, 2, "",
            "Pyxclient: remove needs --user NAME: only an account's projects stay in the spool "
            "after their connection\n"},
        {{"projects"}, true, 0, "saved projects: none\nprojects in the spool: none\n", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, client(c.args, "", c.asAlice)) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(c.out, run->out()) << c.args.back();
        EXPECT_EQ(c.err, run->err()) << c.args.back();
    }
    // Bob's project is where it was.
    ClientRun bob({"--user", "bob", "projects"}, bobEnv);
    ASSERT_EQ(0, bob.wait()) << bob.err();
    EXPECT_EQ("saved projects: none\nprojects in the spool:\n  theirs\n", bob.out());
}

// The administrator pauses and resumes a writer with the password from a private file;
// the burn's --notify reaches the server's mail.
TEST_F(ClientDaemon, WriterPauseAndResumeTakeTheAdministratorPasswordFile)
{
    DaemonHarness::Options o = options();
    // Runs before the daemon is started, when the sandbox's paths are known but its files and
    // environment can still be prepared.
    o.beforeStart = [](DaemonHarness& h) {
        // The answer to a form that changed nothing is the status page with a note.
        copyShippedPages(h.path("http"));
        DaemonHarness::writeFile(h.path("etc/password"), "admin-secret");
        chmod(h.path("etc/password").c_str(), 0600);
        std::string mail = h.path("tools/mail");
        // Stands in for the mail program: it appends a line with each argument in angle brackets,
        // then the message from standard input. Arguments a and "b c" give "mail <a> <b c>", so
        // the log shows where one argument ends.
        DaemonHarness::writeFile(mail,
            "#!/bin/sh\n{ printf 'mail'; printf ' <%s>' \"$@\"; echo; cat; } >> " +
                h.path("mail.log") + "\n");
        chmod(mail.c_str(), 0755);
        h.options().env["PYX_MAIL"] = mail;
    };
    start(o);
    // Ends with a newline, unlike the daemon's own file; the steps below succeed only if the
    // client leaves it out of the password.
    local.write("admin", "admin-secret\n");
    std::string file = local.path("admin");
    ::chmod(file.c_str(), 0644);
    // The password in the file is right, but a mode that lets others read it is refused with 2.
    EXPECT_EQ(2, client({"writer", "pause", "2", "--admin-password-file", file}, "", false));
    EXPECT_TRUE(contains(run->err(), "may be read by others (mode 0644)")) << run->err();
    ::chmod(file.c_str(), 0600);

    // The steps build on each other's state. Asking for the state a writer already has is no error
    // and ends with 0; a writer that does not exist gives 1.
    struct Step {
        std::vector<std::string> args;
        int status;
        const char* out; // in the standard output, or, when failing, the error
    } steps[] = {
        {{"writer", "pause", "2"}, 0, "writer 2 paused"},
        {{"writer", "pause", "2"}, 0, "writer 2 is already paused"},
        {{"writer", "pause", "9"}, 1, "Pyxclient: no writer 9"},
        {{"writer", "resume", "2"}, 0, "writer 2 resumed"},
        {{"writer", "resume", "2"}, 0, "writer 2 is not paused"},
    };
    for (const Step& s : steps) {
        std::vector<std::string> args = s.args;
        args.insert(args.end(), {"--admin-password-file", file});
        SCOPED_TRACE(args[1] + " " + args[2]);
        EXPECT_EQ(s.status, client(args, "", false));
        EXPECT_TRUE(contains(s.status == 0 ? run->out() : run->err(), s.out))
            << run->out() << run->err();
    }
    // Mode 0600 again, so that the run gets past the check of the mode and fails on the password
    // itself, with 3.
    local.write("wrong", "not-it\n");
    ::chmod(local.path("wrong").c_str(), 0600);
    EXPECT_EQ(3,
        client({"writer", "pause", "2", "--admin-password-file", local.path("wrong")}, "", false));
    EXPECT_TRUE(contains(run->err(), "invalid administrator password")) << run->err();

    ::mkdir(local.path("note").c_str(), 0755);
    local.write("note/note.txt", "a note\n");
    expectWritten(client({"burn", local.path("note"), "--notify", "ann@example.org"}));
    // The mail may be sent after the client has left, so the log is read anew until the line is
    // there. The text looked for is an argument ending in ": done" directly followed by the
    // recipient as the next one.
    EXPECT_TRUE(pollUntil(
        [&] {
            std::string log = DaemonHarness::readFile(daemon->path("mail.log"));
            return contains(log, ": done> <ann@example.org>");
        },
        10000))
        << DaemonHarness::readFile(daemon->path("mail.log"));
}

} // namespace
