// Pyxclient against a scripted server: a whole job followed to its end in plain lines
// and in JSON, the failures a client meets (refused login, a full server, a server that
// is not there or goes away in the middle of an upload or a job, a failed job, lines it
// does not know), Ctrl-C, the answers given in advance, the status page, and the texts
// of a hostile server kept off the terminal.
#include "ClientRun.h"
#include "FakeServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef FakeServer::Script Script;
using S = FakeServer;

// A tree with one small file of 5 bytes.
class Tree {
public:
    // Sets the mode explicitly because the umask could change it, and storedFile() expects the
    // size and mode in the command: "putFile a.txt 5 644 ".
    Tree()
    {
        ::mkdir(dir_.path("photos").c_str(), 0755);
        dir_.write("photos/a.txt", "hello");
        chmod(dir_.path("photos/a.txt").c_str(), 0644);
    }
    std::string path() const { return dir_.path("photos"); }
    // The tests add "big" with 3 MiB, which the client sends in pieces (putFileStart,
    // putFileContinue, putFileEnd) and not with a single putFile. By name it comes after a.txt,
    // the order in which the scripts expect the files.
    void add(const std::string& name, size_t size) const
    {
        dir_.write("photos/" + name, std::string(size, 'y'));
    }

private:
    TempDir dir_{"pyxclient-tree"};
};

void append(Script& to, const Script& steps)
{
    to.insert(to.end(), steps.begin(), steps.end());
}

// One command and its reply. The line is compared by its beginning, so whatever the client adds
// after prefix is not checked.
Script ok(const std::string& prefix, const std::string& reply = "OK ")
{
    return {S::expect(prefix), S::send(reply)};
}

// Greeting, level, anonymous naming and the project, up to the upload.
Script opening(const std::string& project = "photos")
{
    // The order is fixed: a client that sent these commands in another order would fail the
    // conversation at the first line that differs. The project takes the name of the burned
    // folder, photos.
    Script s = S::greeting();
    append(s, ok("setProtocol 5"));
    append(s, ok("system Pyxclient"));
    append(s, ok("user noID "));
    append(s, ok("newSession " + project));
    return s;
}

// Each command answered with a plain "OK".
Script okAll(const std::vector<std::string>& prefixes)
{
    Script s;
    for (const std::string& prefix : prefixes)
        append(s, ok(prefix));
    return s;
}

// The upload of the tree's one file.
Script storedFile()
{
    // The name is relative to the burned folder. The five bytes follow the command at once,
    // without a reply in between, and one reply covers both.
    return {S::expect("putFile a.txt 5 644 "), S::expectBytes(5), S::send("OK file stored")};
}

// The upload of the tree's one file and the options of a plain burn.
Script uploadAndOptions(bool verify)
{
    // The options are expected in exactly this order, setVerify between the copies and the volume
    // name.
    Script s = storedFile();
    append(s, ok("setCopies 1"));
    if (verify)
        append(s, ok("setVerify"));
    append(s, okAll({"setVolumeID photos", "setJoliet", "setRockRidge", "setCloseCD"}));
    // Left without a reply on purpose: the lines a test appends next are the server's side of the
    // job, up to its final OK or ERR.
    s.push_back(S::expect("burnSession"));
    return s;
}

// What a server sends for a job with verification, from the queue to the end.
const char* const jobLines[] = {
    "HINT rank 2",
    "199 W0 1 PYXSIM CD-RW 52x writing 40%",
    "HINT rank 1",
    "INFO Please insert a blank CD-R into writer 1 (PYXSIM CD-RW 52x)",
    "HINT writer reserved",
    "HINT CD detected",
    "HINT making image",
    "HINT percentDone 50.000000",
    "HINT image ready",
    "HINT cdrecord started",
    "CDRECORD Track 01:    1 of   10 MB written",
    "HINT Track 01: 1 of 10",
    "NEWWORD the client has never seen this",
    "777 a numbered line of a later server",
    "CDRECORD Track 01:    6 of   10 MB written",
    "HINT Track 01: 6 of 10",
    "HINT fixating",
    "HINT percentDone 100",
    "HINT CD was closed",
    "HINT verifying",
    "HINT percentDone 100",
    "OK cdrecord success",
};

// The whole conversation of a successful burn with verification. The "quit" at its end checks that
// the client takes its leave after the OK and does not just drop the connection.
Script wholeJob()
{
    Script s = opening();
    append(s, uploadAndOptions(true));
    for (const char* line : jobLines)
        s.push_back(S::send(line));
    s.push_back(S::expect("quit"));
    return s;
}

std::vector<std::string> burnArgs(
    const FakeServer& server, const Tree& tree, std::vector<std::string> more = {})
{
    // The options in more go behind the folder, so these tests also show that the client accepts
    // options after its operands.
    std::vector<std::string> args = {
        "--server", "127.0.0.1:" + std::to_string(server.port()), "burn", tree.path()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(FakeServer, BurnFollowsTheJobInPlainLines)
{
    Tree tree;
    FakeServer server({wholeJob()});
    ClientRun run(burnArgs(server, tree, {"--verify"}));
    ASSERT_EQ(0, run.wait()) << run.err();
    std::string out = run.out();
    // Follows from jobLines: "HINT rank 2" becomes "2 jobs ahead", rank 1 becomes "1 job ahead",
    // and the INFO text is printed as it came. Lines such as "HINT image ready" give no step of
    // their own.
    const char* const steps[] = {"uploading 1 file, 5 bytes\n", "waiting: 2 jobs ahead\n",
        "waiting: 1 job ahead\n", "Please insert a blank CD-R into writer 1 (PYXSIM CD-RW 52x)\n",
        "writer reserved: insert a blank CD-R\n", "medium detected\n", "creating image\n",
        "writing\n", "fixating\n", "verifying\n", "done: 1 copy written and verified in "};
    size_t at = 0;
    for (const char* step : steps) {
        // Each search starts where the last text was found, so a step printed too early is
        // reported as missing, not just one that never came.
        size_t found = out.find(step, at);
        ASSERT_NE(std::string::npos, found) << "missing or out of order: " << step << "\n" << out;
        at = found;
    }
    // No bars, no colour, no raw tool lines and no unknown lines without --verbose.
    EXPECT_FALSE(contains(out, "[")) << out;
    EXPECT_FALSE(contains(out, "\033")) << out;
    EXPECT_FALSE(contains(out, "NEWWORD")) << out;
    // A burn without trouble writes nothing to standard error, so a script can take text there as
    // a sign of a problem.
    EXPECT_EQ("", run.err());
    // The part after << is evaluated only when the check fails, so the first failure is not read
    // from an empty list.
    EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
}

TEST(FakeServer, BurnInJsonGivesOneObjectPerEvent)
{
    Tree tree;
    FakeServer server({wholeJob()});
    // With --verbose the lines the client does not know come out as "detail" events, where the
    // plain run above must hide them.
    ClientRun run(burnArgs(server, tree, {"--verify", "--json", "--verbose"}));
    ASSERT_EQ(0, run.wait()) << run.err();
    std::istringstream lines(run.out());
    std::string line;
    std::vector<std::string> kinds;
    bool sawUnknown = false, sawWritingProgress = false;
    nlohmann::json last;
    while (std::getline(lines, line)) {
        // Parsed without exceptions, so a line that is not JSON fails the next check with its
        // text.
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(event.is_discarded()) << line;
        ASSERT_TRUE(event.contains("event")) << line;
        if (event["event"] == "step")
            kinds.push_back(event["kind"]);
        if (event["event"] == "detail" && contains(event["text"], "NEWWORD"))
            sawUnknown = true;
        // "HINT Track 01: 6 of 10" gives 6 / 10 = 60 percent. The label matters, as other phases
        // of the job report percentages too.
        if (event["event"] == "progress" && event["label"] == "writing" && event["percent"] == 60)
            sawWritingProgress = true;
        last = event;
    }
    // "waiting" stands twice, once for each rank. The request to insert a disc, the finished image
    // and the closing of the disc are not steps.
    EXPECT_EQ((std::vector<std::string>{"upload", "waiting", "waiting", "reserved", "detected",
                  "creating image", "writing", "fixating", "verifying"}),
        kinds);
    EXPECT_TRUE(sawUnknown);
    EXPECT_TRUE(sawWritingProgress);
    // After the loop last holds the final line, which must be the result and not a late progress
    // event.
    EXPECT_EQ("done", last["event"]);
    EXPECT_TRUE(contains(last["text"], "written and verified")) << last.dump();
}

// One way for a burn to fail. The script is the server's only conversation, message is compared as
// a part of standard error, and status is the client's exit status.
struct FailureCase {
    const char* name;
    Script script;
    std::vector<std::string> more; // arguments after the tree
    std::map<std::string, std::string> env;
    int status;
    const char* message; // part of standard error
};

// The exit statuses form three groups: 3 when the client does not get into the server, 1 when the
// upload or the job fails later, 2 when the request itself cannot be met. The names of the cases
// are not just labels, since the test picks some of its setup by them.
std::vector<FailureCase> failureCases()
{
    std::vector<FailureCase> cases;
    {
        Script s = S::greeting();
        append(s, ok("setProtocol 5"));
        // The password contains a blank, which would split it into two words of the command, so
        // the client must send it as %20. The login follows setProtocol directly here.
        append(s, {S::expect("login alice wrong%20one"), S::send("ERR Invalid password.")});
        cases.push_back({"refused login", s, {}, {{"PYXSERVER_PASSWORD", "wrong one"}}, 3,
            "login refused: Invalid password."});
    }
    // The ERR comes where the greeting's final OK would be. The client must recognise it as a
    // refusal and show its text without the "ERR ".
    cases.push_back({"full server",
        {S::expect("PyxP"), S::send("INFO Pyxserver 2.6.5d"),
            S::send("ERR 10 users (the maximum) are already connected"), S::close()},
        {}, {}, 3,
        "the server refused the connection: 10 users (the maximum) are already connected"});
    cases.push_back({"closed before the greeting", {S::expect("PyxP"), S::close()}, {}, {}, 3,
        "before its greeting"});
    {
        Script s = opening();
        append(s, storedFile());
        append(s, ok("putFileStart big"));
        // Takes 1000 of the 1048576 bytes announced and closes, so the connection breaks while the
        // client is still sending a piece.
        append(s, {S::expect("putFileContinue 1048576"), S::expectBytes(1000), S::close()});
        cases.push_back({"disconnect in an upload", s, {}, {}, 1, "connection to the server lost"});
    }
    {
        Script s = opening();
        append(s, uploadAndOptions(false));
        // The connection ends after writing began, and the message must name that phase ("while
        // writing") so the user knows the disc was already in work.
        append(s, {S::send("HINT cdrecord started"), S::send("HINT percentDone 30"), S::close()});
        cases.push_back(
            {"disconnect in a job", s, {}, {}, 1, "connection to the server lost while writing"});
    }
    {
        Script s = opening();
        append(s, uploadAndOptions(false));
        append(s, {S::send("HINT cdrecord started"), S::send("ERR 3 verify errors")});
        cases.push_back({"failed job", s, {}, {}, 1, "Pyxclient: 3 verify errors\n"});
    }
    {
        // mkisofs's reason comes before the job's ERR; the last line carries both and
        // the option that helps.
        Script s = opening();
        append(s, uploadAndOptions(false));
        append(s,
            {S::send("HINT making image"),
                S::send("HINT mkisofs: genisoimage: Error: photos/x1 and photos/x2 have the same "
                        "Joliet name"),
                S::send("ERR can't make CD-image")});
        cases.push_back({"mkisofs failed", s, {}, {}, 1,
            "Pyxclient: can't make CD-image: mkisofs: genisoimage: Error: photos/x1 and photos/x2 "
            "have the same Joliet name; burn with --no-joliet or rename them\n"});
    }
    {
        Script s = opening();
        append(s, storedFile());
        // As the daemon does, the refused file's pieces are read before the client hears of it.
        append(s, {S::expect("putFileStart big"), S::send("ERR session to big")});
        // Three pieces of 1048576 bytes are exactly the 3 MiB of big. The server answers each with
        // an error, but the message must carry the first refusal, "session to big", and not these
        // later ones.
        for (int piece = 0; piece < 3; piece++)
            append(s,
                {S::expect("putFileContinue 1048576"), S::expectBytes(1048576),
                    S::send("ERR no open file")});
        // The OK to the end of the file must not make up for the refusal before it: the client
        // still exits with 1.
        append(s, {S::expect("putFileEnd"), S::send("OK file closed")});
        cases.push_back(
            {"refused upload", s, {}, {}, 1, "the server refused the file big: session to big"});
    }
    {
        // The limit comes from the server's greeting: 3 copies against "maxCopies 2". The client
        // must stop before any other command, so the script has none.
        Script s = S::greeting({"anonymousUse", "maxCopies 2"});
        cases.push_back({"too many copies", s, {"--copies", "3"}, {}, 2, "at most 2 copies"});
    }
    return cases;
}

TEST(FakeServer, FailuresEndWithAMessageAndTheirStatus)
{
    // Every case gets its own tree and server, and the checks do not end the loop, so one broken
    // case does not hide the others.
    for (FailureCase& c : failureCases()) {
        Tree tree;
        // Chosen by the word "upload" in the name: the cases that send big in pieces need the
        // file, and the others would fail on a file their script does not expect.
        if (contains(c.name, "upload"))
            tree.add("big", 3 * 1024 * 1024);
        FakeServer server({c.script});
        std::vector<std::string> args = burnArgs(server, tree, c.more);
        // The other cases go in without a name, which their scripts expect as "user noID ".
        if (std::string(c.name) == "refused login")
            args.insert(args.begin(), {"--user", "alice"});
        ClientRun run(args, c.env);
        EXPECT_EQ(c.status, run.wait()) << c.name;
        std::string err = run.err();
        EXPECT_TRUE(contains(err, c.message)) << c.name << ": " << err;
        // One line, no crash report.
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << c.name << ": " << err;
    }
}

TEST(FakeServer, BlankAndCopyFollowTheirJobs)
{
    Script s = S::greeting();
    // Blanking works on a medium and not on files, so no project is opened: setMedium follows the
    // naming at once.
    append(s, okAll({"setProtocol 5", "system Pyxclient", "user noID ", "setMedium CD-RW"}));
    append(s,
        {S::expect("blank all"), S::send("HINT writer reserved"), S::send("HINT CD detected"),
            S::send("HINT cdrecord started"), S::send("HINT percentDone 12.500000"),
            S::send("HINT percentDone 100"), S::send("OK cdrecord success")});
    FakeServer server({s});
    ClientRun run({"--server", "127.0.0.1:" + std::to_string(server.port()), "blank", "--mode",
        "all", "--medium", "CD-RW"});
    EXPECT_EQ(0, run.wait()) << run.err();
    // Compared as one text of three lines, so nothing may be printed between them. The same
    // "cdrecord started" that means writing in a burn is shown as "blanking" here.
    EXPECT_TRUE(contains(
        run.out(), "writer reserved: insert the CD-RW to blank\nmedium detected\nblanking\n"))
        << run.out();
    EXPECT_TRUE(contains(run.out(), "done: the medium was blanked in ")) << run.out();
    // The mode is checked before anything is sent: the exit status is 2 and the message names the
    // option, though nothing is expected to listen on port 1.
    ClientRun bad({"--server", "127.0.0.1:1", "blank", "--mode", "most"});
    EXPECT_EQ(2, bad.wait());
    EXPECT_TRUE(contains(bad.err(), "--mode")) << bad.err();

    Script copy = S::greeting({"anonymousUse", "copySupport"});
    append(copy, okAll({"setProtocol 5", "system Pyxclient", "user noID ", "setCopies 2"}));
    append(copy,
        {S::expect("burnCopy"),
            S::send("INFO Please insert the master CD into the drive No. 1 (PYXSIM reader)!"),
            S::send("HINT writer reserved"), S::send("HINT CD detected"),
            S::send("HINT cdrecord started"), S::send("OK cdrecord success")});
    // The status page the client then asks for is not there: those connections are closed.
    FakeServer copier({copy});
    // Losing the status page must not hurt the job: the client has to follow its own connection to
    // the end and still exit with 0.
    ClientRun copied(
        {"--server", "127.0.0.1:" + std::to_string(copier.port()), "copy", "--copies", "2"});
    EXPECT_EQ(0, copied.wait()) << copied.err();
    EXPECT_TRUE(contains(
        copied.out(), "Please insert the master CD into the drive No. 1 (PYXSIM reader)!\n"))
        << copied.out();
    EXPECT_TRUE(contains(copied.out(), "done: 2 copies written in ")) << copied.out();
    // Without copySupport in the greeting the client must not ask for a copy. The script therefore
    // ends after the naming, and the message is the client's own.
    Script noCopies = S::greeting({"anonymousUse"});
    append(noCopies, okAll({"setProtocol 5", "system Pyxclient", "user noID "}));
    FakeServer plain({noCopies});
    ClientRun refused({"--server", "127.0.0.1:" + std::to_string(plain.port()), "copy"});
    EXPECT_EQ(1, refused.wait());
    EXPECT_EQ("Pyxclient: the server does not copy discs\n", refused.err());

    // --verify asks for it, and only of a server that verifies.
    Script verified = S::greeting({"anonymousUse", "copySupport", "verify"});
    // setVerify comes after setCopies and before burnCopy, and it is sent because the greeting
    // lists "verify".
    append(verified,
        okAll({"setProtocol 5", "system Pyxclient", "user noID ", "setCopies 1", "setVerify"}));
    append(verified,
        {S::expect("burnCopy"), S::send("HINT master CD detected"),
            S::send("HINT cdrecord started"), S::send("HINT verifying"),
            S::send("OK cdrecord success")});
    FakeServer verifier({verified});
    ClientRun checked(
        {"--server", "127.0.0.1:" + std::to_string(verifier.port()), "copy", "--verify"});
    EXPECT_EQ(0, checked.wait()) << checked.err();
    EXPECT_TRUE(contains(checked.out(), "done: 1 copy written in ")) << checked.out();
    // Same request, but the greeting lacks "verify". The client must give up with 1 and not make a
    // copy that nobody checks.
    Script noVerify = S::greeting({"anonymousUse", "copySupport"});
    append(noVerify, okAll({"setProtocol 5", "system Pyxclient", "user noID ", "setCopies 1"}));
    FakeServer unverified({noVerify});
    ClientRun unchecked(
        {"--server", "127.0.0.1:" + std::to_string(unverified.port()), "copy", "--verify"});
    EXPECT_EQ(1, unchecked.wait());
    EXPECT_EQ("Pyxclient: the server does not verify what it writes (--verify)\n", unchecked.err());
}

TEST(FakeServer, CtrlCInAnUploadLeavesWithCancelled)
{
    Tree tree;
    tree.add("big", 3 * 1024 * 1024);
    Script s = opening();
    append(s, storedFile());
    append(s, ok("putFileStart big"));
    // The first piece comes, then the server holds its reply until the client gave up.
    append(s,
        {S::expect("putFileContinue 1048576"), S::expectBytes(1048576), S::mark("piece"),
            S::await("end")});
    FakeServer server({s});
    ClientRun run(burnArgs(server, tree));
    // Waits until the whole first piece has arrived, so the signal finds the client in the middle
    // of the upload and not before or after it.
    ASSERT_TRUE(server.waitMark("piece"));
    run.signal(SIGINT);
    // The server is still silent at this point, so the client has to leave without the reply it
    // was waiting for.
    EXPECT_EQ(130, run.wait(10000));
    EXPECT_EQ(
        "Pyxclient: cancelled in the upload; what came so far stays in the project\n", run.err());
    server.release("end");
}

TEST(FakeServer, NoServerThere)
{
    int port;
    {
        // Borrows a port from a server that is gone at the end of this block, so a connection to
        // it is refused and does not run into a timeout.
        FakeServer gone({{S::close()}});
        port = gone.port();
    }
    ClientRun run({"--server", "127.0.0.1:" + std::to_string(port), "list"});
    EXPECT_EQ(3, run.wait());
    EXPECT_TRUE(contains(
        run.err(), "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused"))
        << run.err();
}

// The marks tell the test how far the conversation is, and the await leaves it to the test when,
// or whether, the server answers the "cancel". Both CtrlC tests differ in just that.
Script reservedThenCancel()
{
    Script s = opening();
    append(s, uploadAndOptions(false));
    append(s,
        {S::send("INFO Please insert a CD-R!"), S::send("HINT writer reserved"),
            S::mark("reserved"), S::expect("cancel"), S::mark("cancel seen"), S::await("answer")});
    s.push_back(S::send("ERR reservation cancelled"));
    return s;
}

// A burn waiting for a medium that got one Ctrl-C, and the server has seen its "cancel".
class CtrlC : public ::testing::Test {
protected:
    // The client already runs when this is called, since it is a member. Waiting for "reserved"
    // puts the signal into the wait for a medium, and waiting for "cancel seen" keeps a second
    // signal from overtaking the first.
    void SetUp() override
    {
        ASSERT_TRUE(server.waitMark("reserved"));
        run.signal(SIGINT);
        ASSERT_TRUE(server.waitMark("cancel seen"));
    }

    // The order of these members matters: run is built from the port of server and the path of
    // tree, so both must exist before it.
    Tree tree;
    FakeServer server{{reservedThenCancel()}};
    ClientRun run{burnArgs(server, tree)};
};

TEST_F(CtrlC, SendsCancelAndWaitsForTheAnswer)
{
    // The server's ERR is the expected end of a cancelled job, so the client reports it as
    // "cancelled: ..." with 130 and not as a failure with 1.
    server.release("answer");
    EXPECT_EQ(130, run.wait());
    EXPECT_TRUE(contains(run.out(), "cancelling: waiting for the server")) << run.out();
    EXPECT_TRUE(contains(run.err(), "cancelled: reservation cancelled")) << run.err();
}

TEST_F(CtrlC, SecondOneLeavesAtOnce)
{
    // The server has not answered the first cancel and will not before the release below, so the
    // client can only end because of this second signal.
    run.signal(SIGINT);
    EXPECT_EQ(130, run.wait(10000));
    EXPECT_TRUE(contains(run.err(), "cancelled without waiting for the server while "))
        << run.err();
    server.release("answer");
}

TEST(FakeServer, AnswersGivenInAdvance)
{
    Tree tree;
    Script s = opening();
    append(s, storedFile());
    // The options turn into commands: --medium into setMedium, --accept-key into setAcceptKey,
    // --dummy into setLaserOff. Because of --multi there is no setCloseCD, which a plain burn
    // sends.
    append(s,
        okAll({"setMedium CD-RW", "setCopies 1", "setVolumeID photos", "setJoliet", "setRockRidge",
            "setAcceptKey abc", "setLaserOff"}));
    s.push_back(S::expect("burnSession offline"));
    // The client answers the two objections itself from its options, without asking the user: 901
    // with setAcceptMedium, 905 with setAcceptKey2. The server sends no reply to these, just the
    // end of the job.
    append(s,
        {S::send("HINT writer reserved"), S::send("901 W0 CD-RW expected, CD-R found -> eject"),
            S::expect("setAcceptMedium"), S::send("905 W0 invalid user ID \"xyz\" -> eject"),
            S::expect("setAcceptKey2 abc"), S::send("OK burning offline")});
    FakeServer server({s});
    ClientRun run(burnArgs(server, tree,
        {"--medium", "CD-RW", "--accept-medium", "--accept-key", "abc", "--dummy", "--multi",
            "--offline"}));
    EXPECT_EQ(0, run.wait()) << run.err();
    // The protocol counts writers from 0 and the client shows them from 1, so W0 becomes "writer
    // 1". The objection is still shown though it was answered in advance.
    EXPECT_TRUE(contains(run.err(), "warning: writer 1: CD-RW expected, CD-R found -> eject"))
        << run.err();
    EXPECT_TRUE(contains(run.out(), "offline (burning offline)")) << run.out();
    EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
}

// An HTTP answer of the status page.
// An HTTP answer of the status page; mark, when given, is set once it was sent.
Script statusPage(
    const std::string& body, const std::string& status = "200 OK", const std::string& mark = "")
{
    Script s = {S::expect("GET /status.json HTTP/1.0"), S::expect("Host: 127.0.0.1"),
        S::expect("Accept:"), S::expect(""),
        S::sendRaw("HTTP/1.0 " + status + "\r\nContent-Type: application/json\r\n\r\n" + body)};
    // Set after the page was sent, so whoever waits for the mark knows that it went out, though
    // not that the client has already read it.
    if (!mark.empty())
        s.push_back(S::mark(mark));
    return s;
}

// The two writers differ on purpose: one is writing and has a percentage, a queue and a holder,
// the other is reserved with time left, no holder and no entry in queues.
const char* const statusBody = R"({"writers":[
 {"number":1,"type":"PYXSIM CD-RW 52x","state":"writing","percent":40,"holder":"bob@10.0.0.2","reservedSeconds":0},
 {"number":2,"type":"PYXSIM DVD","state":"reserved","percent":0,"holder":"","reservedSeconds":510}],
 "queues":[{"writer":1,"length":2}],"connections":{"open":3,"max":10},"projects":{"open":1,"max":100},
 "spool":{"freeMB":900},"statistics":{},"history":[]})";

TEST(FakeServer, StatusAsTableAndAsJson)
{
    // One script for each of the three runs below, in their order. The last one answers with an
    // error in place of a page.
    FakeServer server(
        {statusPage(statusBody), statusPage(statusBody), statusPage("<html>", "404 Not Found")});
    std::string address = "127.0.0.1:" + std::to_string(server.port());
    {
        ClientRun run({"--server", address, "status"});
        ASSERT_EQ(0, run.wait()) << run.err();
        std::string out = run.out();
        // Compared whole, so the columns are part of the test. The 510 seconds become 8 * 60 + 30,
        // "8:30 left"; writer 2 has no queue entry and shows "-"; a percentage appears just for
        // the writer that is writing. The missing role is shown as "writer".
        EXPECT_EQ("no.  role    type              state     done  queue  holder        reserved\n"
                  "  1  writer  PYXSIM CD-RW 52x  writing    40%      2  bob@10.0.0.2\n"
                  "  2  writer  PYXSIM DVD        reserved            -                8:30 left\n"
                  "connections: 3 of 10 open; projects: 1 of 100 open\n",
            out);
    }
    {
        ClientRun run({"--server", address, "status", "--json"});
        ASSERT_EQ(0, run.wait()) << run.err();
        nlohmann::json document = nlohmann::json::parse(run.out());
        ASSERT_EQ(2u, document["writers"].size());
        EXPECT_EQ("PYXSIM DVD", document["writers"][1]["type"]);
    }
    {
        ClientRun run({"--server", address, "status"});
        EXPECT_EQ(1, run.wait());
        EXPECT_TRUE(contains(run.err(), "the server has no status page (HTTP/1.0 404 Not Found)"))
            << run.err();
    }
}

TEST(FakeServer, StatusWatchRefreshesUntilCtrlC)
{
    S::Script second = statusPage(statusBody, "200 OK", "second");
    FakeServer server({statusPage(statusBody), second});
    ClientRun run(
        {"--server", "127.0.0.1:" + std::to_string(server.port()), "status", "--watch", "--json"});
    // Waiting for the second page shows that the client came back by itself. The signal may arrive
    // before that page is printed, and it must be printed all the same.
    ASSERT_TRUE(server.waitMark("second"));
    run.signal(SIGINT);
    // Ctrl-C is the normal way out of --watch, hence 0 and not the 130 of an interrupted job.
    EXPECT_EQ(0, run.wait(10000));
    std::string out = run.out();
    // Each refresh is one line, although the body sent by the server has line breaks in it.
    EXPECT_EQ(2, std::count(out.begin(), out.end(), '\n')) << out;
}

TEST(FakeServer, ParallelCopiesShowOneBarPerWriter)
{
    Tree tree;
    Script s = opening();
    append(s, storedFile());
    append(
        s, okAll({"setCopies 2", "setVolumeID photos", "setJoliet", "setRockRidge", "setCloseCD"}));
    // The job waits for the status pages: "named" and "polled" are marked by the other two
    // conversations once their page was sent. Without these waits the job could be over before the
    // client had asked for a page, and the writers would never be seen.
    append(s,
        {S::expect("burnSession"), S::send("HINT writer reserved"), S::await("named"),
            S::send("HINT CD detected"), S::send("HINT cdrecord started"),
            S::send("HINT percentDone 30"), S::await("polled"), S::send("OK cdrecord success")});
    const char* reserved = R"({"writers":[{"number":1,"type":"A","state":"free","percent":0},
        {"number":2,"type":"PYXSIM CD-RW","state":"reserved","percent":0}]})";
    const char* writing = R"({"writers":[{"number":1,"type":"A","state":"writing","percent":61},
        {"number":2,"type":"PYXSIM CD-RW","state":"writing","percent":33}]})";
    // The order matters: the job's connection is the first one, then come the client's two
    // requests for the status while the job runs.
    FakeServer server(
        {s, statusPage(reserved, "200 OK", "named"), statusPage(writing, "200 OK", "polled")});
    ClientRun run(burnArgs(server, tree, {"--copies", "2", "--json"}));
    ASSERT_EQ(0, run.wait()) << run.err() << run.out()
                             << (server.failures().empty() ? "" : server.failures()[0]);
    std::string out = run.out();
    EXPECT_TRUE(contains(out, "writer 2 (PYXSIM CD-RW) reserved: insert a blank CD-R")) << out;
    // A set, because the same progress may be reported more than once and the writers in either
    // order.
    std::set<std::string> bars;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        nlohmann::json event = nlohmann::json::parse(line);
        // The upload has a bar of its own, which is not of interest here.
        if (event["event"] == "progress" && event["bar"] != "upload")
            bars.insert(event["label"].get<std::string>() + " " +
                std::to_string(event["percent"].get<int>()));
    }
    // The values are those of the second page, 61 and 33. The job's own "percentDone 30" cannot
    // say which writer it means, and no bar with it is expected.
    EXPECT_EQ((std::set<std::string>{"writer 1 writing 61", "writer 2 writing 33"}), bars) << out;
    EXPECT_TRUE(contains(out, "done: 2 copies written in")) << out;
}

} // namespace

// A hostile server's texts: the window title, a clear screen, a carriage return, DEL,
// and CSI as a code point and as a raw byte.
const std::string hostile = "\033]0;owned\007\033[2J\r\x7f\xc2\x9b"
                            "31m\x9b"
                            "1A";
const std::string shown = "?]0;owned??[2J???31m?1A";

// Looks for single bytes, so \x9b is found both raw and as the second byte of the encoded code
// point. The bell is not looked for; the comparisons with shown cover it.
bool harmless(const std::string& output)
{
    return output.find('\033') == std::string::npos && output.find('\r') == std::string::npos &&
        output.find('\x9b') == std::string::npos && output.find('\x7f') == std::string::npos;
}

TEST(FakeServer, HostileTextsReachNoTerminal)
{
    Tree tree;
    Script job = opening();
    append(job, uploadAndOptions(false));
    // Sends the text through the three kinds of line whose words reach the user: a notice, a
    // numbered warning and the final error.
    append(job,
        {S::send("INFO " + hostile), S::send("901 W0 " + hostile), S::send("HINT writer reserved"),
            S::send("ERR " + hostile), S::expect("quit")});
    // A JSON document is UTF-8 (the client refuses one that is not): no raw byte there.
    const std::string valid = hostile.substr(0, hostile.size() - 3);
    // The text also stands where a number belongs, in "open", so the client must cope with a wrong
    // type as well.
    nlohmann::json document = {
        {"writers",
            {{{"number", 1}, {"type", valid}, {"state", "reserved"}, {"percent", 0},
                {"holder", "x" + valid}, {"reservedSeconds", 30}}}},
        {"connections", {{"open", valid}}}};
    // The job list is read word by word: its hostile words hold no blank (nor CR).
    const std::string word = "\033]0;owned\007\033[2J\x7f\xc2\x9b"
                             "31m\x9b"
                             "1A";
    Script jobs = S::greeting();
    append(jobs, okAll({"setProtocol 5", "system Pyxclient", "user noID "}));
    append(jobs,
        {S::expect("listJobs"), S::send("INFO job 7 " + word + " S " + word + " 0/1 10"),
            S::send("OK "), S::expect("quit")});
    // Three status pages for two status commands: the burn asks for one itself while its job runs.
    // With one page fewer the last script would not be left for the jobs command.
    FakeServer server({job, statusPage(document.dump()), statusPage(document.dump()),
        statusPage(document.dump()), jobs});
    {
        ClientRun run(burnArgs(server, tree));
        EXPECT_EQ(1, run.wait()) << run.err();
        EXPECT_TRUE(contains(run.out(), "\n" + shown + "\n")) << run.out();
        // The server's W0 line goes to standard error as a warning of writer 1, and its final ERR,
        // checked next, becomes the client's last line there.
        EXPECT_TRUE(contains(run.err(), "Pyxclient: warning: writer 1: " + shown + "\n"))
            << run.err();
        EXPECT_TRUE(contains(run.err(), "Pyxclient: " + shown + "\n")) << run.err();
        EXPECT_TRUE(harmless(run.out())) << run.out();
        EXPECT_TRUE(harmless(run.err())) << run.err();
    }
    std::string address = "127.0.0.1:" + std::to_string(server.port());
    {
        ClientRun run({"--server", address, "status"});
        ASSERT_EQ(0, run.wait()) << run.err();
        // The page held the text without its last three bytes, so the matching "?1A" is taken off
        // the expected text too.
        EXPECT_TRUE(contains(run.out(), "  1  writer  " + shown.substr(0, shown.size() - 3)))
            << run.out();
        EXPECT_TRUE(harmless(run.out())) << run.out();
    }
    {
        // JSON escapes what it must (the C0 characters) and keeps the text itself.
        ClientRun run({"--server", address, "status", "--json"});
        ASSERT_EQ(0, run.wait()) << run.err();
        // harmless() would be too strict here: DEL and the encoded code point are no C0 characters
        // and may stand in a JSON string as they are.
        EXPECT_EQ(std::string::npos, run.out().find('\033')) << run.out();
        EXPECT_EQ(std::string::npos, run.out().find('\r')) << run.out();
        nlohmann::json parsed = nlohmann::json::parse(run.out(), nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << run.out();
        // After parsing, the text must equal what the server sent: the JSON output is for
        // programs, so nothing is replaced by "?".
        EXPECT_EQ(valid, parsed["writers"][0]["type"]);
    }
    {
        ClientRun run({"--server", address, "jobs"});
        ASSERT_EQ(0, run.wait()) << run.err();
        // Two "?" before "31m" and not three, because this word has no carriage return.
        EXPECT_TRUE(contains(run.out(), "     7  ?]0;owned??[2J??31m?1A S")) << run.out();
        EXPECT_TRUE(harmless(run.out())) << run.out();
    }
}

namespace {

// A job that another client cancelled ("Pyxclient cancel N"): the last line says so
// and what became of the disc, at whichever step it came.
TEST(FakeServer, AJobCancelledByAnotherClientSaysWhatBecameOfTheDisc)
{
    // Each case pairs what the server sent before the cancel with the line the user must see. What
    // became of the disc depends on the last step: queued, nothing was touched; writing, the disc
    // is lost; fixating, it was still finished.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"HINT rank 1"}, "cancelled by another client while queued"},
        {{"HINT writer reserved", "HINT CD detected", "HINT cdrecord started"},
            "cancelled by another client: the disc being written is lost"},
        {{"HINT writer reserved", "HINT CD detected", "HINT cdrecord started", "HINT fixating"},
            "cancelled by another client: the disc was being fixated and was finished; the job "
            "was cancelled after it"},
    };
    for (const auto& c : cases) {
        Tree tree;
        Script s = opening();
        append(s, uploadAndOptions(false));
        for (const std::string& line : c.first)
            s.push_back(S::send(line));
        // The same ERR in each case, so the client has to work out the difference from the steps
        // it saw before.
        append(s, {S::send("ERR cancelled by request"), S::expect("quit")});
        FakeServer server({s});
        ClientRun run(burnArgs(server, tree));
        // The client got no signal, but a job cancelled from elsewhere ends with the same 130 as
        // one cancelled with Ctrl-C.
        EXPECT_EQ(130, run.wait()) << run.err();
        EXPECT_EQ("Pyxclient: " + c.second + "\n", run.err()) << c.first.back();
    }
}

} // namespace
