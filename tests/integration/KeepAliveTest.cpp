// Persistent web connections, from outside: which requests keep their connection and
// how their answers say so, requests sent back to back, the bound on requests per
// connection, and idle kept-alive connections, which hold no place of the budget of
// unfinished requests and are closed after their idle time without a word.
#include "DaemonHarness.h"
#include "WebClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

DaemonHarness::Options plainFiles()
{
    DaemonHarness::Options o;
    o.drives = {"cd-writer"};
    o.beforeStart = [](DaemonHarness& h) {
        copyShippedPages(h.path("http"));
        DaemonHarness::writeFile(h.path("http/plain.txt"), "0123456789");
    };
    return o;
}

std::string get(const std::string& path, const std::string& headers = "")
{
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n";
}

TEST(KeepAlive, EachRequestKeepsOrClosesItsConnectionAsItAsks)
{
    DaemonHarness h(plainFiles());
    ASSERT_TRUE(h.start()) << h.output();
    struct Case {
        const char* name;
        std::string request;
        const char* statusLine;
        bool kept;
    };
    const Case cases[] = {
        {"HTTP/1.0 as ever", "GET /plain.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", false},
        {"HTTP/1.0 asking to keep", "GET /plain.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
            "HTTP/1.0 200 OK", false},
        {"HTTP/1.1 asking to close", get("/plain.txt", "Connection: close\r\n"), "HTTP/1.0 200 OK",
            false},
        {"close among options", get("/plain.txt", "Connection: TE, Close\r\n"), "HTTP/1.0 200 OK",
            false},
        {"a file", get("/plain.txt"), "HTTP/1.1 200 OK", true},
        {"the status page", get("/status.html"), "HTTP/1.1 200 OK", true},
        {"the status for programs", get("/status.json"), "HTTP/1.1 200 OK", true},
        {"a page", get("/"), "HTTP/1.1 200 OK", true},
        {"missing", get("/nothing.png"), "HTTP/1.1 404 Not Found", true},
        {"HEAD", "HEAD /plain.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200 OK", true},
        {"a body left unread", "POST /plain.txt HTTP/1.1\r\nContent-Length: 3\r\n\r\na=b",
            "HTTP/1.1 501 Not Implemented", false},
        {"unknown method as ever", "BREW / HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented",
            false},
    };
    for (const Case& c : cases) {
        TestClient client(h.port());
        ASSERT_TRUE(client.connected()) << c.name;
        ASSERT_TRUE(client.sendRaw(c.request)) << c.name;
        bool head = c.request.compare(0, 4, "HEAD") == 0;
        WebAnswer a = readWebAnswer(client, head, 10000, c.kept ? 0 : 10000);
        EXPECT_EQ(c.statusLine, a.statusLine) << c.name;
        EXPECT_TRUE(contains(
            a.header, c.kept ? "\r\nConnection: keep-alive\r\n" : "\r\nConnection: close\r\n"))
            << c.name << "\n"
            << a.header;
        if (!c.kept) {
            EXPECT_TRUE(a.closed) << c.name;
            continue;
        }
        // Kept: the same connection carries the next request, and its close.
        ASSERT_TRUE(client.sendRaw(get("/plain.txt", "Connection: close\r\n"))) << c.name;
        WebAnswer next = readWebAnswer(client, false, 10000, 10000);
        EXPECT_EQ("HTTP/1.0 200 OK", next.statusLine) << c.name;
        EXPECT_EQ("0123456789", next.body) << c.name;
        EXPECT_TRUE(next.closed) << c.name;
    }
    EXPECT_FALSE(contains(h.output(), "Exception")) << h.output();
}

TEST(KeepAlive, RequestsSentBackToBackAreAnsweredInTheirOrder)
{
    DaemonHarness h(plainFiles());
    ASSERT_TRUE(h.start()) << h.output();
    TestClient client(h.port());
    ASSERT_TRUE(client.connected());
    // All in one send, the last only begun; it is finished after the others' answers.
    std::string last = get("/status.json", "Connection: close\r\n");
    ASSERT_TRUE(client.sendRaw(get("/plain.txt") + "HEAD /status.html HTTP/1.1\r\n\r\n" +
        get("/none") + last.substr(0, 9)));
    WebAnswer first = readWebAnswer(client);
    WebAnswer head = readWebAnswer(client, true);
    WebAnswer missing = readWebAnswer(client);
    EXPECT_EQ("0123456789", first.body);
    EXPECT_EQ("HTTP/1.1 200 OK", head.statusLine);
    EXPECT_TRUE(contains(head.header, "Content-Type: text/html\r\n"));
    EXPECT_EQ("HTTP/1.1 404 Not Found", missing.statusLine);
    ASSERT_TRUE(client.sendRaw(last.substr(9)));
    WebAnswer json = readWebAnswer(client, false, 10000, 10000);
    EXPECT_EQ("HTTP/1.0 200 OK", json.statusLine);
    EXPECT_TRUE(contains(json.header, "Content-Type: application/json\r\n"));
    EXPECT_TRUE(json.closed);
}

TEST(KeepAlive, TheLastRequestOfTheBoundClosesTheConnection)
{
    DaemonHarness h(plainFiles());
    ASSERT_TRUE(h.start()) << h.output();
    TestClient client(h.port());
    ASSERT_TRUE(client.connected());
    const int bound = 1000; // HTTPServer::MaxRequestsPerConnection
    // Sent in batches, so that some wait in the lobby between them and some are
    // served back to back.
    int answered = 0;
    WebAnswer a;
    while (answered < bound) {
        std::string batch;
        for (int i = 0; i < 10; i++)
            batch += get("/plain.txt");
        ASSERT_TRUE(client.sendRaw(batch));
        for (int i = 0; i < 10 && answered < bound; i++, answered++) {
            a = readWebAnswer(client);
            ASSERT_EQ("0123456789", a.body) << "request " << answered + 1;
            if (answered + 1 < bound) {
                ASSERT_TRUE(contains(a.header, "Connection: keep-alive\r\n"))
                    << "request " << answered + 1;
            }
        }
    }
    EXPECT_EQ("HTTP/1.1 200 OK", a.statusLine);
    EXPECT_TRUE(contains(a.header, "Connection: close\r\n")) << a.header;
    EXPECT_TRUE(client.waitClosed(10000));
}

TEST(KeepAlive, IdleConnectionsHoldNoPlaceAndCloseWithoutAWord)
{
    DaemonHarness h(plainFiles());
    ASSERT_TRUE(h.start()) << h.output();
    // More idle kept-alive connections from one address than unfinished requests may
    // wait from it (8).
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < 12; i++) {
        idle.emplace_back(new TestClient(h.port()));
        ASSERT_TRUE(idle.back()->sendRaw(get("/plain.txt")));
        ASSERT_EQ("0123456789", readWebAnswer(*idle.back()).body) << i;
    }
    // An unfinished request still finds a place, and finishes.
    TestClient slow(h.port());
    std::string request = get("/plain.txt", "Connection: close\r\n");
    ASSERT_TRUE(slow.sendRaw(request.substr(0, 10)));
    WebAnswer json = webRequest(h.port(), get("/status.json", "Connection: close\r\n"));
    EXPECT_EQ(200, json.status) << "served while the request waits";
    ASSERT_TRUE(slow.sendRaw(request.substr(10)));
    EXPECT_EQ("0123456789", readWebAnswer(slow).body);
    // So do the idle ones, each with its next request; then they fall silent and are
    // closed after the idle time, with nothing sent (no protocol greeting).
    for (auto& c : idle) {
        ASSERT_TRUE(c->sendRaw(get("/plain.txt")));
        ASSERT_EQ("0123456789", readWebAnswer(*c).body);
    }
    for (auto& c : idle) {
        std::string after;
        EXPECT_TRUE(c->readAll(after, 20000));
        EXPECT_EQ("", after);
    }
    EXPECT_FALSE(contains(h.output(), "closed unanswered")) << h.output();
    EXPECT_FALSE(contains(h.output(), "Exception")) << h.output();
}

} // namespace
