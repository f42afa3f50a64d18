// The configuration editor of the running daemon, from outside: forms posted to the
// configuration pages against the file they change, the password, and the reload that
// waits for the last protocol session.
#include "DaemonHarness.h"
#include "WebClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <crypt.h>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const AdminPassword = "adminpw";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A daemon with the shipped pages, the administrator password AdminPassword (as an
// administrator would write it into the password file) and a configuration file of
// its own: the harness's settings, then lines.
DaemonHarness::Options editorDaemon(const std::string& lines)
{
    DaemonHarness::Options o;
    o.drives = {"reader", "cd-writer"};
    o.beforeStart = [lines](DaemonHarness& h) {
        copyShippedPages(h.path("http"));
        DaemonHarness::writeFile(h.path("etc/password"), AdminPassword);
        chmod(h.path("etc/password").c_str(), 0600);
        DaemonHarness::writeFile(h.path("etc/config"),
            "portNo=" + std::to_string(h.port()) + "\nlogLevel=5\nsimulation=on\n" + lines);
    };
    return o;
}

// The form fields as a browser sends them ("&"-joined, already encoded).
WebAnswer post(int port, const std::string& path, const std::string& body)
{
    return webRequest(port,
        "POST " + path + " HTTP/1.0\r\nHost: localhost\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body,
        30000);
}

// The red note beside the password field of a page, or "".
std::string passwordNote(const std::string& page)
{
    const std::string open = "<p id=\"passwordMessage\">";
    size_t at = page.find(open);
    if (at == std::string::npos)
        return "<no password field>";
    at += open.size();
    return page.substr(at, page.find("</p>", at) - at);
}

std::string configFile(const DaemonHarness& h)
{
    return DaemonHarness::readFile(h.path("etc/config"));
}

std::string header(const DaemonHarness& h)
{
    return "portNo=" + std::to_string(h.port()) + "\nlogLevel=5\nsimulation=on\n";
}

// The key of the first writer's items, as the speed table names them.
std::string writerKey(const std::string& page)
{
    size_t at = page.find("<select name=\"device.");
    if (at == std::string::npos)
        return "";
    at += 14;
    return page.substr(at, page.find(".CD\"", at) - at);
}

// Runs "Pyxpasswd --admin" of the build on a new terminal, for the configuration of h:
// answers each prompt with the next of answers once it is shown, and returns all the
// terminal showed, with the exit status in status (-1 when it did not end within 20 s).
std::string onTerminal(const DaemonHarness& h, const std::vector<std::string>& answers, int& status)
{
    status = -1;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return "<no terminal>";
    if (pid == 0) {
        std::string program = std::string(DaemonHarness::binDir()) + "/Pyxpasswd";
        std::string config = "PyxserverConfig=" + h.path("etc/config");
        char* const argv[] = {
            const_cast<char*>("Pyxpasswd"), const_cast<char*>("--admin"), nullptr};
        char* const envp[] = {const_cast<char*>(config.c_str()), nullptr};
        execve(program.c_str(), argv, envp);
        _exit(127);
    }
    std::string shown;
    size_t next = 0, prompts = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                           .count());
        if (left <= 0)
            break;
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        char buffer[512];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once the program has ended and closed the terminal
        shown.append(buffer, size_t(n));
        // A prompt ends with ": "; answer each one once.
        size_t count = 0;
        for (size_t at = shown.find("password: "); at != std::string::npos;
             at = shown.find("password: ", at + 1))
            count++;
        while (prompts < count && next < answers.size()) {
            std::string line = answers[next++] + "\n";
            if (write(master, line.data(), line.size()) != ssize_t(line.size()))
                break;
            prompts++;
        }
    }
    close(master);
    int raw = 0;
    for (int i = 0; i < 200 && status < 0; i++) {
        pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        else
            poll(nullptr, 0, 100);
    }
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
    }
    return shown;
}

} // namespace

TEST(DaemonConfigEditor, SavedFormsEditTheFileInPlace)
{
    DaemonHarness h(editorDaemon(
        "# our room\nverify on\n#cdrdao=on\ncdrdaoArgs=--driver x\ncdrdaoPath=/opt/cdrdao\n"
        "gracetime=5\n# end\n"));
    ASSERT_TRUE(h.start()) << h.output();
    int port = h.port();
    std::string page = webGet(port, "/config/").body;
    std::string key = writerKey(page);
    ASSERT_NE("", key) << page.substr(0, 2000);

    struct Step {
        const char* name;
        std::string form;
        std::string file; // after the harness's lines
    } steps[] = {
        {"an unticked box goes into the line that set it, a commented line takes an item without "
         "one",
            "verify=off&cdrdao=off&gracetime=3&password=adminpw",
            "# our room\nverify=off\ncdrdao=off\ncdrdaoArgs=--driver "
            "x\ncdrdaoPath=/opt/cdrdao\ngracetime=5\n# end\n"},
        {"speeds other than the default are appended",
            "verify=on&" + key + ".CD=0&" + key + ".CD-R=4&password=adminpw",
            "# our room\nverify=on\ncdrdao=off\ncdrdaoArgs=--driver "
            "x\ncdrdaoPath=/opt/cdrdao\ngracetime=5\n# end\n" +
                key + ".CD=0\n" + key + ".CD-R=4\n"},
        {"a speed of - removes its line, except the .CD one", key + ".CD-R=0&password=adminpw",
            "# our room\nverify=on\ncdrdao=off\ncdrdaoArgs=--driver "
            "x\ncdrdaoPath=/opt/cdrdao\ngracetime=5\n# end\n" +
                key + ".CD=0\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        WebAnswer a = post(port, "/config/", s.form);
        EXPECT_EQ(200, a.status) << a.raw.substr(0, 500);
        EXPECT_EQ(header(h) + s.file, configFile(h));
        EXPECT_EQ("", passwordNote(a.body));
    }
    // The reload made the saved values active: the page shows them.
    page = webGet(port, "/config/").body;
    EXPECT_TRUE(contains(page, "name=\"verify\" value=\"on\" checked=\"checked\""));
    EXPECT_TRUE(contains(page,
        "<input type=\"hidden\" name=\"cdrdao\" value=\"off\"><input type=\"checkbox\" "
        "name=\"cdrdao\" value=\"on\">"));
}

TEST(DaemonConfigEditor, ATickedBoxAtItsDefaultIsNotWrittenAnUntickedOneReplacesTheComment)
{
    DaemonHarness h(editorDaemon("# our writers\n#verify=on\n"));
    ASSERT_TRUE(h.start()) << h.output();
    EXPECT_EQ(200, post(h.port(), "/config/", "verify=on&password=adminpw").status);
    EXPECT_EQ(header(h) + "# our writers\n#verify=on\n", configFile(h));
    // Off differs from the default: the commented line takes it.
    EXPECT_EQ(200, post(h.port(), "/config/", "verify=off&password=adminpw").status);
    EXPECT_EQ(header(h) + "# our writers\nverify=off\n", configFile(h));
}

TEST(DaemonConfigEditor, ASlowFormHoldsNoOtherFormBack)
{
    DaemonHarness h(editorDaemon(""));
    ASSERT_TRUE(h.start()) << h.output();
    // One browser sends its header and half of the body, then stalls.
    const std::string body = "verify=on&password=adminpw";
    TestClient slow(h.port());
    ASSERT_TRUE(slow.sendRaw("POST /config/ HTTP/1.0\r\nHost: localhost\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
    // It waits without a thread until its body has all arrived. Another form is served
    // meanwhile, and the stalled one still completes.
    EXPECT_EQ(200, post(h.port(), "/config/", "verify=off&password=adminpw").status);
    ASSERT_TRUE(slow.sendRaw(body.substr(10)));
    std::string answer;
    ASSERT_TRUE(slow.readAll(answer, 30000));
    EXPECT_EQ(0u, answer.find("HTTP/1.0 200")) << answer.substr(0, 200);
    EXPECT_EQ(header(h) + "verify=on\n", configFile(h)) << "the stalled form came last";
}

TEST(DaemonConfigEditor, AWrongPasswordChangesNothing)
{
    DaemonHarness h(editorDaemon("verify on\n"));
    ASSERT_TRUE(h.start()) << h.output();
    std::string before = configFile(h);
    struct Case {
        const char* name;
        std::string form;
        const char* shown;
    } cases[] = {
        {"wrong password", "verify=off&password=adminpx",
            "<font color=\"#FF0000\">Invalid password</font>"},
        {"bad value", "verify=yes&password=adminpw",
            "<font color=\"#FF0000\">verify: invalid boolean</font>"},
        {"new passwords differ", "password=adminpw&newPassword=a&newPassword2=b",
            "<font color=\"#FF0000\">Do not match</font>"},
        {"cut escape", "verify=off&password=adminpw%2",
            "<font color=\"#FF0000\">Invalid password</font>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebAnswer a = post(h.port(), "/config/", c.form);
        EXPECT_EQ(200, a.status);
        EXPECT_EQ(c.shown, passwordNote(a.body));
        EXPECT_EQ(before, configFile(h));
    }
    // The note is gone once the answer was sent.
    EXPECT_EQ("", passwordNote(webGet(h.port(), "/config/").body));
}

TEST(DaemonConfigEditor, ANumberOutOfItsRangeIsRefusedAndTheServerStaysReachable)
{
    DaemonHarness h(editorDaemon("maxOpenConnections=5\n"));
    ASSERT_TRUE(h.start()) << h.output();
    std::string before = configFile(h);
    struct Case {
        const char* form;
        const char* note;
    } cases[] = {
        // Once written as 276447231 and as -16, the latter refusing every client.
        {"maxOpenConnections=99999999999999",
            "maxOpenConnections: invalid integer &lt;99999999999999&gt;"},
        {"maxOpenConnections=4294967280", "maxOpenConnections: invalid integer &lt;4294967280&gt;"},
        {"maxOpenConnections=0", "maxOpenConnections: invalid integer &lt;0&gt;"},
        {"maxOpenSessions=-3", "maxOpenSessions: invalid integer &lt;-3&gt;"},
        {"reservedMBytes=-1", "reservedMBytes: invalid integer &lt;-1&gt;"},
        {"portNo=70000", "portNo: invalid integer &lt;70000&gt;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        WebAnswer a = post(h.port(), "/config/", std::string(c.form) + "&password=adminpw");
        EXPECT_EQ(200, a.status);
        EXPECT_EQ(
            std::string("<font color=\"#FF0000\">") + c.note + "</font>", passwordNote(a.body));
        EXPECT_EQ(before, configFile(h));
    }
    // No reload was asked for and the values in force stay: clients get in, the
    // editor answers, and a value of the range is still saved.
    TestClient client(h.port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(client.openProtocol(greeting));
    EXPECT_EQ("OK connected", greeting.back());
    client.close();
    WebAnswer a = post(h.port(), "/config/", "maxOpenConnections=7&password=adminpw");
    EXPECT_EQ(200, a.status);
    EXPECT_EQ("", passwordNote(a.body));
    EXPECT_EQ(header(h) + "maxOpenConnections=7\n", configFile(h));
}

TEST(DaemonConfigEditor, ANewPasswordIsStoredHashedAndKeepsThePageLoggedIn)
{
    DaemonHarness h(editorDaemon(""));
    ASSERT_TRUE(h.start()) << h.output();
    WebAnswer a =
        post(h.port(), "/config/", "password=adminpw&newPassword=n3w+pw&newPassword2=n3w+pw");
    EXPECT_EQ(200, a.status);
    // The answer after the reload carries the new password in its field.
    EXPECT_TRUE(contains(a.body, "name=\"password\" value=\"n3w pw\"")) << a.body.substr(0, 3000);
    std::string stored = DaemonHarness::readFile(h.path("etc/password"));
    EXPECT_EQ('$', stored[0]);
    EXPECT_FALSE(contains(stored, "n3w"));
    struct stat st;
    ASSERT_EQ(0, stat(h.path("etc/password").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    // Never shown to a GET; the old password no longer works, the new one does.
    EXPECT_TRUE(contains(webGet(h.port(), "/config/").body, "name=\"password\" value=\"\""));
    EXPECT_EQ("<font color=\"#FF0000\">Invalid password</font>",
        passwordNote(post(h.port(), "/config/", "verify=off&password=adminpw").body));
    EXPECT_EQ("", passwordNote(post(h.port(), "/config/", "verify=off&password=n3w+pw").body));
    EXPECT_EQ(header(h) + "verify=off\n", configFile(h));
    EXPECT_FALSE(contains(h.output(), "n3w"));
}

TEST(DaemonConfigEditor, TheReloadWaitsForTheLastProtocolSession)
{
    DaemonHarness h(editorDaemon(""));
    ASSERT_TRUE(h.start()) << h.output();
    std::unique_ptr<TestClient> session(new TestClient(h.port()));
    std::vector<std::string> greeting;
    ASSERT_TRUE(session->openProtocol(greeting));
    WebAnswer a = post(h.port(), "/config/", "verify=off&password=adminpw");
    EXPECT_TRUE(contains(a.body, "Reload config pending")) << a.body.substr(0, 3000);
    EXPECT_TRUE(contains(webGet(h.port(), "/status.html").body, "Reload config pending"));
    // Clients are still admitted while the note is up.
    {
        TestClient second(h.port());
        ASSERT_TRUE(second.openProtocol(greeting));
        EXPECT_EQ("OK connected", greeting.back());
    }
    session.reset();
    bool cleared = false;
    for (int i = 0; i < 300 && !cleared; i++)
        cleared = h.waitForOutput("Config::reload() started", 100) &&
            !contains(webGet(h.port(), "/status.html").body, "Reload config pending");
    EXPECT_TRUE(cleared);
    EXPECT_TRUE(contains(webGet(h.port(), "/config/").body,
        "<input type=\"hidden\" name=\"verify\" value=\"off\"><input type=\"checkbox\" "
        "name=\"verify\" value=\"on\">"));
}

TEST(DaemonConfigEditor, TheSupportFormShowsTheLogToTheAdministratorOnly)
{
    DaemonHarness h(editorDaemon(""));
    ASSERT_TRUE(h.start()) << h.output();
    WebAnswer ok = post(h.port(), "/config/support.html", "password=adminpw");
    EXPECT_TRUE(contains(ok.body, "Reading config file")) << ok.body.substr(0, 3000);
    WebAnswer bad = post(h.port(), "/config/support.html", "password=guess");
    EXPECT_EQ("<font color=\"#FF0000\">Invalid password</font>", passwordNote(bad.body));
    EXPECT_TRUE(contains(bad.body, "href=\"/config/support.html\""));
    EXPECT_FALSE(contains(bad.body, "Reading config file"));
}

// Pyxpasswd --admin, its password read from a pipe as a script gives it: the hash the
// pages store, for the server's user only, taken by the running server at once; a
// refused line leaves the password as it was.
TEST(DaemonConfigEditor, PyxpasswdAdminSetsThePagesPassword)
{
    DaemonHarness h(editorDaemon(""));
    ASSERT_TRUE(h.start()) << h.output();
    const struct {
        const char* name;
        std::string input;
        const char* refusal;
    } refused[] = {
        {"no line", "", "No password given.\n"},
        {"an empty line", "\n", "No password given.\n"},
        {"too long", std::string(201, 'x') + "\n", "The password is too long.\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        DaemonHarness::Result r = h.runProgram("Pyxpasswd", {"--admin"}, c.input);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.refusal, r.out);
        EXPECT_EQ(AdminPassword, DaemonHarness::readFile(h.path("etc/password")));
    }

    const std::string secret = std::string(200, 'y').replace(0, 12, "s3cret pass ");
    DaemonHarness::Result r = h.runProgram("Pyxpasswd", {"--admin"}, secret + "\n");
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("Administrator password stored in " + h.path("etc/password") + "\n", r.out);
    std::string stored = DaemonHarness::readFile(h.path("etc/password"));
    EXPECT_EQ(0u, stored.find("$6$")) << stored;
    crypt_data data{};
    const char* again = crypt_r(secret.c_str(), stored.c_str(), &data);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(stored, again);
    struct stat st;
    ASSERT_EQ(0, stat(h.path("etc/password").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(getuid(), st.st_uid) << "the user config-root names";
    EXPECT_EQ(getgid(), st.st_gid);

    EXPECT_EQ("<font color=\"#FF0000\">Invalid password</font>",
        passwordNote(post(h.port(), "/config/", "verify=off&password=adminpw").body));
    std::string encoded = secret;
    for (char& c : encoded)
        if (c == ' ')
            c = '+';
    EXPECT_EQ("", passwordNote(post(h.port(), "/config/", "verify=off&password=" + encoded).body));
    EXPECT_EQ(header(h) + "verify=off\n", configFile(h));
    EXPECT_FALSE(contains(h.output(), "s3cret"));
}

// On a terminal Pyxpasswd --admin asks twice and shows neither answer; two answers
// that differ change nothing.
TEST(DaemonConfigEditor, PyxpasswdAdminAsksTwiceWithoutEchoOnATerminal)
{
    DaemonHarness h(editorDaemon(""));
    ASSERT_TRUE(h.start()) << h.output();
    int status = -1;
    std::string shown = onTerminal(h, {"first try", "second try"}, status);
    EXPECT_EQ(1, status) << shown;
    EXPECT_TRUE(contains(shown, "The passwords do not match.")) << shown;
    EXPECT_EQ(AdminPassword, DaemonHarness::readFile(h.path("etc/password")));

    shown = onTerminal(h, {"term pw", "term pw"}, status);
    EXPECT_EQ(0, status) << shown;
    EXPECT_TRUE(contains(shown, "New administrator password: ")) << shown;
    EXPECT_TRUE(contains(shown, "Retype the administrator password: ")) << shown;
    EXPECT_FALSE(contains(shown, "term pw")) << "echoed: " << shown;
    EXPECT_TRUE(contains(shown, "Administrator password stored in ")) << shown;
    EXPECT_EQ("<font color=\"#FF0000\">Invalid password</font>",
        passwordNote(post(h.port(), "/config/", "verify=off&password=adminpw").body));
    EXPECT_EQ("", passwordNote(post(h.port(), "/config/", "verify=off&password=term+pw").body));
}
