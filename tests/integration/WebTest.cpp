// The web interface of the running daemon, from outside: routing, languages, HEAD,
// the status page and its history, the status port, JSON, the access log and the
// request bounds.
#include "DaemonHarness.h"
#include "WebClient.h"
#include "support/PortReservation.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A daemon in simulation mode serving the shipped pages.
DaemonHarness::Options shippedPages()
{
    DaemonHarness::Options o;
    o.drives = {"reader", "cd-writer", "dvd-writer"};
    // The hook fills the page root before the daemon starts. A test that assigns its own
    // beforeStart replaces this one and has to copy the pages again.
    o.beforeStart = [](DaemonHarness& h) { copyShippedPages(h.path("http")); };
    return o;
}

// Sends a table of raw requests to one daemon, then compares GET with HEAD, reads the access log
// and fetches a start file twice. Deleting the index files comes last because the first cases need
// them.
TEST(DaemonWeb, RoutingFromOutside)
{
    DaemonHarness::Options o = shippedPages();
    o.beforeStart = [](DaemonHarness& h) {
        copyShippedPages(h.path("http"));
        DaemonHarness::writeFile(
            h.path("http/index_de.html"), "<html><body>deutsche Startseite</body></html>");
        DaemonHarness::writeFile(h.path("http/plain.txt"), "0123456789");
        DaemonHarness::writeFile(h.path("http/Tessera/start.jnlp"),
            "<jnlp><application-desc><argument>last</argument></application-desc></jnlp>\n");
    };
    DaemonHarness h(o);
    ASSERT_TRUE(h.start()) << h.output();
    int port = h.port();
    // One raw request with the status it must get and a text that must occur in the body; name
    // only labels a failure.
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* inBody;
    };
    const Case cases[] = {
        {"/ serves the index", "GET / HTTP/1.0\r\n\r\n", 200,
            "Welcome to the CD and DVD writing service"},
        {"German file for de-CH, de;q=0.8",
            "GET / HTTP/1.0\r\nAccept-Language: de-CH, de;q=0.8\r\n\r\n", 200,
            "deutsche Startseite"},
        {".. gives 404", "GET /config/../etc/passwd HTTP/1.0\r\n\r\n", 404, "Error 404: Not Found"},
        {"no leading /", "GET status.html HTTP/1.0\r\n\r\n", 404, "Error 404"},
        {"POST outside /config/ gives 501",
            "POST /status.html HTTP/1.0\r\nContent-Length: 3\r\n\r\na=b", 501,
            "Error 501: Not Implemented"},
        {"unknown method gives 501", "DELETE / HTTP/1.0\r\n\r\n", 501, "Error 501"},
        {"missing file gives 404", "GET /nothing.png HTTP/1.0\r\n\r\n", 404, "Error 404"},
        {"plain file as it is", "GET /plain.txt HTTP/1.0\r\n\r\n", 200, "0123456789"},
        {"client pages lead to the command-line client",
            "GET /Tessera/4pluginRSA.html HTTP/1.0\r\n\r\n", 200, "Pyxclient"},
        {"a posted form without the password",
            "POST /config/x.html HTTP/1.0\r\nContent-Length: 3\r\n\r\na=b", 404, "Error 404"},
    };
    for (const Case& c : cases) {
        WebAnswer a = webRequest(port, c.request);
        EXPECT_TRUE(a.closed) << c.name;
        EXPECT_EQ(c.status, a.status) << c.name << "\n" << a.raw.substr(0, 300);
        EXPECT_TRUE(contains(a.body, c.inBody)) << c.name << "\n" << a.body.substr(0, 300);
        // Both lines are searched as one string, so they must be neighbours in this order, on
        // error answers as well as on pages.
        EXPECT_TRUE(contains(a.header, "Server: Pyxserver/2.6.5d\r\nConnection: close\r\n"))
            << c.name;
    }
    // The form posted without a password gets the same 404 as a missing file; this log line shows
    // that the password was the reason.
    EXPECT_TRUE(h.waitForOutput("HTTPServer::run(): Invalid password", 5000));

    WebAnswer get = webGet(port, "/status.html");
    WebAnswer head = webRequest(port, "HEAD /status.html HTTP/1.0\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ("", head.body);
    // HEAD must give the status line of the GET for the same page, but no body. For Content-Length
    // only its presence is checked, not its value.
    EXPECT_EQ(get.statusLine, head.statusLine);
    EXPECT_TRUE(contains(head.header, "Content-Type: text/html\r\n"));
    EXPECT_TRUE(contains(head.header, "Content-Length: ")) << head.header;

    // Every response has its access line.
    EXPECT_TRUE(h.waitForOutput("\"GET /plain.txt HTTP/1.0\" 200 10", 5000)) << h.output();
    // The pattern ends after the status and a blank, so the size of the error page is left open.
    // The HEAD line below does fix its size, at 0.
    EXPECT_TRUE(h.waitForOutput("\"GET /config/../etc/passwd HTTP/1.0\" 404 ", 5000));
    EXPECT_TRUE(h.waitForOutput("\"HEAD /status.html HTTP/1.0\" 200 0", 5000));
    EXPECT_TRUE(contains(h.output(), "127.0.0.1 - - [")) << h.output();

    // Web Start: the arguments of a ".jnlp?" address reach the plain fetch that follows.
    WebAnswer withArguments = webGet(port, "/Tessera/start.jnlp?server=h&user=<x>");
    EXPECT_TRUE(contains(withArguments.header, "Content-Type: application/x-java-jnlp-file\r\n"));
    WebAnswer plain = webGet(port, "/Tessera/start.jnlp");
    // The arguments from the earlier address stand before the file's own "last", in the order they
    // were given, and the angle brackets of the user value arrive escaped. The two fetches use
    // separate connections, so the daemon has to remember the arguments between them.
    EXPECT_TRUE(contains(plain.body,
        "<argument>server=h</argument>\n\t\t<argument>user=&lt;x&gt;</argument>\n\t\t"
        "<argument>last</argument>"))
        << plain.body;

    // Both language files go while the daemon is running, so the next request for "/" must notice
    // their absence without a restart.
    unlink(h.path("http/index.html").c_str());
    unlink(h.path("http/index_de.html").c_str());
    WebAnswer status = webGet(port, "/");
    EXPECT_EQ(200, status.status);
    EXPECT_TRUE(contains(status.body, "id=\"writers\""))
        << "a missing index serves the status page";
}

// Writes a session log of eight lines before the start and checks how the daemon shows it in
// English, in German and as JSON.
TEST(DaemonWeb, StatusPageLanguagesRefreshAndHistory)
{
    DaemonHarness::Options o = shippedPages();
    o.items["historyLength"] = "5";
    o.beforeStart = [](DaemonHarness& h) {
        copyShippedPages(h.path("http"));
        std::string sessions;
        // The lines differ where a check needs it: session 8 has 2097152 bytes, shown as 2 MB, the
        // others 1048576, shown as 1024 KB, and session 7 ends in cdrecord_timeout, shown with a
        // blank for the underscore.
        for (int i = 1; i <= 8; i++)
            sessions += "26-12-2" + std::to_string(i % 10) + " 10:00:0" + std::to_string(i) +
                " user" + std::to_string(i) + "@127.0.0.1 00:01 00:02 " +
                std::to_string(i == 8 ? 2097152 : 1048576) + " x " +
                (i == 7 ? "cdrecord_timeout" : "OK") + "\n";
        DaemonHarness::writeFile(h.path("log/sessions"), sessions);
    };
    DaemonHarness h(o);
    ASSERT_TRUE(h.start()) << h.output();

    WebAnswer en = webGet(h.port(), "/status.html?interval=30", "Accept-Language: en\r\n");
    ASSERT_EQ(200, en.status);
    EXPECT_TRUE(contains(en.body,
        "<meta http-equiv=\"Refresh\" content=\"30; url=http://localhost:" +
            std::to_string(h.port()) + "/status.html?interval=30\">"))
        << en.body.substr(0, 2000);
    EXPECT_TRUE(contains(en.body, ">Writers<"));
    EXPECT_TRUE(contains(en.body, ">Sessions<"));
    // With a history length of 5, sessions 8 down to 4 are on the page and 3 is the first one
    // dropped.
    for (int n = 8; n >= 4; n--)
        EXPECT_TRUE(contains(en.body, ">user" + std::to_string(n) + "@127.0.0.1<")) << n;
    EXPECT_FALSE(contains(en.body, ">user3@")) << "historyLength 5";
    EXPECT_LT(en.body.find(">user8@"), en.body.find(">user4@")) << "newest first";
    EXPECT_TRUE(contains(en.body, ">2 MB</td>"));
    EXPECT_TRUE(contains(en.body, ">1024 KB</td>"));
    EXPECT_TRUE(contains(en.body, ">cdrecord timeout</td>"));
    EXPECT_TRUE(contains(en.body, ">PYXSIM")) << "the simulated writers are listed";
    EXPECT_FALSE(contains(en.body, "<i18n>"));

    WebAnswer de = webGet(h.port(), "/status.html", "Accept-Language: de-DE, de;q=0.9\r\n");
    EXPECT_TRUE(contains(de.body, ">Brenner<"));
    EXPECT_TRUE(contains(de.body, ">Sitzungen<"));
    EXPECT_TRUE(contains(de.body, ">frei<"));
    EXPECT_FALSE(contains(de.body, "http-equiv=\"Refresh\"")) << "no interval, no refresh";

    WebAnswer json = webGet(h.port(), "/status.json");
    // Parsing below throws on text that is not JSON, so a failed request has to end the test here.
    ASSERT_EQ(200, json.status);
    EXPECT_TRUE(contains(json.header, "Content-Type: application/json\r\n"));
    nlohmann::json doc = nlohmann::json::parse(json.body);
    // The three drives of the options give three writers and three queues. The size is asserted
    // first because the lines below index into the arrays.
    ASSERT_EQ(3u, doc["writers"].size()) << json.body;
    EXPECT_EQ(1, doc["writers"][0]["number"]);
    EXPECT_EQ("free", doc["writers"][0]["state"]);
    ASSERT_EQ(3u, doc["queues"].size());
    // Writers are numbered from 1, so the queue at index 2 belongs to writer 3.
    EXPECT_EQ(3, doc["queues"][2]["writer"]);
    EXPECT_EQ(0, doc["queues"][2]["length"]);
    EXPECT_EQ(5u, doc["history"].size());
    // The number counts the logged sessions, not the rows shown: the first of the five entries is
    // number 8.
    EXPECT_EQ(8, doc["history"][0]["number"]);
    // Of the eight logged sessions seven end in OK, and the expected total is 7.
    EXPECT_EQ(7, doc["statistics"]["sessionsTotal"]);
    EXPECT_EQ(10, doc["connections"]["max"]);

    WebAnswer about = webGet(h.port(), "/about.html");
    EXPECT_TRUE(contains(about.body, ">Cdrecord-dummy ")) << about.body;
    EXPECT_TRUE(contains(about.body, ">genisoimage ")) << "the mkisofs of the tool checks";
    EXPECT_TRUE(contains(about.body, "<h2 align=\"center\">Pyxserver 2.6.5d</h2>"));
}

// A client's words reach the status page (the history's user word, a project name),
// and the page's markers are filled in after the history is in: a user word that
// spells a marker must show as it is, never as the configured value behind it.
TEST(DaemonWeb, ClientWordsThatSpellMarkersShowAsThemselves)
{
    DaemonHarness::Options o = shippedPages();
    o.items["showUsers"] = "on";
    o.configLines.push_back("eMailOnError=admin@example.org");
    const char* words[] = {"@eMailOnError@", "x@eMailOnError", "@VERSION@", "me@127.0.0.1"};
    o.beforeStart = [&words](DaemonHarness& h) {
        copyShippedPages(h.path("http"));
        std::string sessions;
        for (const char* word : words)
            sessions += "03-01-27 10:00:00 " + std::string(word) + " 00:01 00:02 1048576 x OK\n";
        DaemonHarness::writeFile(h.path("log/sessions"), sessions);
    };
    DaemonHarness h(o);
    ASSERT_TRUE(h.start()) << h.output();
    WebAnswer page = webGet(h.port(), "/status.html");
    ASSERT_EQ(200, page.status);
    EXPECT_FALSE(contains(page.body, "admin@example.org")) << "the configured address leaked";
    EXPECT_TRUE(contains(page.body, ">&#64;eMailOnError&#64;<"));
    EXPECT_TRUE(contains(page.body, ">x@eMailOnError<"));
    EXPECT_TRUE(contains(page.body, ">&#64;VERSION&#64;<"));
    EXPECT_TRUE(contains(page.body, ">me@127.0.0.1<")) << "one @ inside a word keeps its bytes";
}

TEST(DaemonWeb, StoreIsUnknownWithoutASpool)
{
    DaemonHarness::Options o = shippedPages();
    o.beforeStart = [](DaemonHarness& h) {
        copyShippedPages(h.path("http"));
        // rmdir removes only an empty directory, so this works as long as nothing has been put
        // into spool before the hook runs.
        rmdir(h.path("spool").c_str());
    };
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.waitForOutput("waiting for request...", 20000)) << h.output();
    WebAnswer a = webGet(h.port(), "/status.html");
    EXPECT_TRUE(contains(a.body, "? projects")) << a.body;
    EXPECT_TRUE(contains(a.body, "? MB per project"));
    EXPECT_TRUE(contains(a.body, "Server Configuration Error")) << "the error box of <body>";
}

TEST(DaemonWeb, StatusPortRedirectsToTheMainPort)
{
    DaemonHarness::Options o = shippedPages();
    // Held until the end, so that nothing else takes the port before the status server
    // binds it.
    PortReservation reservation;
    ASSERT_TRUE(reservation.reserve());
    int statusPort = reservation.port();
    o.configLines = {"statusPortNo " + std::to_string(statusPort)};
    o.items["debug"] = "StatusServer";
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.waitForOutput("StatusServer started", 20000)) << h.output();
    WebAnswer a;
    for (int attempt = 0; attempt < 400 && a.status == 0; attempt++) {
        a = webRequest(statusPort, "GET /status.html HTTP/1.0\r\nHost: myserver:8080\r\n\r\n");
        if (a.status == 0)
            usleep(50000); // the thread binds its port after it logged its start
    }
    EXPECT_EQ(301, a.status) << a.raw;
    EXPECT_TRUE(
        contains(a.header, "Location: http://myserver:" + std::to_string(h.port()) + "\r\n"))
        << a.header;
    EXPECT_TRUE(h.waitForOutput("Status-Request 1 terminated", 5000)) << h.output();
}

// Starts a burn slow enough to be observed, polls the JSON until a writer reports progress, then
// checks the same writer on the HTML page.
TEST(DaemonWeb, BusyWriterShowsItsStateAndPercent)
{
    DaemonHarness::Options o = shippedPages();
    o.drives = {"reader", "cd-writer"};
    o.items["gracetime"] = "0";
    o.env["PYXSIM_SPEEDUP"] = "1"; // real time: 75 blocks a second at speed 1
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());
    TestClient client(h.port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(client.openProtocol(greeting));
    ASSERT_EQ("OK ", client.ask("setProtocol 3"));
    ASSERT_EQ("OK ", client.ask("newSession busy"));
    std::string bytes(3 << 20, 'x'); // some 1500 blocks: 20 seconds of writing
    ASSERT_EQ("OK file stored",
        client.ask("putFile big.bin " + std::to_string(bytes.size()) + " 644 1000000000", nullptr,
            20000, bytes));
    ASSERT_EQ("OK ", client.ask("setSpeed 1"));
    // Only sends the line: waiting for the reply here would use up the time in which the writer
    // can be seen at work.
    ASSERT_TRUE(client.sendLine("burnSession"));

    nlohmann::json writer;
    // Polls for up to 600 rounds with 100 ms between, about a minute. A percentage above 0 is
    // required, so the burn has really begun before the page is fetched.
    for (int i = 0; i < 600; i++) {
        nlohmann::json doc = nlohmann::json::parse(webGet(h.port(), "/status.json").body);
        for (const nlohmann::json& w : doc["writers"])
            if (w["state"] == "writing" && w["percent"].get<int>() > 0)
                writer = w;
        if (!writer.is_null())
            break;
        usleep(100000);
    }
    ASSERT_FALSE(writer.is_null()) << h.output();
    // The number is taken from the JSON because the test does not choose which drive burns.
    int number = writer["number"];
    WebAnswer page = webGet(h.port(), "/status.html");
    EXPECT_TRUE(contains(page.body, "writing (cdrecord)")) << page.body;
    EXPECT_TRUE(contains(page.body, "<td bgcolor=\"#ffffff\">" + std::to_string(number) + "</td>"));
    EXPECT_TRUE(contains(page.body, "%</td>"));
}

// Everything the server sent on client until it closed (bounded); "<open>" when it did
// not close within 20 seconds.
std::string answerOf(TestClient& client)
{
    std::string bytes;
    return client.readAll(bytes, 20000) ? bytes : "<open>";
}

TEST(DaemonWeb, UnfinishedRequestsWaitWithinTheirBudget)
{
    DaemonHarness h(shippedPages());
    ASSERT_TRUE(h.start());
    // 8 peers of one address that have begun a request and say no more wait; the 9th
    // is closed unanswered at once.
    std::vector<std::unique_ptr<TestClient>> slow;
    for (int i = 0; i < 8; i++) {
        slow.emplace_back(new TestClient(h.port(), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->sendRaw("GET /status.html HTTP/1.0\r\n")) << i;
    }
    TestClient ninth(h.port(), "127.0.0.2");
    ASSERT_TRUE(ninth.sendRaw("G"));
    EXPECT_EQ("", answerOf(ninth));
    EXPECT_TRUE(
        h.waitForOutput("closed unanswered, 8 web requests from 127.0.0.2 are waiting", 5000))
        << h.output();
    // A request that arrives whole never waits, from the same address too.
    TestClient whole(h.port(), "127.0.0.2");
    ASSERT_TRUE(whole.sendRaw("GET /status.html HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(0u, answerOf(whole).find("HTTP/1.0 200")) << "a whole request is answered";
    // One that finishes its request is answered and gives its place back.
    ASSERT_TRUE(slow.front()->sendRaw("\r\n"));
    EXPECT_EQ(0u, answerOf(*slow.front()).find("HTTP/1.0 200"));
    TestClient next(h.port(), "127.0.0.2");
    ASSERT_TRUE(next.sendRaw("GET /status.html HTTP/1.0\r\n"));
    ASSERT_TRUE(next.sendRaw("\r\n"));
    EXPECT_EQ(0u, answerOf(next).find("HTTP/1.0 200"));

    // The budget in all: with the 7 still waiting from 127.0.0.2, 64 addresses of 8 more
    // are 7 beyond it.
    std::vector<std::unique_ptr<TestClient>> many;
    for (int a = 0; a < 64; a++) {
        std::string source = "127.0.1." + std::to_string(a + 1);
        for (int i = 0; i < 8; i++) {
            many.emplace_back(new TestClient(h.port(), source));
            ASSERT_TRUE(many.back()->sendRaw("G")) << source;
        }
    }
    EXPECT_TRUE(h.waitForOutput("closed unanswered, 512 web requests are waiting", 5000, 7))
        << h.output();
    // None of them keeps the protocol from its clients.
    TestClient protocol(h.port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(protocol.openProtocol(greeting));
    EXPECT_EQ("OK connected", greeting.back());
}

// The count includes "." and "..", so it is meant for comparing two counts of the same directory.
// A directory that cannot be opened gives 0.
int countEntries(const std::string& dir)
{
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

// Reads the kilobytes that Linux reports after "VmRSS:". The 6 skips that label and atol skips the
// blanks before the number; without such a line the result is 0.
long residentKB(pid_t pid)
{
    std::string status = DaemonHarness::readFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : atol(status.c_str() + at + 6);
}

TEST(DaemonWeb, BoundsAndBadRequestsLeaveTheServerAsItWas)
{
    DaemonHarness h(shippedPages());
    ASSERT_TRUE(h.start());
    ASSERT_EQ(200, webGet(h.port(), "/status.html").status);
    std::string fds = "/proc/" + std::to_string(h.pid()) + "/fd";
    std::string tasks = "/proc/" + std::to_string(h.pid()) + "/task";
    for (int i = 0; i < 500; i++)
        ASSERT_EQ(200, webGet(h.port(), "/status.html").status) << "warming up";
    int fdsBefore = countEntries(fds), tasksBefore = countEntries(tasks);
    long rssBefore = residentKB(h.pid());

    struct Case {
        const char* name;
        std::string request;
        const char* logged;
    };
    const Case cases[] = {
        {"head beyond 16 KiB", "GET / HTTP/1.0\r\nX: " + std::string(17000, 'a') + "\r\n\r\n",
            "request too large"},
        {"101 header lines",
            "GET / HTTP/1.0\r\n" +
                [] {
                    std::string s;
                    for (int i = 0; i < 101; i++)
                        s += "X: y\r\n";
                    return s + "\r\n";
                }(),
            "too many header lines"},
        {"body beyond 64 KiB", "POST /config/x.html HTTP/1.0\r\nContent-Length: 70000\r\n\r\n",
            "request body too large"},
        {"malformed", "GET / HTTP/1.0 extra\r\n\r\n", "EOL expected"},
    };
    for (const Case& c : cases) {
        WebAnswer a = webRequest(h.port(), c.request);
        EXPECT_EQ("", a.raw) << c.name << ": closed without a response";
        EXPECT_TRUE(h.waitForOutput(std::string("Exception: ") + c.logged, 5000)) << c.name;
    }
    // 10,000 requests, every tenth malformed, from four clients that each send theirs
    // one after another.
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; t++)
        clients.emplace_back([&h, &answered] {
            for (int i = 0; i < 2500; i++) {
                bool bad = i % 10 == 0;
                WebAnswer a = webRequest(
                    h.port(), bad ? "GET / HTTP/1.0 x\r\n\r\n" : "GET /head HTTP/1.0\r\n\r\n");
                if (a.status == (bad ? 0 : 200))
                    answered++;
            }
        });
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(10000, answered.load());
    ASSERT_EQ(200, webGet(h.port(), "/status.html").status);
    // The connection pool keeps a thread for a while after its connection, up to its
    // limit (maxOpenConnections 10 and 16 spare threads): no more may be added.
    EXPECT_LE(countEntries(tasks), tasksBefore + 10 + 16);
    // Quiet: the lingering closes of the last connections have ended (at once on an idle
    // machine; the bound only stops a leak from hanging the test).
    for (int i = 0; i < 3000 && countEntries(fds) > fdsBefore; i++)
        usleep(10000);
    EXPECT_LE(countEntries(fds), fdsBefore);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Memory: flat but for the allocator's own slack (AddressSanitizer keeps freed
    // memory in quarantine and ThreadSanitizer keeps the history of every access, so a
    // sanitizer build grows by design).
    EXPECT_LT(residentKB(h.pid()), rssBefore + 4096) << rssBefore;
#else
    (void)rssBefore;
#endif
}

// A missing shared fragment does not keep the pages from being served; it is logged at
// level 1, once however many pages miss it. The editor's UTF-8 check box logs the
// mkisofs check as 0 or 1.
TEST(DaemonWeb, MissingFragmentIsLoggedOnceAndThePagesAreServed)
{
    DaemonHarness::Options o = shippedPages();
    o.beforeStart = [](DaemonHarness& h) {
        copyShippedPages(h.path("http"));
        unlink(h.path("http/head").c_str());
        unlink(h.path("http/footer").c_str());
    };
    DaemonHarness h(o);
    ASSERT_TRUE(h.start()) << h.output();
    for (const char* page : {"/status.html", "/status.html", "/"}) {
        WebAnswer a = webGet(h.port(), page);
        EXPECT_EQ(200, a.status) << page;
        EXPECT_TRUE(contains(a.body, "</body>")) << page;
    }
    for (const char* fragment : {"head", "footer"}) {
        EXPECT_EQ(1u, h.countInOutput(std::string(" L1 Cannot open ") + h.path("http/") + fragment))
            << fragment;
    }
    EXPECT_EQ(0u, h.countInOutput("Cannot open " + h.path("http/header")));

    WebAnswer editor = webGet(h.port(), "/config/index.html");
    EXPECT_EQ(200, editor.status);
    EXPECT_TRUE(contains(editor.body, "name=\"useUTF8\"")) << editor.body.substr(0, 2000);
    EXPECT_EQ(1u, h.countInOutput(" mkisofsWithUTF8=0\n") + h.countInOutput(" mkisofsWithUTF8=1\n"))
        << "the check box of the one page";
}

} // namespace

// Error mails need a mail program: with eMailOnError set and the program missing, the
// log says so once at start and the status page says so; with the program there, or
// without eMailOnError, neither does.
TEST(DaemonWeb, MissingMailProgramIsShownWhenErrorMailsAreAsked)
{
    const std::string problem = "eMailOnError is set, but the mail program ";
    const struct {
        const char* name;
        bool address;
        bool program;
    } cases[] = {
        {"address, no program", true, false},
        {"address and program", true, true},
        {"no address, no program", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DaemonHarness::Options o = shippedPages();
        o.drives = {"reader", "cd-writer"};
        if (c.address)
            o.configLines.push_back("eMailOnError=admin@example.org");
        o.beforeStart = [&c](DaemonHarness& h) {
            copyShippedPages(h.path("http"));
            std::string mail = h.path("tools/mail");
            if (c.program) {
                DaemonHarness::writeFile(mail, "#!/bin/sh\ncat >/dev/null\n");
                chmod(mail.c_str(), 0755);
            }
            h.options().env["PYX_MAIL"] = mail;
        };
        DaemonHarness h(o);
        ASSERT_TRUE(h.start()) << h.errorOutput();
        WebAnswer page = webGet(h.port(), "/status.html");
        ASSERT_EQ(200, page.status);
        std::string line = problem + h.path("tools/mail") +
            " is missing: error mails are not sent. They need a mail program and a mail transfer "
            "agent.";
        bool shown = c.address && !c.program;
        EXPECT_EQ(
            shown, contains(page.body, "<p class=\"notice\" id=\"mailProblem\">" + line + "</p>"))
            << page.body;
        EXPECT_EQ(shown ? 1u : 0u, h.countInOutput(problem)) << h.output();
        if (shown) {
            EXPECT_TRUE(contains(h.output(), " L1 " + line)) << h.output();
        }
    }
}
