// The small pieces of the client: the escapes of command words, the figures of the
// display, server texts made harmless for a terminal, the server address, the password file and the status document.
#include "FakeServer.h"
#include "Format.h"
#include "Password.h"
#include "ServerAddress.h"
#include "ServerChoice.h"
#include "StatusReader.h"
#include "TerminalDisplay.h"
#include "protocol/ClientError.h"
#include "protocol/Connection.h"
#include "protocol/ProtocolWords.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each pair is checked both ways, encode from left to right and decode from right to left. The
// percent sign must itself be escaped: a name that really contains "%20" would otherwise come back
// with a blank.
TEST(ProtocolWords, EscapesWhatSplitsOrBreaksALine)
{
    // The escapes work on bytes, not characters, so a two-byte UTF-8 letter such as C3 BC becomes
    // two escapes, %C3%BC. The slash stays plain, which keeps paths readable. The literal with
    // \x9F is split because a hex escape would take the following "e" as another digit.
    const std::pair<std::string, std::string> cases[] = {
        {"plain-name_1.txt", "plain-name_1.txt"},
        {"with blank", "with%20blank"},
        {"100%", "100%25"},
        {"tab\there", "tab%09here"},
        {"new\nline", "new%0Aline"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
            "Gr%C3%BC%C3%9Fe"},
        {"a/b/c", "a/b/c"},
        {"del\x7F", "del%7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, ProtocolWords::encode(c.first)) << c.first;
        EXPECT_EQ(c.first, ProtocolWords::decode(c.second)) << c.second;
    }
    // Every byte survives the round trip; malformed escapes stay as they are.
    std::string all;
    // The counter is an int because a char could not reach the limit of 256. The zero byte is left
    // out, so the round trip is shown for 1 to 255.
    for (int b = 1; b < 256; b++)
        all += static_cast<char>(b);
    EXPECT_EQ(all, ProtocolWords::decode(ProtocolWords::encode(all)));
    // "zz" are no hex digits and "%4" ends after one digit, so neither is an escape.
    EXPECT_EQ("%zz%4", ProtocolWords::decode("%zz%4"));
}

TEST(Connection, LongLinesAndALastLineWithoutItsEnd)
{
    // A 200 KB line comes in bounded pieces; a line cut by the end of the stream counts.
    FakeServer server({{FakeServer::expect("PyxP"),
        FakeServer::sendRaw(std::string(200000, 'x') + "\n"), FakeServer::send("HINT maxCopies 7"),
        FakeServer::expect("noop"), FakeServer::sendRaw("HINT a\nOK done"), FakeServer::close()}});
    Connection connection("127.0.0.1", server.port(), 5000);
    std::string line;
    // Nothing has come yet: the server waits for "PyxP".
    EXPECT_EQ(Connection::Timeout, connection.pollLine(line));
    // This line lets the server's script go on to the long line and the first hint.
    connection.sendLine("PyxP");
    size_t bytes = 0;
    // Four pieces can hold the line only while MaxLine is at least 50,000 (4 x 50,000 = 200,000).
    // If MaxLine grew so that fewer pieces were enough, the loop would read on into the HINT line
    // and fail, so this count has to follow MaxLine.
    for (int piece = 0; piece < 4; piece++) {
        ASSERT_EQ(Connection::Line, connection.readLine(line, 5000));
        EXPECT_LE(line.size(), Connection::MaxLine);
        // The line end is not handed over, not even with the last piece.
        EXPECT_EQ(std::string::npos, line.find_first_not_of('x'));
        bytes += line.size();
    }
    // The sum shows that no byte is lost or doubled where the line is cut.
    EXPECT_EQ(200000u, bytes);
    // The hint comes straight after the fourth piece, so the end of the long line was used up with
    // it and leaves no empty line behind.
    ASSERT_EQ(Connection::Line, connection.readLine(line, 5000));
    EXPECT_EQ("HINT maxCopies 7", line);
    connection.sendLine("noop");
    ASSERT_EQ(Connection::Line, connection.readLine(line, 5000));
    EXPECT_EQ("HINT a", line);
    // Closed still fills in the line when bytes without a line end were left over. A caller that
    // ignores the text on Closed would lose the server's last answer.
    EXPECT_EQ(Connection::Closed, connection.readLine(line, 5000));
    EXPECT_EQ("OK done", line);
    EXPECT_TRUE(connection.closed());
}

TEST(Format, FiguresAndBars)
{
    EXPECT_EQ("1,204", Format::count(1204));
    EXPECT_EQ("0", Format::count(0));
    EXPECT_EQ("1,000,000", Format::count(1000000));
    // The units are decimal: 612,000,000 / 1,000,000 is 612 MB, and 1,200,000,000 / 1,000,000,000
    // is 1.2 GB.
    EXPECT_EQ("612 MB", Format::bytes(612000000));
    EXPECT_EQ("1.2 GB", Format::bytes(1200000000));
    EXPECT_EQ("12 bytes", Format::bytes(12));
    // 252 is 4 x 60 + 12; 3780 below is 3600 + 3 x 60.
    EXPECT_EQ("4 min 12 s", Format::duration(252));
    EXPECT_EQ("12 s", Format::duration(12));
    EXPECT_EQ("1 h 3 min", Format::duration(3780));
    EXPECT_EQ("1:05", Format::clock(65));
    // 3723 is 3600 + 2 x 60 + 3. Minutes get a leading zero only behind an hour, as "1:05" above
    // shows.
    EXPECT_EQ("1:02:03", Format::clock(3723));
    std::string bar = Format::bar("writing", 50, "1:00 left", 60);
    // The bar fills the given width exactly.
    EXPECT_EQ(60u, bar.size()) << bar;
    EXPECT_NE(std::string::npos, bar.find(" 50%  1:00 left")) << bar;
    EXPECT_NE(std::string::npos, bar.find("[#########")) << bar;
    // The label and the closing text hold no dash, so one found here could only come from the bar
    // itself.
    EXPECT_EQ(std::string::npos, Format::bar("x", 150, "", 40).find('-')); // clamped to full
    // The expected text has 12 characters, so the first 14 equal it only when the whole result is
    // 12 long: in so narrow a width the bar is dropped and nothing is padded.
    EXPECT_EQ("writing  50%", Format::bar("writing", 50, "", 14).substr(0, 14));
}

TEST(Format, PrintableReplacesEveryControlCharacter)
{
    // One control character gives one question mark, even when it takes two bytes as C2 9B does.
    // Valid UTF-8 sequences are taken whole, so the 82 inside the euro sign E2 82 AC stays.
    // Outside a valid sequence each byte stands alone: 80 to 9F are replaced and higher ones kept,
    // so E2 82 cut short becomes E2 and "?", and a Latin-1 E9 passes.
    const std::pair<const char*, const char*> cases[] = {
        {"plain text, 100%", "plain text, 100%"},
        {"\033]0;title\007", "?]0;title?"}, // the window title
        {"\033[2J\033[H", "?[2J?[H"}, // clear and home
        {"over\rwrite\n\t", "over?write??"},
        {"del\x7f", "del?"},
        {"\xc2\x9b"
         "31m",
            "?31m"}, // CSI as the code point U+009B
        {"\xc2\x80\xc2\x9f\xc2\xa0", "??\xc2\xa0"}, // U+0080, U+009F; U+00A0 stays
        {"\x9b"
         "31m",
            "?31m"}, // CSI as a raw byte
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbf",
            "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbf"},
        {"\xc0\x9b", "\xc0?"}, // an overlong form is no sequence: its bytes one by one
        {"\xe2\x82", "\xe2?"}, // a sequence cut short
        {"latin-1 \xe9t\xe9", "latin-1 \xe9t\xe9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, Format::printable(c.first)) << c.first;
}

// In bar mode the only escapes and carriage returns are the display's own (erase a
// line, go up one); none comes from a server text, in a step line or in a bar's label.
TEST(TerminalDisplay, ServerTextsCarryNoEscapes)
{
    // The text mixes the seven-bit escapes with both eight-bit forms of CSI, the raw byte 9B and
    // the code point C2 9B. The literals are split so that the digits after them are not read as
    // part of the hex escape.
    const std::string hostile = "\033]0;owned\007\033[2J\r\x9b"
                                "1A\xc2\x9b"
                                "2K";
    FILE* out = std::tmpfile();
    ASSERT_NE(nullptr, out);
    {
        // The inner block ends the display before the file is rewound, so whatever it writes up to
        // its end is in the text read back. The file must stay open until then.
        TerminalDisplay display(out, false, true, 80);
        display.step("reserved", "writer 1 (" + hostile + ") reserved");
        Progress p;
        // The key is plain and only ties this progress to the endProgress call below; the server
        // text is in the label.
        p.key = "writer 1";
        p.label = "writer 1 " + hostile;
        p.percent = 40;
        display.progress(p);
        display.info(hostile);
        display.warning(hostile);
        display.detail(hostile);
        display.endProgress("writer 1");
        display.finished(true, "done", "done: " + hostile);
    }
    std::rewind(out);
    std::string text;
    // The character is kept as an int so that a byte FF is not taken for EOF.
    for (int c; (c = std::fgetc(out)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(out);
    // The display's own sequences are taken out first, so any escape or carriage return still
    // there must come from a server text. The line feed put in their place cannot form a new
    // match, so the inner loop ends.
    for (const char* own : {"\r\033[K", "\033[A"})
        for (size_t at; (at = text.find(own)) != std::string::npos;)
            text.replace(at, std::strlen(own), "\n");
    EXPECT_EQ(std::string::npos, text.find('\033')) << text;
    EXPECT_EQ(std::string::npos, text.find('\r')) << text;
    EXPECT_EQ(std::string::npos, text.find('\x9b')) << text;
    EXPECT_NE(std::string::npos, text.find("\n?]0;owned??[2J??1A?2K\n")) << text;
    EXPECT_NE(std::string::npos, text.find("warning: ?]0;owned")) << text;
    // The step line has a parenthesis after "writer 1", so this match can only come from the label
    // of the progress.
    EXPECT_NE(std::string::npos, text.find("writer 1 ?]0;owned")) << text;
}

TEST(ServerAddress, HostAndPort)
{
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    // Without a port, 12411 is used. An address with several colons and no brackets is a host as a
    // whole, so "::1" has no port and an IPv6 host needs brackets to get one.
    const Case cases[] = {
        {"burner", "burner", 12411},
        {"burner:2000", "burner", 2000},
        {"127.0.0.1:1", "127.0.0.1", 1},
        {"[::1]:3000", "::1", 3000},
        {"[::1]", "::1", 12411},
        {"::1", "::1", 12411},
    };
    for (const Case& c : cases) {
        ServerAddress a = ServerAddress::parse(c.text);
        EXPECT_EQ(c.host, a.host) << c.text;
        EXPECT_EQ(c.port, a.port) << c.text;
    }
    // A port must be a whole number from 1 to 65535 with nothing after it, and a colon must be
    // followed by one. An empty host and an unclosed bracket are refused too.
    for (const char* bad :
        {"", ":12", "host:", "host:0", "host:65536", "host:12x", "[::1", "[::1]x"}) {
        try {
            ServerAddress::parse(bad);
            // Reached only when parse accepted the bad address.
            ADD_FAILURE() << bad;
        } catch (const ClientError& e) {
            EXPECT_EQ(ExitUsage, e.status()) << bad;
        }
    }
    setenv("PYXSERVER", "fromenv:99", 1);
    // An address given by the caller wins over PYXSERVER, and localhost is the last resort.
    EXPECT_EQ("fromenv", ServerAddress::choose("").host);
    EXPECT_EQ("given", ServerAddress::choose("given").host);
    unsetenv("PYXSERVER");
    EXPECT_EQ("localhost", ServerAddress::choose("").host);
}

// The names of a list, or the message of its refusal.
std::string listed(const std::string& text)
{
    // Both outcomes become one string, so a single table can hold lists and refusals. A refusal
    // starts with its exit status, as in "2 an empty entry...".
    try {
        std::string names;
        for (const ServerAddress& a : ServerAddress::parseList(text, "--server"))
            names += (names.empty() ? "" : " ") + a.name();
        return names;
    } catch (const ClientError& e) {
        return std::to_string(e.status()) + " " + e.what();
    }
}

TEST(ServerAddress, ListsOfServers)
{
    // Blanks around an entry are dropped. Duplicates are found after the default port is filled
    // in, so "a" and "a:12411" are the same server, and the first one keeps its place. One bad
    // entry refuses the whole list.
    const std::pair<const char*, const char*> cases[] = {
        {"a:12411,b,c:4711", "a:12411 b:12411 c:4711"},
        {"a, b ,[::1]:5", "a:12411 b:12411 [::1]:5"},
        {"a,a:12411,b,a", "a:12411 b:12411"}, // the same server twice is used once
        {"a,,b", "2 an empty entry in the server list of --server"},
        {"a,", "2 an empty entry in the server list of --server"},
        {"a,b:x", "2 invalid port in server address \"b:x\""},
        {"a,b:0", "2 invalid port in server address \"b:0\""},
        {"a,b:65536", "2 invalid port in server address \"b:65536\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, listed(c.first)) << c.first;

    // The file, when neither --server nor PYXSERVER gives one.
    TempDir config("pyxclient-config");
    ::mkdir(config.path("pyxclient").c_str(), 0700);
    // The configuration folder is redirected to the temporary one, so the servers file of whoever
    // runs the test plays no part.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    unsetenv("PYXSERVER");
    // A comment may also follow an entry, and empty lines and indentation are skipped. The
    // repeated first:1000 is dropped, which leaves two servers.
    config.write("pyxclient/servers",
        "# the site's servers\nfirst:1000  # the big one\n\n  second\nfirst:1000\n");
    std::vector<ServerAddress> fromFile = ServerAddress::chooseList("");
    ASSERT_EQ(2u, fromFile.size());
    EXPECT_EQ("first:1000", fromFile[0].name());
    EXPECT_EQ("second:12411", fromFile[1].name());
    EXPECT_EQ("given:12411", ServerAddress::chooseList("given")[0].name());
    setenv("PYXSERVER", "env1,env2", 1);
    EXPECT_EQ(2u, ServerAddress::chooseList("").size());
    unsetenv("PYXSERVER");
    config.write("pyxclient/servers", "# nothing but comments\n");
    // A servers file without any entry is an error and does not fall back to localhost.
    EXPECT_THROW(ServerAddress::chooseList(""), ClientError);
    // The environment belongs to the whole process, so later tests would otherwise look in a
    // folder that is gone.
    unsetenv("XDG_CONFIG_HOME");
}

// A server's answer from a document (empty: it did not answer).
ServerAnswer answer(const std::string& name, const std::string& document)
{
    ServerAnswer a;
    a.address = ServerAddress::parse(name);
    if (document.empty()) {
        // This text turns up again in the ranking, behind "did not answer: ".
        a.error = "connection refused";
        return a;
    }
    // The document goes through the real parser, so the ranking is tested on what StatusReader
    // makes of it.
    a.status = StatusReader::parse(document);
    a.answered = true;
    return a;
}

// A document of writers (state and media each) and their queue lengths.
std::string document(const std::vector<std::tuple<std::string, std::string, int>>& writers,
    const std::string& extra = "")
{
    nlohmann::json doc = {{"writers", nlohmann::json::array()}, {"queues", nlohmann::json::array()},
        {"configurationError", nullptr}};
    int number = 0;
    for (const auto& w : writers) {
        // Writers are numbered from 1 in the order given, and the queue entry carries the same
        // number. A reader uses up a number too, which is why the cases below expect "writer 2 is
        // free".
        number++;
        // "reader" in the place of the media marks a drive that only reads; its media are then
        // given as "-".
        bool reader = std::get<1>(w) == "reader";
        doc["writers"].push_back({{"number", number}, {"state", std::get<0>(w)},
            {"role", reader ? "reader" : "writer"}, {"media", reader ? "-" : std::get<1>(w)}});
        doc["queues"].push_back({{"writer", number}, {"length", std::get<2>(w)}});
    }
    // The pause applies to all drives of the document, so a paused server has no writer left to
    // use.
    if (extra == "paused")
        for (auto& w : doc["writers"])
            w["pauseReason"] = "paused by the administrator";
    if (extra == "misconfigured")
        doc["configurationError"] = "the job folder cannot be used";
    return doc.dump();
}

TEST(ServerChoice, FreeFirstThenTheShortestQueueThenTheFirstInTheList)
{
    const std::string cd = "CD-R, CD-RW";
    struct Case {
        const char* what;
        std::vector<ServerAnswer> answers;
        const char* medium;
        bool copy;
        std::string order; // the ranking, then " | " and the left out
        std::string firstWhy;
    };
    // Queues are compared per writer: "long" has 3 jobs for 1 writer, "short" has 2 + 1 = 3 jobs
    // for 2 writers, or 1.5 each, and comes first. With one job for one writer on both sides the
    // list order decides. A free writer counts as free only when its queue is empty. For a copy,
    // "single" is left out although its writer is free, because the master needs a drive of its
    // own.
    const Case cases[] = {
        {"the free one, though last",
            {answer("busy", document({{"writing", cd, 1}})), answer("down", ""),
                answer("free", document({{"free", "reader", 0}, {"free", cd, 0}}))},
            "CD-R", false, "free:12411 busy:12411 | down:12411: did not answer: connection refused",
            "writer 2 is free"},
        {"all busy: the fewest jobs per writer",
            {answer("long", document({{"writing", cd, 3}})),
                answer("short", document({{"writing", cd, 2}, {"reserved", cd, 1}}))},
            "CD-R", false, "short:12411 long:12411 | ", "the shortest queue: 3 jobs for 2 writers"},
        {"a free writer with a queue is not free; a tie goes to the first",
            {answer("one", document({{"free", cd, 1}})),
                answer("two", document({{"free", cd, 1}}))},
            "CD-R", false, "one:12411 two:12411 | ", "the shortest queue: 1 job for 1 writer"},
        {"no writer for the medium, paused writers, a configuration error",
            {answer("cd", document({{"free", cd, 0}})),
                answer("paused", document({{"free", "DVD+R", 0}}, "paused")),
                answer("broken", document({{"free", "DVD+R", 0}}, "misconfigured")),
                answer("dvd", document({{"free", "DVD+R, DVD+RW", 0}}))},
            "DVD+R", false,
            "dvd:12411 | cd:12411: no writer for DVD+R that is not paused; paused:12411: no writer "
            "for DVD+R that is not paused; broken:12411: configuration error: the job folder "
            "cannot be used",
            "writer 1 is free"},
        {"a copy needs a second drive",
            {answer("single", document({{"free", cd, 0}})),
                answer("pair", document({{"free", "reader", 0}, {"free", cd, 0}}))},
            "CD-R", true, "pair:12411 | single:12411: no second drive to read the master",
            "writer 2 is free"},
    };
    for (const Case& c : cases) {
        ServerRanking r = ServerChoice::rank(c.answers, c.medium, c.copy);
        std::string order;
        for (const ServerAddress& a : r.order)
            order += (order.empty() ? "" : " ") + a.name();
        // The separator is added even when no server is left out, so such expectations end in " |
        // ".
        order += " | ";
        for (size_t i = 0; i < r.leftOut.size(); i++)
            order += (i ? "; " : "") + r.leftOut[i];
        EXPECT_EQ(c.order, order) << c.what;
        // The reasons may be empty when no server is ranked, and front() must not be called then.
        EXPECT_EQ(c.firstWhy, r.why.empty() ? "" : r.why.front()) << c.what;
    }
}

TEST(Password, FileOnlyItsOwnerMayRead)
{
    TempDir dir("pyxclient-pw");
    std::string path = dir.path("pw");
    // Only the first line is the password: the blank inside it stays, its line end and the second
    // line do not count.
    dir.write("pw", "s3cret word\nsecond line\n");
    chmod(path.c_str(), 0600);
    EXPECT_EQ("s3cret word", Password::readFile(path));
    // Read permission for the group alone is enough for a refusal, and the message names the mode
    // in octal.
    chmod(path.c_str(), 0640);
    try {
        Password::readFile(path);
        ADD_FAILURE() << "a file that the group may read was taken";
    } catch (const ClientError& e) {
        EXPECT_EQ(ExitUsage, e.status());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("mode 0640")) << e.what();
    }
    try {
        Password::readFile(path + ".missing");
        ADD_FAILURE();
    } catch (const ClientError& e) {
        EXPECT_EQ(ExitUsage, e.status());
    }
}

TEST(StatusReader, ReadsTheWritersAndRefusesOtherDocuments)
{
    // The second writer has no holder and no reservedSeconds, and carries an unknown field.
    // Unknown fields are skipped, and missing ones get a default instead of refusing the document.
    ServerStatus status = StatusReader::parse(R"({"writers":[
        {"number":1,"type":"PYXSIM CD-RW","state":"writing","percent":40,"holder":"bob@h","reservedSeconds":0},
        {"number":2,"type":"PYXSIM DVD","state":"free","percent":0,"extra":[1,2]}],
        "queues":[0,1],"connections":{"open":2,"max":10}})");
    ASSERT_EQ(2u, status.writers.size());
    EXPECT_EQ(1, status.writers[0].number);
    EXPECT_EQ("PYXSIM CD-RW", status.writers[0].type);
    EXPECT_EQ("writing", status.writers[0].state);
    EXPECT_EQ(40, status.writers[0].percent);
    EXPECT_EQ("bob@h", status.writers[0].holder);
    EXPECT_EQ("free", status.writers[1].state);
    EXPECT_EQ("", status.writers[1].holder);
    // -1 means that the field was missing, which keeps it apart from a reported 0.
    EXPECT_EQ(-1, status.writers[1].reservedSeconds);
    // Two of these are not JSON at all. The others are valid JSON of the wrong shape: an array at
    // the top, writers that are no array, and no "writers" key.
    for (const char* bad : {"", "[]", "{\"writers\":3}", "{\"writer\":[]}", "<html>"}) {
        try {
            StatusReader::parse(bad);
            ADD_FAILURE() << bad;
        } catch (const ClientError& e) {
            EXPECT_EQ(ExitJobFailed, e.status()) << bad;
        }
    }
}

} // namespace
