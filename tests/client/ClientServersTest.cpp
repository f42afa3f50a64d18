// One client in front of several servers: daemons in simulation on loopback ports (one
// with its writer busy, one free, one stopped) and scripted servers whose status is
// junk, cut, huge or late. The burn goes to the free server or the shortest queue and
// says why, passes by what cannot take it with the reason, gives way to the next
// server when the chosen one refuses the login, status shows every server's writers,
// and jobs, follow and cancel reach the server a job runs on.
#include "ClientRun.h"
#include "DaemonHarness.h"
#include "FakeServer.h"
#include "support/PortReservation.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace {

using S = FakeServer;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string address(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// A status page as the daemon's web side sends it, then what follows.
S::Script statusPage(const std::string& body, const std::vector<S::Step>& after = {})
{
    // The answer carries no Content-Length, so by HTTP/1.0 the body ends where the connection
    // does.
    S::Script s = {S::expect("GET /status.json HTTP/1.0"), S::expect("Host:"), S::expect("Accept:"),
        S::expect(""),
        S::sendRaw("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + body)};
    // These steps run after the body was sent and before the conversation ends, so an await step
    // here keeps the client waiting for the rest of the page.
    s.insert(s.end(), after.begin(), after.end());
    return s;
}

// Runs real daemons and real clients side by side. Clients started through client() are waited for
// and kept in run; those that must stay alive while others run are owned by the test itself, which
// ends them with a signal or lets their job finish.
class ClientServers : public ::testing::Test {
protected:
    // A daemon with a reader and writers CD writers; autoload feeds them blanks.
    DaemonHarness& start(int writers, bool autoload, const std::vector<std::string>& users = {})
    {
        DaemonHarness::Options o;
        o.drives = {"reader"};
        // The reader stands first and gets number 1, so the first writer is number 2 in the
        // client's texts ("writer 2 is free") and entry 1 of the JSON writers array.
        for (int i = 0; i < writers; i++)
            o.drives.push_back("cd-writer");
        // Without autoload a burn stops at its reservation until a test inserts a disc, and that
        // is how holdWriter keeps a writer busy.
        o.autoloadMedium = autoload ? "CD-R" : "";
        o.env["PYXSIM_SPEEDUP"] = "0";
        // The accounts share the password that env hands to the clients, so a client needs just
        // --user to log in.
        for (const std::string& user : users)
            o.accounts.push_back({user, "secret"});
        // The vector holds pointers, so the reference returned here stays valid when a later
        // start() makes the vector grow.
        daemons.push_back(std::make_unique<DaemonHarness>(o));
        // ASSERT_TRUE returns without a value and cannot be used in a function that returns one,
        // so a daemon that fails to start is recorded here and the test goes on.
        EXPECT_TRUE(daemons.back()->start()) << daemons.back()->errorOutput();
        return *daemons.back();
    }
    // A port where nothing listens: a server that is stopped.
    int stoppedPort()
    {
        // The reservation is a member, not a local, so that it lives until the test has ended. The
        // fixture has one, hence one stopped server per test.
        EXPECT_TRUE(stopped.reserve());
        return stopped.port();
    }
    // A burn on daemon that waits for a medium there (its writer is then busy).
    std::unique_ptr<ClientRun> holdWriter(
        DaemonHarness& daemon, const std::string& name, const std::string& user = "")
    {
        std::vector<std::string> args = {"--server", address(daemon.port()), "burn", folder(name)};
        // Inserted at the front, so the account stands before --server and the command: --user
        // alice --server ... burn FOLDER.
        if (!user.empty())
            args.insert(args.begin(), {"--user", user});
        std::unique_ptr<ClientRun> run = std::make_unique<ClientRun>(args, env);
        // Returning before this line came would be a race: the next client might still find the
        // writer free. The local run hides the member of that name, so the result of the last
        // client() stays untouched.
        EXPECT_TRUE(run->waitForOutput("reserved: insert a blank CD-R\n"))
            << run->out() << run->err();
        return run;
    }
    // A burn on daemon queued behind another.
    std::unique_ptr<ClientRun> queueOn(DaemonHarness& daemon, const std::string& name)
    {
        std::unique_ptr<ClientRun> run = std::make_unique<ClientRun>(
            std::vector<std::string>{"--server", address(daemon.port()), "burn", folder(name)},
            env);
        // "job ahead" is the singular form, so this waits for a place behind exactly one other
        // job; with two in front the client says "jobs ahead" and the wait would not match.
        EXPECT_TRUE(run->waitForOutput("job ahead\n")) << run->out() << run->err();
        return run;
    }
    // Makes a folder with one file named after it, so "mine" holds mine.txt. The result of mkdir
    // is ignored: a second call with the same name uses the folder again.
    std::string folder(const std::string& name)
    {
        ::mkdir(local.path(name).c_str(), 0755);
        // The folder's content lands at the root of the disc, which is why disc() is expected to
        // list /mine.txt and not /mine/mine.txt.
        local.write(name + "/" + name + ".txt", name + "\n");
        return local.path(name);
    }
    int client(const std::vector<std::string>& args)
    {
        // Replaces the previous client together with its output, so a test that still needs the
        // old text has to copy it first, as the status test does with table.
        run = std::make_unique<ClientRun>(args, env);
        return run->wait(120000);
    }
    // The files of the disc that daemon's writer took out k-th (index 1: the first writer).
    std::string disc(DaemonHarness& daemon, int k = 1)
    {
        // Has the simulation write the k-th disc to an image file and lists that file's Rock Ridge
        // names, sorted, one path per line. When there is no such disc the program fails and the
        // result is "no disc", which a test can compare as well. Tests that call this skip
        // themselves first when isoinfo is missing.
        std::string file = daemon.path("disc" + std::to_string(k) + ".iso");
        if (daemon.runProgram("Pyxsim", {"image", "1", file, "--out", std::to_string(k)}, "")
                .status != 0)
            return "no disc";
        return shellOutput("isoinfo -f -R -i '" + file + "' | sort");
    }

    // Members are destroyed in reverse order of declaration: run goes before the daemons it talks
    // to, and this directory, which holds the folders being burned, goes last.
    TempDir local{"pyxclient-servers"};
    std::vector<std::unique_ptr<DaemonHarness>> daemons;
    PortReservation stopped;
    std::unique_ptr<ClientRun> run;
    std::map<std::string, std::string> env{{"PYXSERVER_PASSWORD", "secret"}};
};

TEST_F(ClientServers, BurnGoesToTheFreeServerAndPassesTheStoppedOne)
{
    if (system("command -v isoinfo > /dev/null") != 0)
        GTEST_SKIP() << "needs isoinfo (genisoimage)";
    DaemonHarness& busy = start(1, false);
    DaemonHarness& free = start(1, true);
    // The free server is put last in the list, so the burn has to get past both a busy and a
    // stopped one to reach it.
    int down = stoppedPort();
    // Must come before the burn below: it takes the only writer of the first server, which would
    // otherwise be free and first in the list.
    std::unique_ptr<ClientRun> holder = holdWriter(busy, "held");
    std::string list = address(busy.port()) + "," + address(down) + "," + address(free.port());

    ASSERT_EQ(0, client({"--server", list, "burn", folder("mine")})) << run->out() << run->err();
    EXPECT_TRUE(contains(run->out(), "chose " + address(free.port()) + ": writer 2 is free\n"))
        << run->out();
    // The system's own words after the port are not compared here; the test in which no server is
    // left checks the whole line.
    EXPECT_TRUE(contains(run->err(),
        "Pyxclient: warning: left out " + address(down) +
            ": did not answer: cannot connect to 127.0.0.1:" + std::to_string(down)))
        << run->err();
    EXPECT_EQ("/mine.txt\n", disc(free));

    // status: every writer with its server, and the stopped one's reason.
    EXPECT_EQ(1, client({"--server", list, "status"}));
    // The table is complete although the exit status is 1: one server of three that does not
    // answer is enough for that status.
    std::string table = run->out();
    EXPECT_EQ(0u, table.find("server           no.  role    type")) << table;
    EXPECT_TRUE(contains(table,
        address(busy.port()) +
            "    2  writer  PYXSIM CD-RW 52x SIM 1.00   "
            "reserved"))
        << table;
    EXPECT_TRUE(contains(table,
        address(free.port()) +
            "    2  writer  PYXSIM CD-RW 52x SIM 1.00   "
            "free"))
        << table;
    EXPECT_TRUE(contains(table, address(down) + ": did not answer: cannot connect")) << table;
    // The one disc is the burn made above, so this count also shows that the status was read after
    // it.
    EXPECT_TRUE(contains(table, address(free.port()) + ": written: 1 disc")) << table;

    EXPECT_EQ(1, client({"--server", list, "status", "--json"}));
    // With false as its last argument parse does not throw on bad input but returns a discarded
    // value, which then fails the is_array check with the output shown.
    nlohmann::json servers = nlohmann::json::parse(run->out(), nullptr, false);
    ASSERT_TRUE(servers.is_array()) << run->out();
    ASSERT_EQ(3u, servers.size());
    // The array keeps the order of the --server list. The stopped server keeps its place in the
    // middle, with an "error" member instead of "status".
    EXPECT_EQ(address(busy.port()), servers[0]["address"]);
    EXPECT_EQ("reserved", servers[0]["status"]["writers"][1]["state"]);
    EXPECT_TRUE(contains(servers[1].value("error", ""), "cannot connect")) << servers[1].dump();
    EXPECT_FALSE(servers[1].contains("status"));
    EXPECT_EQ(1, servers[2]["status"]["statistics"]["sessionsSinceStart"]);

    // The held burn never gets a disc, so it has to be ended by hand. Its exit status 130 is 128
    // plus 2, the number of SIGINT.
    holder->signal(SIGINT);
    EXPECT_EQ(130, holder->wait());
}

TEST_F(ClientServers, AllBusyTheJobGoesToTheShortestQueueAndWaitsThere)
{
    // The server with the longer queue comes first in the list, so a client that merely took the
    // first one would fail the test.
    DaemonHarness& longer = start(1, false);
    DaemonHarness& shorter = start(1, false);
    std::unique_ptr<ClientRun> first = holdWriter(longer, "first");
    // Now longer has two jobs for its writer, one holding it and one queued, and shorter will have
    // one, hence "1 job for 1 writer" below.
    std::unique_ptr<ClientRun> second = queueOn(longer, "second");
    std::unique_ptr<ClientRun> third = holdWriter(shorter, "third");

    // Started directly and not through client(), which waits for the end: no disc is ever inserted
    // here, so this burn would not finish by itself.
    ClientRun burn({"--server", address(longer.port()) + "," + address(shorter.port()), "burn",
                       folder("mine")},
        env);
    ASSERT_TRUE(burn.waitForOutput("waiting: 1 job ahead\n")) << burn.out() << burn.err();
    EXPECT_TRUE(contains(burn.out(),
        "chose " + address(shorter.port()) + ": the shortest queue: 1 job for 1 writer\n"))
        << burn.out();
    burn.signal(SIGINT);
    EXPECT_EQ(130, burn.wait());
    EXPECT_EQ("Pyxclient: cancelled while queued\n", burn.err());
    // Once the first job is cancelled the second may move up to the writer. With no disc there it
    // can still be interrupted, so each of them ends with 130 whichever state the signal finds it
    // in.
    for (ClientRun* r : {first.get(), second.get(), third.get()}) {
        r->signal(SIGINT);
        EXPECT_EQ(130, r->wait());
    }
}

TEST_F(ClientServers, AServerThatRefusesTheLoginGivesWayToTheNext)
{
    if (system("command -v isoinfo > /dev/null") != 0)
        GTEST_SKIP() << "needs isoinfo (genisoimage)";
    DaemonHarness& strange = start(1, true); // free and first, but alice has no account
    DaemonHarness& home = start(1, true, {"alice"});
    // The body breaks off inside the writers array, so it cannot be parsed. This server drops out
    // at the status stage, before a choice is made.
    FakeServer junk({statusPage("{\"writers\": [ {\"number\": 1, ")});
    ASSERT_EQ(0,
        client({"--user", "alice", "--server",
            address(junk.port()) + "," + address(strange.port()) + "," + address(home.port()),
            "burn", folder("mine")}))
        << run->out() << run->err();
    EXPECT_TRUE(contains(run->err(),
        "Pyxclient: warning: left out " + address(junk.port()) +
            ": did not answer: the server's status is not a JSON "
            "object\n"))
        << run->err();
    EXPECT_TRUE(contains(run->out(), "chose " + address(strange.port()) + ": writer 2 is free\n"))
        << run->out();
    // The second choice is reported as "instead" together with the reason the first one failed.
    // The server's own words after "login refused: " are left open.
    EXPECT_TRUE(contains(run->out(), "chose " + address(home.port()) + " instead: login refused: "))
        << run->out();
    // Being chosen must leave no trace on the server that refused the login: nothing was burned
    // there.
    EXPECT_EQ("no disc", disc(strange));
    EXPECT_EQ("/mine.txt\n", disc(home));
}

TEST_F(ClientServers, AServerThatGoesAwayAfterTheChoiceGivesWayToTheNext)
{
    if (system("command -v isoinfo > /dev/null") != 0)
        GTEST_SKIP() << "needs isoinfo (genisoimage)";
    // Free by its status, gone when the job comes: the connection ends at once.
    const char* free = R"({"writers":[{"number":1,"role":"writer","media":"CD-R, CD-RW",
        "state":"free","percent":0}],"queues":[{"writer":1,"length":0}],
        "configurationError":null})";
    // Scripts are played in the order of the connections: the first one fetches the status page,
    // the second brings the job and is closed without a word.
    FakeServer vanishing({statusPage(free), {S::close()}});
    DaemonHarness& home = start(1, true);
    ASSERT_EQ(0,
        client({"--json", "--server", address(vanishing.port()) + "," + address(home.port()),
            "burn", folder("mine")}))
        << run->out() << run->err();
    std::vector<std::string> servers;
    std::istringstream lines(run->out());
    std::string line;
    while (std::getline(lines, line)) {
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        // Each choice of a server is a "step" event of kind "server"; the other events of the burn
        // are passed over.
        if (event.value("event", "") == "step" && event.value("kind", "") == "server")
            servers.push_back(event.value("text", ""));
    }
    ASSERT_EQ(2u, servers.size()) << run->out();
    // The number is 1 here because the scripted page gives its writer that number; a real daemon
    // of this fixture has the reader there.
    EXPECT_EQ("chose " + address(vanishing.port()) + ": writer 1 is free", servers[0]);
    // Compared by its beginning: how the lost connection is worded after "instead: " is left open.
    EXPECT_EQ(0u, servers[1].find("chose " + address(home.port()) + " instead: ")) << servers[1];
    EXPECT_EQ("/mine.txt\n", disc(home));
}

TEST_F(ClientServers, CommandsOfOneServerAskForOne)
{
    // Exit status 2 is that of a wrong command line. The exact text shows that the client
    // complains about the arguments and not about the two ports, where it could not have
    // connected.
    for (const char* command : {"projects", "list", "passwd"}) {
        EXPECT_EQ(2, client({"--server", "127.0.0.1:1,127.0.0.1:2", command})) << command;
        EXPECT_EQ(std::string("Pyxclient: ") + command +
                " works on one server: give it with --server HOST[:PORT]\n",
            run->err());
    }
}

TEST_F(ClientServers, NoServerLeftExitsThreeWithEveryReason)
{
    // Huge (more than a mebibyte), cut, late (the client waits two seconds) and not JSON.
    FakeServer huge({statusPage("{\"writers\":[], \"x\": \"" + std::string(1100000, 'x') + "\"}")});
    // Sends the header with nothing behind it and then holds the body back. The client's two
    // seconds run out well before the ten that an await step may last.
    FakeServer late({statusPage("", {S::await("late"), S::sendRaw("{\"writers\":[]}")})});
    FakeServer junk({statusPage("<html>not JSON</html>")});
    int down = stoppedPort();
    // The late server is named twice but is expected once in the messages: a repeated address is
    // asked and reported a single time. Its one script would not serve a second connection either.
    std::string list = address(huge.port()) + "," + address(late.port()) + "," +
        address(junk.port()) + "," + address(down) + "," + address(late.port());
    EXPECT_EQ(3, client({"--server", list, "burn", folder("mine")}));
    // Released after the client has ended, so the body cannot arrive in time by chance.
    late.release("late");
    // One warning per server in the order of the list, though the late one takes longest to fail,
    // then a last line that joins the same reasons with "; ".
    EXPECT_EQ("Pyxclient: warning: left out " + address(huge.port()) +
            ": did not answer: the server's status is larger than 1024 KB\n"
            "Pyxclient: warning: left out " +
            address(late.port()) +
            ": did not answer: the server sent no status within 2 seconds\n"
            "Pyxclient: warning: left out " +
            address(junk.port()) +
            ": did not answer: the server's status is not a JSON object\n"
            "Pyxclient: warning: left out " +
            address(down) + ": did not answer: cannot connect to " + address(down) +
            ": Connection refused\n"
            "Pyxclient: no server can take the job: " +
            address(huge.port()) +
            ": did not answer: the server's status is larger than 1024 KB; " +
            address(late.port()) +
            ": did not answer: the server sent no status within 2 seconds; " +
            address(junk.port()) + ": did not answer: the server's status is not a JSON object; " +
            address(down) + ": did not answer: cannot connect to " + address(down) +
            ": Connection refused\n",
        run->err());
    // No server was chosen, so there is no "chose" line either.
    EXPECT_EQ("", run->out());
}

TEST_F(ClientServers, JobsFollowAndCancelReachTheServerOfTheJob)
{
    // The jobs of an account, seen from any of its connections.
    DaemonHarness& a = start(1, false, {"alice"});
    DaemonHarness& b = start(1, false, {"alice"});
    std::unique_ptr<ClientRun> onA = holdWriter(a, "ona", "alice");
    std::unique_ptr<ClientRun> onB = holdWriter(b, "onb", "alice");
    std::string list = address(a.port()) + "," + address(b.port());
    // Hides the fixture's client() within this test and puts the account in front of the
    // arguments, so every call below sees the jobs of alice.
    auto client = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--user", "alice"});
        return this->client(args);
    };

    ASSERT_EQ(0, client({"--server", list, "jobs"})) << run->err();
    // Both jobs are number 1, as each daemon counts its own. A bare number is therefore ambiguous,
    // which the cancel below has to refuse.
    EXPECT_TRUE(contains(run->out(), address(a.port()) + "#1  waiting     burn")) << run->out();
    EXPECT_TRUE(contains(run->out(), address(b.port()) + "#1  waiting     burn")) << run->out();

    EXPECT_EQ(2, client({"--server", list, "cancel", "1"}));
    EXPECT_EQ("Pyxclient: several servers are given: name the job as SERVER#1 (as jobs shows)\n",
        run->err());

    // The job on b is followed to its end from here, the one on a cancelled.
    ClientRun follow(
        {"--user", "alice", "--server", list, "follow", address(b.port()) + "#1"}, env);
    // Cancels from a separate connection while onA still waits for its medium. That client
    // receives no signal, yet it ends with 130 as if it had been interrupted.
    ASSERT_EQ(0, client({"--server", list, "cancel", address(a.port()) + "#1"})) << run->err();
    EXPECT_EQ(130, onA->wait());
    EXPECT_EQ("Pyxclient: cancelled by another client while waiting for a medium; nothing was "
              "written\n",
        onA->err());
    ASSERT_EQ(0, client({"--server", list, "jobs", "--json"})) << run->err();
    std::istringstream lines(run->out());
    std::string line;
    // Keyed by the job's full name, so the order of the lines does not matter. A field that is
    // missing becomes "?" and shows up as a difference.
    std::map<std::string, std::string> states;
    while (std::getline(lines, line)) {
        nlohmann::json job = nlohmann::json::parse(line, nullptr, false);
        states[job.value("name", "?")] = job.value("state", "?");
    }
    EXPECT_EQ((std::map<std::string, std::string>{
                  {address(a.port()) + "#1", "cancelled"}, {address(b.port()) + "#1", "waiting"}}),
        states)
        << run->out();

    // Index 1 is the simulation's count from 0, the drive the daemon calls number 2. No disc is
    // loaded by itself in this test, so the job on b starts to burn here.
    ASSERT_EQ(0, b.runProgram("Pyxsim", {"insert", "1", "CD-R"}, "").status);
    EXPECT_EQ(0, follow.wait()) << follow.out() << follow.err();
    EXPECT_TRUE(contains(follow.out(), "done: job " + address(b.port()) + "#1 ended"))
        << follow.out();
    // Following is only watching: the client that started the job still sees it through to its own
    // end.
    EXPECT_EQ(0, onB->wait()) << onB->err();
}

} // namespace
