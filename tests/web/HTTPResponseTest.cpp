// The response: its header in order, the content types, the error body and the canned
// responses, sent through a PrintWriter into a pipe and on a socket; the file it is
// given, opened once.
#include "web/HTTPResponse.h"

#include "foundation/Exception.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Sends response (or only its header) through a pipe and returns the bytes.
std::string sent(HTTPResponse& response, bool headerOnly = false)
{
    // fds[0] is the reading end and fds[1] the writing end. Nothing reads while the response is
    // being sent, so it has to fit into the pipe's buffer or the write would block forever. Larger
    // bodies go through sentOnSocket.
    int fds[2];
    if (pipe(fds) != 0)
        return "<pipe failed>";
    {
        // The inner block ends the writer's life before its descriptor is closed below.
        PrintWriter out(fds[1]);
        if (headerOnly)
            response.sendHeader(out);
        else
            response.send(out);
    }
    // Without this close the loop below would never see the end of the input, because read returns
    // 0 only when no writing end is open.
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(fds[0]);
    return text;
}

// Sends response on one end of a socket pair (a reader drains the other end at once,
// so a large file cannot fill it) and returns the bytes.
std::string sentOnSocket(HTTPResponse& response, bool headerOnly = false)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return "<socketpair failed>";
    std::string text;
    // The thread appends to text by reference, so nobody else may touch text before the join.
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[1], buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
    });
    bool complete = response.sendTo(fds[0], headerOnly);
    // Has to come before the join: the reader stops only when this end is closed, and joining
    // first would wait forever.
    close(fds[0]);
    reader.join();
    close(fds[1]);
    // The prefix makes a partial transfer fail any comparison with the expected bytes, so callers
    // need no second check.
    return complete ? text : "<incomplete>" + text;
}

TEST(HTTPResponse, HeaderInItsOrder)
{
    HTTPResponse r;
    r.redirect("http://myserver:12411");
    // Written out in full because its size also goes into the expected Content-Length, which must
    // agree with the bytes that follow the empty line.
    std::string body = "<html>\n<head><title>Moved Permanently</title></head>\n"
                       "<body><h1>Error 301: Moved Permanently</h1></body>\n</html>\n";
    EXPECT_EQ("HTTP/1.0 301 Moved Permanently\r\n"
              "Location: http://myserver:12411\r\n"
              "Server: Pyxserver/2.6.5d\r\n"
              "Connection: close\r\n"
              "Content-Length: " +
            std::to_string(body.size()) +
            "\r\n"
            "Content-Type: text/html\r\n"
            "\r\n" +
            body,
        sent(r));
    // Only the body is counted; the header that was sent with it is not.
    EXPECT_EQ((long long)body.size(), r.getBytesSent());
}

TEST(HTTPResponse, CannedResponsesAndTheirBodies)
{
    struct Case {
        // A pointer to a member function lets one loop run each canned response on a fresh object.
        void (HTTPResponse::*build)();
        int status;
        const char* title;
    };
    const Case cases[] = {{&HTTPResponse::notFound, 404, "Not Found"},
        {&HTTPResponse::notImplemented, 501, "Not Implemented"}};
    for (const Case& c : cases) {
        HTTPResponse r;
        (r.*c.build)();
        std::string text = sent(r);
        // Position 0 means that the status line opens the response; the same text found later
        // would not do.
        EXPECT_EQ(0u, text.find("HTTP/1.0 " + std::to_string(c.status) + " " + c.title + "\r\n"))
            << c.title;
        EXPECT_NE(std::string::npos,
            text.find(std::string("<h1>Error ") + std::to_string(c.status) + ": " + c.title));
    }
}

TEST(HTTPResponse, BodiesGiveTheirLength)
{
    HTTPResponse text;
    text.setBody("0123456789", "text/plain");
    EXPECT_NE(std::string::npos,
        sent(text).find("Content-Length: 10\r\nContent-Type: text/plain\r\n\r\n0123456789"));

    TempDir dir("pyx-response");
    dir.write("empty.png", "");
    dir.write("data.txt", std::string(10000, 'x'));
    HTTPResponse empty;
    empty.setFile(dir.path("empty.png"));
    // An empty file still gets an explicit length of 0, and its type comes from the name, as there
    // are no bytes to judge by.
    EXPECT_NE(std::string::npos,
        sent(empty).find("Content-Length: 0\r\nContent-Type: image/png\r\n\r\n"));
    HTTPResponse file;
    file.setFile(dir.path("data.txt"));
    std::string got = sent(file);
    EXPECT_EQ(10000, file.getBytesSent());
    // The header ends at the first empty line; adding 4 skips its two line ends, so only the body
    // is compared.
    EXPECT_EQ(std::string(10000, 'x'), got.substr(got.find("\r\n\r\n") + 4));

    HTTPResponse head;
    head.setFile(dir.path("data.txt"));
    got = sent(head, true);
    // The four bytes of the empty line are the last ones sent, so no part of the file followed.
    EXPECT_EQ(got.size(), got.find("\r\n\r\n") + 4) << "the header alone";

    HTTPResponse missing;
    try {
        missing.setFile(dir.path("none.html"));
        ADD_FAILURE() << "no exception";
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        EXPECT_EQ("Cannot open " + dir.path("none.html"), e->getMessage().cText());
    }
}

TEST(HTTPResponse, OnASocketHeaderAndBodyGoOutWhole)
{
    TempDir dir("pyx-response");
    // The small file goes with its header in one piece, the large one by sendfile.
    std::string small(HTTPResponse::SmallFileBytes, 's');
    // Five times the small size and 17 bytes more, so the file is well over the limit and does not
    // end on a round block.
    std::string large(HTTPResponse::SmallFileBytes * 5 + 17, '\0');
    for (size_t i = 0; i < large.size(); i++)
        large[i] = char('a' + i % 23);
    dir.write("small.txt", small);
    dir.write("large.jar", large);
    dir.write("empty.png", "");
    struct Case {
        const char* name;
        const char* file; // null: a text body
        bool headerOnly;
        std::string body; // as sent
    };
    const Case cases[] = {
        {"text body", nullptr, false, "0123456789"},
        {"text body, HEAD", nullptr, true, ""},
        {"empty file", "empty.png", false, ""},
        {"small file", "small.txt", false, small},
        {"large file", "large.jar", false, large},
        {"large file, HEAD", "large.jar", true, ""},
    };
    for (const Case& c : cases) {
        HTTPResponse response;
        if (c.file) {
            // Starts as true so that the check after the call proves openFile set it to false.
            bool directory = true;
            ASSERT_TRUE(response.openFile(dir.path(c.file), directory)) << c.name;
            EXPECT_FALSE(directory) << c.name;
        } else {
            response.setBody("0123456789", "text/plain");
        }
        std::string got = sentOnSocket(response, c.headerOnly);
        // The sizes are compared first, which gives a readable number when bytes are missing.
        EXPECT_EQ(response.header().size() + c.body.size(), got.size()) << c.name;
        // A plain truth check keeps a failure from printing the whole large file.
        EXPECT_TRUE(got == response.header() + c.body) << c.name;
        // For HEAD the expected body is empty, so the count must be 0 although the header names
        // the full length.
        EXPECT_EQ((long long)c.body.size(), response.getBytesSent()) << c.name;
    }
}

TEST(HTTPResponse, OpenFileTellsMissingAndFoldersAndRefusesTheRest)
{
    TempDir dir("pyx-response");
    ASSERT_EQ(0, mkdir(dir.path("folder").c_str(), 0755));
    // A named pipe without a writer would block a plain open.
    ASSERT_EQ(0, mkfifo(dir.path("pipe").c_str(), 0644));
    dir.write("page.txt", "text");
    struct Case {
        const char* name;
        bool opened, directory, refused;
    };
    // A path that goes on below a regular file counts as missing, not as an error. A folder is not
    // opened but reported through the flag, and the named pipe is refused by an exception.
    const Case cases[] = {
        {"page.txt", true, false, false},
        {"missing.txt", false, false, false},
        {"page.txt/below", false, false, false},
        {"folder", false, true, false},
        {"pipe", false, false, true},
    };
    for (const Case& c : cases) {
        HTTPResponse response;
        // Begins as the opposite of the expected value, so a call that leaves the flag alone fails
        // the check.
        bool directory = !c.directory;
        bool opened = false, refused = false;
        try {
            opened = response.openFile(dir.path(c.name), directory);
        } catch (Exception* e) {
            std::unique_ptr<Exception> owned(e);
            refused = true;
            EXPECT_EQ("Cannot open " + dir.path(c.name), e->getMessage().cText()) << c.name;
        }
        EXPECT_EQ(c.opened, opened) << c.name;
        EXPECT_EQ(c.refused, refused) << c.name;
        // After an exception the flag carries no promise, so it is compared only when the call
        // returned.
        if (!refused) {
            EXPECT_EQ(c.directory, directory) << c.name;
        }
        EXPECT_EQ(c.opened, response.hasLength()) << c.name;
    }
}

TEST(HTTPResponse, ContentTypesByPath)
{
    struct Case {
        const char* path;
        const char* type;
    };
    // The ending is matched in its exact case, so "/a.HTML" is unknown. A name without any dot
    // counts as text, but in "/dir.d/README" the dot of the folder is enough to give the general
    // binary type.
    const Case cases[] = {
        {"/a.html", "text/html"},
        {"/favicon.ico", "image/x-icon"},
        {"/Tessera/x.jar", "application/x-jar"},
        {"/Tessera/x.jnlp", "application/x-java-jnlp-file"},
        {"/a.png", "image/png"},
        {"/a.gif", "image/gif"},
        {"/a.jpg", "image/jpeg"},
        {"/A.java", "text/plain"},
        {"/notes.txt", "text/plain"},
        {"/Tessera/i18n/Messages_de.properties", "text/plain"},
        {"/a.HTML", "application/octet-stream"},
        {"/dir.d/README", "application/octet-stream"},
        {"/README", "text/plain"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.type, HTTPResponse::contentTypeFor(c.path)) << c.path;
}

} // namespace
