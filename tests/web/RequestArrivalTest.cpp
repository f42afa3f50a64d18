// When a web request has all arrived: fed byte by byte, each request is complete at
// the byte where its reader would have read all it reads.
#include "web/RequestArrival.h"

#include "MemoryStream.h"
#include "foundation/Exception.h"
#include "web/HTTPRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The length of the shortest beginning of bytes at which arrival says it is complete,
// fed one byte at a time; 0 when it never is.
size_t completeAt(const std::string& bytes)
{
    RequestArrival arrival;
    std::string sent;
    for (char c : bytes) {
        sent += c;
        if (arrival.arrived(sent))
            return sent.size();
    }
    return 0;
}

} // namespace

TEST(RequestArrival, CompleteWhereTheReaderStopsReading)
{
    const std::string head = "POST /config/ HTTP/1.0\r\nContent-Length: 5\r\n\r\n";
    const std::string longHead = "GET /" + std::string(20000, 'a');
    struct Case {
        const char* name;
        std::string bytes;
        size_t at; // 0: the whole of bytes
    } cases[] = {
        {"CR LF lines", "GET / HTTP/1.0\r\nHost: a\r\n\r\n", 0},
        {"LF lines", "GET / HTTP/1.0\nHost: a\n\n", 0},
        {"a blank line of blanks", "head / HTTP/1.0\r\n \t\r\n", 0},
        {"a lone CR is known by the byte after it", "GET / HTTP/1.0\r\n\rX", 0},
        {"a form with its body", head + "abcde", 0},
        {"a form beyond the body bound", "POST /config/ HTTP/1.0\r\nContent-Length: 70000\r\n\r\n",
            0},
        {"a form without a length", "POST /config/ HTTP/1.0\r\n\r\n", 0},
        {"an upload at its head, whatever its length",
            "PUT /api/p/files/a HTTP/1.1\r\nContent-Length: 4000000000\r\n\r\n", 0},
        {"a delete with its body", "DELETE /api/p HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}", 0},
        {"the protocol line", "PyxP\n", 0},
        {"the protocol line in any case", "pyxp HTTP/1.0\r\n", 0},
        {"an unknown method is its first word", "OPTIONS / HTTP/1.0\r\n\r\n", 8},
        {"a line end before the method", "\r\nGET / HTTP/1.0\r\n\r\n", 1},
        {"a head beyond the bound", longHead, RequestLimits().maxHeadBytes + 1},
    };
    for (const Case& c : cases) {
        size_t expected = c.at ? c.at : c.bytes.size();
        EXPECT_EQ(expected, completeAt(c.bytes)) << c.name;
    }
    EXPECT_EQ(0u, completeAt(head + "abcd")) << "a body byte short";
    EXPECT_EQ(0u, completeAt("GET / HTTP/1.0\r\nHost: a\r\n")) << "no empty line yet";
    EXPECT_EQ(0u, completeAt("PyxP HTTP/1.0")) << "the protocol line not ended";
}

// What it calls complete, the reader reads from those bytes alone: the head, and a
// form's body.
TEST(RequestArrival, TheReaderNeedsNothingMore)
{
    for (std::string bytes : {std::string("GET /a HTTP/1.0\r\nAccept-Language: de\r\n\r\n"),
             std::string("POST /config/ HTTP/1.1\r\ncontent-length:3\r\n\r\nx=1")}) {
        ASSERT_EQ(bytes.size(), completeAt(bytes)) << bytes;
        MemoryStream stream(bytes);
        std::unique_ptr<HTTPRequest> request;
        try {
            request.reset(new HTTPRequest(stream.in()));
            if (request->isMethod("POST")) {
                EXPECT_EQ("x=1", request->readBody());
            }
        } catch (Exception* e) {
            ADD_FAILURE() << e->getMessage().cText() << " in " << bytes;
            delete e;
        }
        EXPECT_EQ("", stream.rest()) << bytes;
    }
}
