// The small pieces of the client: the escapes of command words, the figures of the
// display, the server address, the password file and the status document.
#include "FakeServer.h"
#include "Format.h"
#include "Password.h"
#include "ServerAddress.h"
#include "StatusReader.h"
#include "protocol/ClientError.h"
#include "protocol/Connection.h"
#include "protocol/ProtocolWords.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Calls the client's building blocks directly, mostly with tables of an input and its expected
// result. The Connection test alone needs a peer, a FakeServer that plays a fixed script on a
// local port. Bad input has to throw a ClientError, whose status() is the exit status: ExitUsage
// for what the user gave, ExitJobFailed for a status document that cannot be read. The tests
// depend on no order; the one that sets PYXSERVER in the process removes it again.
TEST(ProtocolWords, EscapesWhatSplitsOrBreaksALine)
{
    // The literal with \x9F is split before its "e", because a hex escape takes every hex digit
    // that follows and "e" is one.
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
    // Each pair is checked both ways, so decode() must also leave words without escapes as they
    // are.
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, ProtocolWords::encode(c.first)) << c.first;
        EXPECT_EQ(c.first, ProtocolWords::decode(c.second)) << c.second;
    }
    // Every byte survives the round trip; malformed escapes stay as they are.
    std::string all;
    // Starts at 1, so the zero byte is not part of the round trip.
    for (int b = 1; b < 256; b++)
        all += static_cast<char>(b);
    EXPECT_EQ(all, ProtocolWords::decode(ProtocolWords::encode(all)));
    // "zz" are no hex digits and "%4" is one digit short.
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
    connection.sendLine("PyxP");
    // Four pieces have to carry 200,000 bytes, so MaxLine must be at least 50,000; with a smaller
    // one this loop needs more rounds.
    size_t bytes = 0;
    for (int piece = 0; piece < 4; piece++) {
        ASSERT_EQ(Connection::Line, connection.readLine(line, 5000));
        EXPECT_LE(line.size(), Connection::MaxLine);
        EXPECT_EQ(std::string::npos, line.find_first_not_of('x'));
        bytes += line.size();
    }
    EXPECT_EQ(200000u, bytes);
    // The newline that ends the long line must not show up as an empty line of its own between the
    // last piece and the hint.
    ASSERT_EQ(Connection::Line, connection.readLine(line, 5000));
    EXPECT_EQ("HINT maxCopies 7", line);
    // The script sends its last bytes and closes after this word has arrived, so the reads above
    // cannot meet the end of the stream.
    connection.sendLine("noop");
    ASSERT_EQ(Connection::Line, connection.readLine(line, 5000));
    EXPECT_EQ("HINT a", line);
    // Closed comes together with text in line: a caller has to use line before it gives up on the
    // connection.
    EXPECT_EQ(Connection::Closed, connection.readLine(line, 5000));
    EXPECT_EQ("OK done", line);
    EXPECT_TRUE(connection.closed());
}

TEST(Format, FiguresAndBars)
{
    EXPECT_EQ("1,204", Format::count(1204));
    EXPECT_EQ("0", Format::count(0));
    EXPECT_EQ("1,000,000", Format::count(1000000));
    // Units are decimal: 612,000,000 bytes would be about 584 in units of 1,048,576.
    EXPECT_EQ("612 MB", Format::bytes(612000000));
    EXPECT_EQ("1.2 GB", Format::bytes(1200000000));
    EXPECT_EQ("12 bytes", Format::bytes(12));
    // 252 = 4 * 60 + 12.
    EXPECT_EQ("4 min 12 s", Format::duration(252));
    EXPECT_EQ("12 s", Format::duration(12));
    EXPECT_EQ("1 h 3 min", Format::duration(3780));
    EXPECT_EQ("1:05", Format::clock(65));
    // 3723 = 3600 + 2 * 60 + 3; minutes and seconds get two digits once something stands before
    // them.
    EXPECT_EQ("1:02:03", Format::clock(3723));
    // The last argument is the width of the whole line, label and remark included, and the line
    // fills it exactly.
    std::string bar = Format::bar("writing", 50, "1:00 left", 60);
    EXPECT_EQ(60u, bar.size()) << bar;
    EXPECT_NE(std::string::npos, bar.find(" 50%  1:00 left")) << bar;
    EXPECT_NE(std::string::npos, bar.find("[#########")) << bar;
    EXPECT_EQ(std::string::npos, Format::bar("x", 150, "", 40).find('-')); // clamped to full
    // The expected text has 12 characters and substr() would let 14 through, so at this width
    // there is neither a bar nor padding.
    EXPECT_EQ("writing  50%", Format::bar("writing", 50, "", 14).substr(0, 14));
}

TEST(ServerAddress, HostAndPort)
{
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    // 12411 is the port when none is given. An IPv6 address needs brackets to carry a port; a bare
    // "::1" is a host as a whole.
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
    // Ports run from 1 to 65535 with nothing after the digits, and a bracket has to be closed and
    // followed by a colon or the end.
    for (const char* bad :
        {"", ":12", "host:", "host:0", "host:65536", "host:12x", "[::1", "[::1]x"}) {
        try {
            ServerAddress::parse(bad);
            ADD_FAILURE() << bad;
        } catch (const ClientError& e) {
            EXPECT_EQ(ExitUsage, e.status()) << bad;
        }
    }
    // The order of choice is the argument, then PYXSERVER, then localhost. The variable is removed
    // before the third case, which would otherwise find it.
    setenv("PYXSERVER", "fromenv:99", 1);
    EXPECT_EQ("fromenv", ServerAddress::choose("").host);
    EXPECT_EQ("given", ServerAddress::choose("given").host);
    unsetenv("PYXSERVER");
    EXPECT_EQ("localhost", ServerAddress::choose("").host);
}

TEST(Password, FileOnlyItsOwnerMayRead)
{
    TempDir dir("pyxclient-pw");
    std::string path = dir.path("pw");
    dir.write("pw", "s3cret word\nsecond line\n");
    // The mode is set outright, so that the umask of the test run has no say in it.
    chmod(path.c_str(), 0600);
    // Just the first line counts, without its newline; the blank inside it belongs to the
    // password.
    EXPECT_EQ("s3cret word", Password::readFile(path));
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
    // The second writer lacks holder and reservedSeconds and has a field the reader does not know;
    // neither makes the document invalid.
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
    // -1 marks a missing value, which stays distinct from a reported 0.
    EXPECT_EQ(-1, status.writers[1].reservedSeconds);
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
