// The JSON API against the running daemon in simulation, as curl would use it: browser
// sessions, projects and uploads, a burn read back from the simulated disc, every
// error status with its message, the CSRF and origin checks (nothing changes), and
// the privacy of one anonymous browser session's job from another.
#include "APIClient.h"
#include "DaemonHarness.h"
#include "support/PollUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Starts a daemon with simulated drives for a test and talks to it over HTTP as one or more
// browsers. A test calls start first, then opens sessions, makes a project, uploads files and asks
// for a burn; the answer's job number is polled until the job reaches the state wanted. Results
// are checked from outside too: in the simulated disc, the spool's files, the job file and the
// daemon's output. The daemon is the state that all clients of a test share, while cookie and
// token belong to a client.
class API : public ::testing::Test {
protected:
    // One CD writer; with autoload its autoloader feeds CD-R, else a job waits for a
    // medium until the test inserts one (or cancels it).
    // pages: the shipped pages of http/ are served.
    void start(
        bool autoload, const std::map<std::string, std::string>& items = {}, bool pages = false)
    {
        if (!haveTool("mkisofs") || !haveTool("isoinfo"))
            GTEST_SKIP() << "needs mkisofs and isoinfo (genisoimage)";
        DaemonHarness::Options o;
        o.drives = {"cd-writer"};
        o.autoloadMedium = autoload ? "CD-R" : "";
        o.items = {{"waitForCD", "5"}, {"ejectOnReservation", "off"}};
        // Written after the defaults, so a test's own value replaces one of the same name.
        for (const auto& kv : items)
            o.items[kv.first] = kv.second;
        o.accounts = {{"alice", "a-secret"}};
        o.env["PYXSIM_SPEEDUP"] = "0";
        o.env["PYX_LOGIN_PAUSE_MILLIS"] = "10";
        // The pages are copied in the hook that runs before the daemon starts, so they are there
        // for the first request.
        if (pages)
            o.beforeStart = [](DaemonHarness& h) { copyShippedPages(h.path("http")); };
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    std::unique_ptr<APIClient> browser()
    {
        // The check does not stop the test: a client without a session is still returned, and its
        // later calls show the failure.
        std::unique_ptr<APIClient> c(new APIClient(daemon_->port()));
        EXPECT_TRUE(c->anonymous());
        return c;
    }

    // A new project of the browser; its name.
    std::string project(APIClient& c, const std::string& volume = "API")
    {
        APIAnswer a = c.call("POST", "/api/projects", json{{"name", volume}}.dump());
        EXPECT_EQ(201, a.status) << a.json.dump();
        // Later paths need the name in the answer, not the one sent. It is empty when the answer
        // has none.
        return a.json.value("project", "");
    }

    // The job's record once it has ended (or the last seen when it does not).
    json waitForEnd(APIClient& c, int job)
    {
        json last;
        // The last answer is kept outside the lambda, so after 60 seconds without an end the
        // caller still gets a record to print.
        pollUntil(
            [&] {
                APIAnswer a = c.call("GET", "/api/jobs/" + std::to_string(job));
                last = a.json;
                return a.status == 200 && last.value("ended", false);
            },
            60000);
        return last;
    }

    // The disc the autoloader of writer 0 took out as number k.
    std::string discImage(int k)
    {
        std::string file = daemon_->path("disc-" + std::to_string(k) + ".iso");
        // The images are numbered from 1 in the order the discs were taken out. An empty string
        // tells the caller that no image could be had.
        DaemonHarness::Result r =
            daemon_->runProgram("Pyxsim", {"image", "0", file, "--out", std::to_string(k)}, "");
        return r.status == 0 ? file : std::string();
    }

    // The files of the spool, as paths below it.
    std::vector<std::string> spoolFiles()
    {
        // Only the last part of each path is kept, so a file uploaded as "a/b.txt" is listed as
        // "b.txt", in whatever directory of the spool it lies.
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(daemon_->path("spool")))
            if (e.is_regular_file())
                files.push_back(e.path().filename().string());
        return files;
    }

    // Made anew by each test and ended with the fixture, so jobs and projects do not carry over
    // from one test to the next.
    std::unique_ptr<DaemonHarness> daemon_;
};

TEST_F(API, AnonymousBrowserWritesAProjectThatReadsBackFromTheDisc)
{
    start(true);
    std::unique_ptr<APIClient> c = browser();
    std::string name = project(*c, "FROM WEB");
    ASSERT_FALSE(name.empty());
    // The names hold characters that mean something in a URL, in HTML or to a shell, but no single
    // quote, as the isoinfo commands below put them between such quotes. The UTF-8 name is split
    // in two because the "e" after \x9f would be read as one more hex digit.
    struct File {
        std::string path;
        std::string bytes;
    } files[] = {
        {"plain.txt", "plain\n"},
        {"with blank & amp.txt", "blank\n"},
        {"dir/sub dir/100% sure #1?.txt", "deep\n"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e.txt",
            "umlaut\n"},
        {"empty.dat", ""},
    };
    ASSERT_EQ(201,
        c->call("POST", "/api/projects/" + name + "/mkdir", json{{"path", "dir/sub dir"}}.dump())
            .status);
    for (const File& f : files) {
        // "100% sure #1?.txt" goes out as "100%25%20sure%20%231%3F.txt". The path in the answer
        // must be the unescaped one again.
        APIAnswer a = c->put("/api/projects/" + name + "/files/" + APIClient::escapePath(f.path),
            f.bytes, "X-Pyx-Mode: 600\r\nX-Pyx-Mtime: 1000000000\r\n");
        ASSERT_EQ(201, a.status) << f.path << ": " << a.json.dump();
        EXPECT_EQ(f.path, a.json.value("path", ""));
    }
    APIAnswer burn = c->call("POST", "/api/projects/" + name + "/burn",
        json{{"medium", "CD-R"}, {"volumeId", "FROM_WEB"}, {"verify", true},
            {"notify", "me@example.org"}}
            .dump());
    // 202 says only that the job was accepted; whether the disc was written is known from the
    // job's record once it has ended.
    ASSERT_EQ(202, burn.status) << burn.json.dump();
    int job = burn.json.value("job", 0);
    ASSERT_GT(job, 0);
    // The address goes with the job as setNotify gives it.
    EXPECT_NE(std::string::npos,
        DaemonHarness::readFile(daemon_->path("jobs/" + std::to_string(job) + ".job"))
            .find("\nnotify me@example.org\n"));
    EXPECT_EQ(32u, burn.json.value("key", "").size());

    json end = waitForEnd(*c, job);
    EXPECT_EQ("done", end.value("state", "")) << end.dump();
    EXPECT_EQ("OK cdrecord success", end.value("final", ""));
    EXPECT_EQ(1, end.value("written", 0));
    EXPECT_FALSE(end["lines"].empty()) << end.dump();

    APIAnswer list = c->call("GET", "/api/jobs");
    ASSERT_EQ(200, list.status);
    // The daemon is new, so the browser's list must hold this one job and nothing else.
    ASSERT_EQ(1u, list.json["jobs"].size()) << list.json.dump();
    EXPECT_EQ(job, list.json["jobs"][0].value("job", 0));

    // With autoload on, the written disc has left the drive, so it is read as the first one taken
    // out.
    std::string disc = discImage(1);
    ASSERT_FALSE(disc.empty());
    std::string tree = shell("isoinfo -f -R -i '" + disc + "' | sort");
    for (const File& f : files) {
        // The slash before and the newline after make this match to the end of a listed line, so a
        // longer name with the same beginning does not pass.
        EXPECT_NE(std::string::npos, tree.find("/" + f.path + "\n")) << f.path << " in\n" << tree;
        // For empty.dat a failed extraction would look the same as success, so for that file the
        // listing above is the real proof.
        EXPECT_EQ(f.bytes, shell("isoinfo -R -i '" + disc + "' -x '/" + f.path + "'")) << f.path;
    }
    // The id comes from the burn options, "FROM_WEB", and not from the project's name with its
    // blank.
    EXPECT_NE(std::string::npos, shell("isoinfo -d -i '" + disc + "'").find("Volume id: FROM_WEB"));
}

// Each refusal with its status and message; nothing is asked of a writer.
TEST_F(API, ErrorsComeWithTheirStatusAndMessage)
{
    start(false);
    std::unique_ptr<APIClient> c = browser();
    std::string name = project(*c);
    std::string files = "/api/projects/" + name + "/files/";
    // This client never opens a session, so it sends neither cookie nor token.
    APIClient stranger(daemon_->port());
    // The calls are lambdas that run one by one in the loop below and capture the clients and
    // paths by reference. In "no JSON" the body travels in the headers argument: call sends no
    // length of its own for an empty body, and a Content-Length of 3 ends the body after "{x}",
    // before the line end that call appends. In "no length" the empty body likewise keeps
    // Content-Length out. 999 is not octal, and the long name makes a body of 70011 bytes, above
    // the limit of 65536. An empty error accepts any message.
    struct Case {
        const char* what;
        std::function<APIAnswer()> call;
        int status;
        std::string error;
    } cases[] = {
        {"no session", [&] { return stranger.call("GET", "/api/jobs"); }, 401, "Not logged in."},
        {"wrong password",
            [&] {
                return stranger.call(
                    "POST", "/api/login", json{{"user", "alice"}, {"password", "wrong"}}.dump());
            },
            401, ""},
        {"no CSRF token", [&] { return c->put(files + "a.txt", "a", "", false); }, 403,
            "bad CSRF token"},
        {"another site",
            [&] { return c->put(files + "a.txt", "a", "Origin: http://evil.example\r\n"); }, 403,
            "the request comes from another site"},
        {"dot-dot part", [&] { return c->put(files + "a/../b.txt", "a"); }, 400,
            "file name contains /../"},
        {"escaped dot-dot", [&] { return c->put(files + "%2e%2e/b.txt", "a"); }, 400,
            "file name contains /../"},
        {"absolute path", [&] { return c->put(files + "%2Fetc%2Fpasswd", "a"); }, 400,
            "the path may not be absolute"},
        {"control byte", [&] { return c->put(files + "a%0Ab.txt", "a"); }, 400,
            "the path may not contain control characters"},
        {"bad escape", [&] { return c->put(files + "a%zz", "a"); }, 400,
            "bad percent escape in the path"},
        {"no length",
            [&] { return c->call("PUT", files + "a.txt", "", "Transfer-Encoding: chunked\r\n"); },
            400, "a Content-Length is required"},
        {"bad mode", [&] { return c->put(files + "a.txt", "a", "X-Pyx-Mode: 999\r\n"); }, 400,
            "X-Pyx-Mode must be an octal mode"},
        {"no JSON",
            [&] {
                return c->call("POST", "/api/projects/" + name + "/burn", "",
                    "Content-Type: application/json\r\nContent-Length: 3\r\n\r\n{x}");
            },
            400, "the body is no JSON object"},
        {"unknown option",
            [&] {
                return c->call(
                    "POST", "/api/projects/" + name + "/burn", json{{"colour", "red"}}.dump());
            },
            400, "unknown option \"colour\""},
        {"option refused as its command refuses it",
            [&] {
                return c->call(
                    "POST", "/api/projects/" + name + "/burn", json{{"copies", 0}}.dump());
            },
            400, "missing or invalid argument"},
        {"address refused as setNotify refuses it",
            [&] {
                return c->call("POST", "/api/projects/" + name + "/burn",
                    json{{"notify", "-f@example.org"}}.dump());
            },
            400, "invalid address"},
        {"JSON too large",
            [&] {
                return c->call(
                    "POST", "/api/projects", json{{"name", std::string(70000, 'x')}}.dump());
            },
            413, "the body is larger than 65536 bytes"},
        {"no such project", [&] { return c->put("/api/projects/nothing/files/a.txt", "a"); }, 404,
            "no such project nothing"},
        {"no such job", [&] { return c->call("GET", "/api/jobs/999"); }, 404, "no such job 999"},
        {"no such call", [&] { return c->call("GET", "/api/nothing"); }, 404, "no such API call"},
    };
    for (const Case& k : cases) {
        APIAnswer a = k.call();
        EXPECT_EQ(k.status, a.status) << k.what << ": " << a.json.dump();
        // Refusals must be JSON as well, so that a script can read the message in the same way as
        // a normal answer.
        EXPECT_NE(std::string::npos, a.header.find("Content-Type: application/json")) << k.what;
        if (!k.error.empty())
            EXPECT_EQ(k.error, a.error()) << k.what;
        else
            EXPECT_FALSE(a.error().empty()) << k.what;
    }
    // Not one of the refused uploads reached the spool.
    for (const std::string& f : spoolFiles())
        EXPECT_TRUE(f != "a.txt" && f != "b.txt" && f != "passwd") << f;
}

TEST_F(API, ALoggedInUserHasNamedProjectsAndTheServerSaysWhenItCannotServe)
{
    // One place is enough for Alice alone, and makes the refusal of a second user certain as long
    // as she is logged in.
    start(false, {{"maxOpenConnections", "1"}});
    APIClient alice(daemon_->port());
    ASSERT_TRUE(alice.login("alice", "a-secret"));
    ASSERT_EQ(201, alice.call("POST", "/api/projects", json{{"name", "holiday"}}.dump()).status);
    ASSERT_EQ(201, alice.put("/api/projects/holiday/files/a.txt", "a").status);
    APIAnswer list = alice.call("GET", "/api/projects");
    ASSERT_EQ(200, list.status);
    // Compared as a whole array, so a project that is not hers would fail the test too.
    EXPECT_EQ(json::array({"holiday"}), list.json["projects"]);

    // Alice's protocol session holds the one place; another browser gets none.
    APIClient other(daemon_->port());
    // Opening a browser session still works with the place taken; the refusal comes when the
    // project is asked for.
    ASSERT_TRUE(other.anonymous());
    APIAnswer refused = other.call("POST", "/api/projects", json{{"name", "x"}}.dump());
    EXPECT_EQ(503, refused.status) << refused.json.dump();
    EXPECT_FALSE(refused.error().empty());

    APIAnswer out = alice.call("POST", "/api/logout");
    EXPECT_EQ(200, out.status);
    // The client has no valid session after the logout, so the list it could read before is now
    // refused.
    EXPECT_EQ(401, alice.call("GET", "/api/projects").status);
}

TEST_F(API, DeletingAProjectTakesItOutOfTheSpool)
{
    start(false);
    APIClient alice(daemon_->port());
    ASSERT_TRUE(alice.login("alice", "a-secret"));
    ASSERT_EQ(201, alice.call("POST", "/api/projects", json{{"name", "old"}}.dump()).status);
    ASSERT_EQ(201, alice.put("/api/projects/old/files/alice.txt", "a").status);
    std::unique_ptr<APIClient> anonymous = browser();
    std::string name = project(*anonymous);
    ASSERT_EQ(201, anonymous->put("/api/projects/" + name + "/files/anon.txt", "b").status);
    // Walks the spool again at each call, so it shows the state at that moment.
    auto inSpool = [&](const std::string& file) {
        std::vector<std::string> files = spoolFiles();
        return std::find(files.begin(), files.end(), file) != files.end();
    };
    // Both files must be seen here first, or their absence after the deletion would prove nothing.
    ASSERT_TRUE(inSpool("alice.txt") && inSpool("anon.txt"));

    // The project exists, but for another user the answer is the same 404 as for one that does
    // not.
    EXPECT_EQ(404, anonymous->call("DELETE", "/api/projects/old").status) << "not its own";
    APIAnswer a = alice.call("DELETE", "/api/projects/old");
    EXPECT_EQ(200, a.status) << a.json.dump();
    APIAnswer b = anonymous->call("DELETE", "/api/projects/" + name);
    EXPECT_EQ(200, b.status) << b.json.dump();
    EXPECT_FALSE(inSpool("alice.txt"));
    EXPECT_FALSE(inSpool("anon.txt"));
    EXPECT_EQ(json::array(), alice.call("GET", "/api/projects").json["projects"]);
    // A repeated deletion is told that the project is gone and does not pass as a success.
    APIAnswer again = alice.call("DELETE", "/api/projects/old");
    EXPECT_EQ(404, again.status);
    EXPECT_EQ("no project old in the spool", again.error());
}

TEST_F(API, BlankingRunsAsAJobOfTheBrowser)
{
    start(false);
    // With autoload off, nothing else would put a disc in, so the rewritable one goes in before
    // the job is asked for.
    ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"insert", "0", "CD-RW"}, "").status);
    std::unique_ptr<APIClient> c = browser();
    // A refused value must give 400 and make no job; the accepted one below is answered with 202
    // and a job number.
    APIAnswer wrong = c->call("POST", "/api/blank", json{{"how", "slow"}}.dump());
    EXPECT_EQ(400, wrong.status);
    EXPECT_EQ("the field \"how\" must be fast or all", wrong.error());
    APIAnswer blank = c->call("POST", "/api/blank", json{{"how", "fast"}}.dump());
    ASSERT_EQ(202, blank.status) << blank.json.dump();
    json end = waitForEnd(*c, blank.json.value("job", 0));
    EXPECT_EQ("done", end.value("state", "")) << end.dump();
    EXPECT_EQ("blank", end.value("kind", ""));
    EXPECT_EQ("OK cdrecord success", end.value("final", ""));
    // blank=fast is cdrecord's own option, so finding it in the daemon's output shows that the
    // field "how" reached the command.
    EXPECT_NE(std::string::npos, daemon_->output().find("\"blank=fast\""));
}

// A disc copy from the reader: the user puts the master back in when the job's lines
// ask for it (the blank waits in the writer, which the reservation does not open); the
// copy is the master.
TEST_F(API, CopyingADiscRunsAsAJobOfTheBrowser)
{
    // This test sets its own options instead of calling start, as it needs a second drive and
    // copying switched on. The order of the drives gives their numbers: 0 is the reader, 1 the
    // writer.
    DaemonHarness::Options o;
    o.drives = {"reader", "cd-writer"};
    o.autoloadMedium = "";
    o.items = {{"copySupport", "on"}, {"waitForCD", "1"}, {"ejectOnReservation", "off"}};
    o.env["PYXSIM_SPEEDUP"] = "0";
    daemon_.reset(new DaemonHarness(o));
    ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    std::string master = daemon_->path("master.iso");
    // Random content makes this image unlike any other, so the equality at the end can only come
    // from a real copy.
    ASSERT_EQ(0,
        std::system(("mkdir -p '" + daemon_->path("m") + "' && head -c 200000 /dev/urandom > '" +
            daemon_->path("m") + "/a.bin' && mkisofs -quiet -R '" + daemon_->path("m") + "' > '" +
            master + "'")
                        .c_str()));
    ASSERT_EQ(
        0, daemon_->runProgram("Pyxsim", {"insert", "0", "CD-ROM", "--image", master}, "").status);
    ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"insert", "1", "CD-R"}, "").status);
    std::unique_ptr<APIClient> c = browser();
    APIAnswer copy = c->call("POST", "/api/copy");
    ASSERT_EQ(202, copy.status) << copy.json.dump();
    std::string path = "/api/jobs/" + std::to_string(copy.json.value("job", 0));
    // An answer brings back the job's earlier lines too, so the request for the master is seen
    // again at later polls. The flag makes sure that the disc is loaded just once.
    bool loaded = false;
    json last;
    ASSERT_TRUE(pollUntil(
        [&] {
            last = c->call("GET", path).json;
            for (const json& line : last["lines"])
                if (!loaded &&
                    line.get<std::string>().find("Please insert the master CD") !=
                        std::string::npos) {
                    daemon_->runProgram("Pyxsim", {"load", "0"}, "");
                    loaded = true;
                }
            // A record without the field counts as not ended, and the polling goes on until 60
            // seconds are over.
            return last.value("ended", false);
        },
        60000))
        << last.dump();
    EXPECT_EQ("done", last.value("state", "")) << last.dump();
    EXPECT_EQ("copy", last.value("kind", ""));
    std::string disc = daemon_->path("copy.iso");
    // Read from drive 1 itself, without --out, since no autoloader has taken the disc away.
    ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"image", "1", disc}, "").status);
    // cmp gives 0 only when length and content are both equal, so bytes added at the end would
    // fail as well.
    EXPECT_EQ(0, std::system(("cmp -s '" + disc + "' '" + master + "'").c_str()));
}

TEST_F(API, AnonymousUseOffRefusesABrowserSession)
{
    start(false, {{"anonymousUse", "off"}});
    // Made directly, because browser() expects that a session comes.
    APIClient c(daemon_->port());
    APIAnswer a = c.call("POST", "/api/session");
    EXPECT_EQ(401, a.status);
    EXPECT_EQ("Anonymous use is not permitted.", a.error());
    // A refusal must not leave a session cookie behind.
    EXPECT_TRUE(c.cookie().empty());
}

// A job waits for a medium; another anonymous browser can neither see nor cancel it,
// its own can, and the writer is free after.
TEST_F(API, AnotherBrowserCannotSeeOrCancelTheJob)
{
    // With no autoloader the job stays waiting for a disc, so it is still alive during all the
    // checks that follow.
    start(false);
    std::unique_ptr<APIClient> owner = browser();
    std::string name = project(*owner);
    ASSERT_EQ(201, owner->put("/api/projects/" + name + "/files/a.txt", "a").status);
    APIAnswer burn =
        owner->call("POST", "/api/projects/" + name + "/burn", json{{"medium", "CD-R"}}.dump());
    ASSERT_EQ(202, burn.status) << burn.json.dump();
    int job = burn.json.value("job", 0);
    std::string path = "/api/jobs/" + std::to_string(job);
    // The burn is answered before the job has reached the writer, so its state is polled for up to
    // 30 seconds.
    ASSERT_TRUE(pollUntil(
        [&] { return owner->call("GET", path).json.value("state", "") == "waiting"; }, 30000));

    std::unique_ptr<APIClient> other = browser();
    std::string notYours = "job " + std::to_string(job) + " is not yours";
    // Unlike an unknown number, which gives 404, another's job gives 403 with its number in the
    // message.
    APIAnswer seen = other->call("GET", path);
    EXPECT_EQ(403, seen.status);
    EXPECT_EQ(notYours, seen.error());
    APIAnswer cancel = other->call("POST", path + "/cancel");
    EXPECT_EQ(403, cancel.status);
    EXPECT_EQ(notYours, cancel.error());
    // The list leaves the job out without an error, as this browser has none of its own.
    EXPECT_TRUE(other->call("GET", "/api/jobs").json["jobs"].empty());
    // The stolen cookie without its CSRF token cancels nothing either.
    APIClient thief(daemon_->port());
    // Only the cookie is copied. The client's token stays empty, so headLines sends no X-Pyx-CSRF
    // line.
    thief.setCookie(owner->cookie());
    EXPECT_EQ(403, thief.call("POST", path + "/cancel").status);
    // Asked before the owner cancels: the two refused attempts must not have changed the job.
    EXPECT_EQ("waiting", owner->call("GET", path).json.value("state", ""));

    APIAnswer mine = owner->call("POST", path + "/cancel");
    EXPECT_EQ(200, mine.status) << mine.json.dump();
    EXPECT_EQ("cancelled", mine.json.value("state", ""));
    // The writer may be released a little after the cancel is answered, hence the polling; an
    // empty text means that none is busy.
    EXPECT_TRUE(pollUntil([&] { return busyWriters(daemon_->port()).empty(); }, 30000))
        << busyWriters(daemon_->port());
    // A job that has ended is still known to its owner, so the answer is 409, a conflict with its
    // state, and not 404.
    APIAnswer again = owner->call("POST", path + "/cancel");
    EXPECT_EQ(409, again.status);
    EXPECT_EQ("job " + std::to_string(job) + " has ended", again.error());
}

// The burn page comes from http/ in the reader's language with a policy that lets no
// inline script run; the pages lead to it, and the status page's job table leads a
// browser to the pages of its own jobs only.
TEST_F(API, TheBurnPageAndTheLinksToIt)
{
    start(false, {}, true);
    WebAnswer en = webGet(daemon_->port(), "/burn/");
    ASSERT_EQ(200, en.status);
    EXPECT_NE(std::string::npos,
        en.header.find("Content-Security-Policy: default-src 'none'; "
                       "script-src 'self';"))
        << en.header;
    EXPECT_NE(std::string::npos, en.body.find("<h1>Write a disc</h1>"));
    EXPECT_NE(std::string::npos, en.body.find("<script src=\"/burn/burn.js\" defer></script>"));
    // Every script of the page is a file of its own, and no element carries a handler.
    for (size_t at = en.body.find("<script"); at != std::string::npos;
         at = en.body.find("<script", at + 1))
        EXPECT_EQ(0u, en.body.compare(at, 13, "<script src=\"")) << en.body.substr(at, 60);
    EXPECT_EQ(std::string::npos, en.body.find(" onclick=")) << "an inline handler";
    // The same address is asked for again; only the language header differs, so the German heading
    // must come from it.
    WebAnswer de = webGet(daemon_->port(), "/burn/", "Accept-Language: de\r\n");
    EXPECT_NE(std::string::npos, de.body.find("<h1>CD oder DVD brennen</h1>"));
    WebAnswer script = webGet(daemon_->port(), "/burn/burn.js");
    EXPECT_EQ(200, script.status);
    EXPECT_NE(std::string::npos, script.header.find("Content-Type: text/javascript"));
    EXPECT_NE(std::string::npos, webGet(daemon_->port(), "/burn/burn.css").header.find("text/css"));
    EXPECT_NE(std::string::npos, webGet(daemon_->port(), "/").body.find("href=\"/burn/\""));

    // With autoload off the job waits for a disc, so it is still running when both status pages
    // are fetched.
    std::unique_ptr<APIClient> owner = browser();
    std::string name = project(*owner);
    ASSERT_EQ(201, owner->put("/api/projects/" + name + "/files/a.txt", "a").status);
    APIAnswer burn =
        owner->call("POST", "/api/projects/" + name + "/burn", json{{"medium", "CD-R"}}.dump());
    ASSERT_EQ(202, burn.status);
    // For job 7 this is <a href="/burn/#job-7">. The quote after the number keeps job 7 from
    // matching job 70.
    std::string link = "<a href=\"/burn/#job-" + std::to_string(burn.json.value("job", 0)) + "\">";
    WebAnswer mine =
        webGet(daemon_->port(), "/status.html", "Cookie: PyxSession=" + owner->cookie() + "\r\n");
    EXPECT_NE(std::string::npos, mine.body.find(link));
    std::unique_ptr<APIClient> other = browser();
    WebAnswer theirs =
        webGet(daemon_->port(), "/status.html", "Cookie: PyxSession=" + other->cookie() + "\r\n");
    // The same page at nearly the same time, with just the cookie changed, so the missing link is
    // due to the browser that asks.
    EXPECT_EQ(std::string::npos, theirs.body.find(link));
    // An ended job would answer 409, so the 200 also shows that the job was still alive when the
    // other browser's page left its link out.
    EXPECT_EQ(200,
        owner->call("POST", "/api/jobs/" + std::to_string(burn.json.value("job", 0)) + "/cancel")
            .status);
}

} // namespace
