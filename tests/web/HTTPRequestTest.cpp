// The request reader over bytes in memory: the parsing rules, the messages and the bounds.
#include "web/HTTPRequest.h"

#include "MemoryStream.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/socket.h>

namespace {

// What reading one request gave: the fields, or the message of its Exception.
struct Outcome {
    // Stays empty when the constructor returned. After an exception the fields below keep their
    // defaults, because they are copied only once the constructor is done, so a failed case shows
    // just its message and the unread bytes.
    std::string error;
    std::string method, uri, protocol, host, languages, rest;
    long long contentLength = 0;
};

// Builds a request from bytes and flattens it into plain strings, so that a test can compare
// fields after the request and its stream are gone. The stream is declared first because the
// request reads from it.
Outcome readRequest(const std::string& bytes, const RequestLimits& limits = RequestLimits())
{
    MemoryStream stream(bytes);
    Outcome o;
    try {
        HTTPRequest r(stream.in(), limits);
        o.method = r.method.cText();
        o.uri = r.uri.cText();
        o.protocol = r.protocol.cText();
        o.host = r.host.cText();
        // The list becomes one string, each entry as name/quality and a blank: "de_DE/100 fr/75 ".
        // One comparison then covers the names, the qualities and the order.
        for (int i = 0; i < r.acceptLanguage.size(); i++) {
            const AcceptLanguage::Entry& e = r.acceptLanguage.at(i);
            o.languages += e.name() + "/" + std::to_string(e.quality) + " ";
        }
        o.contentLength = r.contentLength;
    } catch (Exception* e) {
        // Exceptions arrive here as pointers, so the catcher has to delete them; the owner does so
        // at the end of the block, after the message was copied.
        std::unique_ptr<Exception> owned(e);
        o.error = e->getMessage().cText();
    }
    // Draining the stream has to wait until the constructor has returned or thrown, since both
    // read from the same position. What is left shows exactly where the reader stopped.
    o.rest = stream.rest();
    return o;
}

TEST(HTTPRequest, ParsesRequestLinesAndHeaders)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* method;
        const char* uri;
        const char* protocol;
        const char* host;
        long long contentLength;
    };
    // In these cases a Content-Length that is missing, negative or not wholly a number reads as 0
    // and is no error: "12ab" gives 0, not 12. The host is cut at its colon, so "myserver:8080"
    // gives "myserver", while the URI keeps its port.
    const Case cases[] = {
        {"plain GET", "GET /index.html HTTP/1.0\r\n\r\n", "GET", "/index.html", "HTTP/1.0", "", 0},
        {"line feeds only", "get / HTTP/1.1\nHost: a\n\n", "get", "/", "HTTP/1.1", "a", 0},
        {"absolute URL with a port arrives whole", "GET http://h:8080/x HTTP/1.0\r\n\r\n", "GET",
            "http://h:8080/x", "HTTP/1.0", "", 0},
        {"host without its port", "HEAD / HTTP/1.0\r\nHost: myserver:8080\r\n\r\n", "HEAD", "/",
            "HTTP/1.0", "myserver", 0},
        {"header names in any case", "POST /c HTTP/1.0\r\nCONTENT-length: 10\r\nhost: h\r\n\r\n",
            "POST", "/c", "HTTP/1.0", "h", 10},
        {"header without value", "GET / HTTP/1.0\r\nHost:\r\nX-Empty:\r\n\r\n", "GET", "/",
            "HTTP/1.0", "", 0},
        {"negative length counts as none", "POST / HTTP/1.0\r\nContent-Length: -5\r\n\r\n", "POST",
            "/", "HTTP/1.0", "", 0},
        {"unreadable length counts as none", "POST / HTTP/1.0\r\nContent-Length: 12ab\r\n\r\n",
            "POST", "/", "HTTP/1.0", "", 0},
    };
    for (const Case& c : cases) {
        Outcome o = readRequest(c.bytes);
        EXPECT_EQ("", o.error) << c.name;
        EXPECT_EQ(c.method, o.method) << c.name;
        EXPECT_EQ(c.uri, o.uri) << c.name;
        EXPECT_EQ(c.protocol, o.protocol) << c.name;
        EXPECT_EQ(c.host, o.host) << c.name;
        EXPECT_EQ(c.contentLength, o.contentLength) << c.name;
        // Each case ends with its empty line, so an empty rest means the reader consumed that line
        // too. A body would start at the very next byte.
        EXPECT_EQ("", o.rest) << c.name;
    }
}

TEST(HTTPRequest, OtherMethodsAreReadAsTheirFirstWordOnly)
{
    // The second line has no colon and would be refused as a header. No error comes because
    // reading ends after "PyxP"; even the blank behind the word is still in the stream for whoever
    // goes on reading.
    Outcome o = readRequest("PyxP HTTP/1.0\r\nlogin x\n");
    EXPECT_EQ("", o.error);
    EXPECT_EQ("PyxP", o.method);
    EXPECT_EQ("", o.uri);
    EXPECT_EQ(" HTTP/1.0\r\nlogin x\n", o.rest);
}

// The API reads its headers as sent: an origin with its port, a list of cookies, the
// last of a header sent twice; PUT and DELETE are read whole like POST.
TEST(HTTPRequest, HeaderValuesReadAsSent)
{
    MemoryStream stream("PUT /api/x HTTP/1.1\r\nOrigin: http://127.0.0.1:12411\r\n"
                        "cookie: a=1; PyxSession=ab12\r\nX-Pyx-Mode: 644\r\n"
                        "X-Pyx-Mode: 600\r\nContent-Length: 3\r\n\r\nabc");
    HTTPRequest r(stream.in());
    EXPECT_TRUE(r.isMethod("PUT"));
    EXPECT_EQ("/api/x", std::string(r.uri.cText()));
    EXPECT_EQ("http://127.0.0.1:12411", r.headerValue("Origin"));
    EXPECT_EQ("a=1; PyxSession=ab12", r.headerValue("Cookie"));
    // The header came as 644 and then as 600, so the later value wins; the lower-case name finds
    // it all the same.
    EXPECT_EQ("600", r.headerValue("x-pyx-mode"));
    // A header that was not sent gives an empty string, the same as one sent without a value, so a
    // caller cannot tell the two apart by this method.
    EXPECT_EQ("", r.headerValue("X-Pyx-Mtime"));
    EXPECT_EQ(3, r.contentLength);
    // The constructor reads only the head. The three bytes announced by Content-Length stay in the
    // stream until someone asks for them.
    EXPECT_EQ("abc", stream.rest());

    MemoryStream del("DELETE /api/projects/p HTTP/1.0\r\n\r\n");
    HTTPRequest d(del.in());
    EXPECT_TRUE(d.isMethod("DELETE"));
    EXPECT_EQ("HTTP/1.0", std::string(d.protocol.cText()));
}

TEST(HTTPRequest, MalformedRequestsThrowTheirMessage)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // The messages tell how far the reader came: each word of the request line has its own, then
    // the line end, then the colon of a header. Input that ends before the empty line is reported
    // as a missing colon, not as a separate error.
    const Case cases[] = {
        {"empty", "", "method expected"},
        {"line end first", "\r\n", "method expected"},
        {"method alone", "GET\r\n", "URI expected"},
        {"no protocol", "GET /\r\n", "protocol expected"},
        {"colon at the end", "GET http: \r\n", "protocol expected"},
        {"four words", "GET / HTTP/1.0 x\r\n\r\n", "EOL expected"},
        {"header without colon", "GET / HTTP/1.0\r\nHost x\r\n\r\n", ": expected"},
        {"input ends in the headers", "GET / HTTP/1.0\r\nHost: x", ": expected"},
        {"input ends after the request line", "GET / HTTP/1.0\r\n", ": expected"},
        {"too many header lines",
            "GET / HTTP/1.0\r\n" +
                [] {
                    std::string h;
                    // 101 lines are one more than HundredHeaderLinesAreAccepted sends, so the two
                    // tests together fix the limit at exactly 100.
                    for (int i = 0; i < 101; i++)
                        h += "X: " + std::to_string(i) + "\r\n";
                    return h + "\r\n";
                }(),
            "too many header lines"},
        {"head beyond 16 KiB", "GET / HTTP/1.0\r\nX: " + std::string(17000, 'a') + "\r\n\r\n",
            "request too large"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error, readRequest(c.bytes).error) << c.name;
}

TEST(HTTPRequest, HundredHeaderLinesAreAccepted)
{
    std::string h = "GET / HTTP/1.0\r\n";
    for (int i = 0; i < 100; i++)
        h += "X: " + std::to_string(i) + "\r\n";
    // The empty line that closes the head is not counted as a header: 100 lines and this one still
    // pass.
    EXPECT_EQ("", readRequest(h + "\r\n").error);
}

TEST(HTTPRequest, LongWordsAndLongValuesAreCut)
{
    // A 3000-character URI arrives as three words: the request line has too many.
    EXPECT_EQ(
        "EOL expected", readRequest("GET /" + std::string(2999, 'u') + " HTTP/1.0\r\n\r\n").error);
    // Words beyond the first 1000 further words of a value are read and dropped.
    RequestLimits roomy;
    // 1 << 20 is 1,048,576 bytes. The value below has 1200 words of two bytes each, about 2400
    // bytes, so the head bound plays no part and only the word limit is at work.
    roomy.maxHeadBytes = 1 << 20;
    std::string value;
    for (int i = 0; i < 1200; i++)
        value += " w";
    Outcome o = readRequest("GET / HTTP/1.0\r\nHost: h" + value + "\r\n\r\n", roomy);
    EXPECT_EQ("", o.error);
    // The words are dropped without an error, and the host is still the first word of the value.
    EXPECT_EQ("h", o.host);
}

TEST(HTTPRequest, AcceptLanguageByQualityThenOrder)
{
    struct Case {
        const char* name;
        const char* value;
        const char* languages;
    };
    // Qualities are whole percentages, so q=0.75 gives 75, and a language without one gets 100.
    // Names come out as a lower-case language and an upper-case country joined by an underscore:
    // "de-at" gives "de_AT". Sorting by quality must be stable, or "de/80 en/80" could change
    // places.
    const Case cases[] = {
        {"falling quality", "de-DE, en;q=0.5, fr;q=0.75", "de_DE/100 fr/75 en/50 "},
        {"equal qualities keep their order", "de-CH, de;q=0.8, en;q=0.8", "de_CH/100 de/80 en/80 "},
        {"case and underscore", "EN_us;q=0.85", "en_US/85 "},
        {"q=1.0 and q=0 give 100", "fr;q=0, it;q=1.0", "fr/100 it/100 "},
        {"short and non-letter words are ignored", "x, e1, 12, de", "de/100 "},
        {"bad country is ignored", "de-C1, de-at", "de_AT/100 "},
    };
    for (const Case& c : cases) {
        Outcome o =
            readRequest(std::string("GET / HTTP/1.0\r\nAccept-Language: ") + c.value + "\r\n\r\n");
        EXPECT_EQ("", o.error) << c.name;
        EXPECT_EQ(c.languages, o.languages) << c.name;
    }
    std::string many;
    // Makes "aa, ba, ca" and so on, all with quality 100. The 20th name, at i = 19, is "ta" and
    // the 21st, at i = 20, is "ua", which is why the checks below look for these two.
    for (int i = 0; i < 21; i++)
        many += std::string(i ? ", " : "") + char('a' + i) + "a";
    Outcome o = readRequest("GET / HTTP/1.0\r\nAccept-Language: " + many + "\r\n\r\n");
    EXPECT_EQ(std::string::npos, o.languages.find("ua/")) << "the 21st language is ignored";
    EXPECT_NE(std::string::npos, o.languages.find("ta/100"));
}

TEST(HTTPRequest, BodyIsReadWithinItsBound)
{
    MemoryStream stream("POST /config/x.html HTTP/1.0\r\nContent-Length: 7\r\n\r\na=1&b=2rest");
    HTTPRequest r(stream.in());
    // Content-Length is 7 and "a=1&b=2" has seven bytes, so reading must stop there although more
    // input is waiting.
    EXPECT_EQ("a=1&b=2", r.readBody());
    EXPECT_EQ("rest", stream.rest());

    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // 64 KiB are 65,536 bytes, so 65537 is the first length refused. The first two cases send no
    // body, yet the size is what gets reported, not the missing bytes. The 23 digits do not fit a
    // long long and must still count as too large rather than as no length.
    const Case cases[] = {
        {"above 64 KiB", "POST / HTTP/1.0\r\nContent-Length: 65537\r\n\r\n",
            "request body too large"},
        {"huge length", "POST / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n",
            "request body too large"},
        {"cut short", "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc", "request body cut short"},
    };
    for (const Case& c : cases) {
        MemoryStream s(c.bytes);
        // Stands outside the try because these heads are well formed: only readBody is expected to
        // throw.
        HTTPRequest request(s.in());
        try {
            request.readBody();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (Exception* e) {
            std::unique_ptr<Exception> owned(e);
            EXPECT_STREQ(c.error, e->getMessage().cText()) << c.name;
        }
    }
}

TEST(HTTPRequest, SlowPeerIsDroppedAtTheDeadline)
{
    int fds[2];
    // The writing end stays open during the whole attempt. If it were closed, the reader would
    // meet the end of the input and report a missing colon instead of running into the deadline.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    const char part[] = "GET / HTTP/1.0\r\nHost: x\r\n"; // the final empty line never comes
    // The array includes the terminating zero byte, which must not be sent, hence the minus one.
    ASSERT_EQ(ssize_t(sizeof part - 1), write(fds[1], part, sizeof part - 1));
    RequestLimits quick;
    // 200 milliseconds keep the test short; the reader has to give up by itself, as no further
    // byte arrives.
    quick.maxMillis = 200;
    InputStream in(fds[0]);
    try {
        HTTPRequest r(in, quick);
        ADD_FAILURE() << "no exception";
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        EXPECT_STREQ("request too slow", e->getMessage().cText());
    }
    close(fds[0]);
    close(fds[1]);
}

} // namespace
