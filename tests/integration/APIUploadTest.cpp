// Uploads through the JSON API against the running daemon: a 4 GB file keeps the
// server's memory flat (its VmHWM, read from /proc), a sender that falls silent is
// given up without leaving a byte in the project, and audio tracks take the rules of
// "putTrack".
#include "APIClient.h"
#include "DaemonHarness.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

using nlohmann::json;

// A field of /proc/PID/status in KiB ("VmHWM", "VmRSS"); -1 when it cannot be read.
long procStatusKB(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

class APIUpload : public ::testing::Test {
protected:
    void start(const std::map<std::string, std::string>& items = {},
        const std::map<std::string, std::string>& env = {})
    {
        DaemonHarness::Options o;
        o.drives = {"cd-writer"};
        o.items = items;
        o.env = env;
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
        client_.reset(new APIClient(daemon_->port()));
        ASSERT_TRUE(client_->anonymous());
        APIAnswer a = client_->call("POST", "/api/projects", json{{"name", "UP"}}.dump());
        ASSERT_EQ(201, a.status) << a.json.dump();
        project_ = a.json.value("project", "");
    }

    // The file of the project in the spool, by its name; "" when there is none.
    std::string spoolFile(const std::string& name)
    {
        for (const auto& e : std::filesystem::recursive_directory_iterator(daemon_->path("spool")))
            if (e.is_regular_file() && e.path().filename() == name)
                return e.path().string();
        return std::string();
    }

    // The head of a PUT of the file name with length bytes.
    std::string head(const std::string& name, long long length)
    {
        return "PUT /api/projects/" + project_ + "/files/" + name +
            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon_->port()) +
            "\r\nCookie: PyxSession=" + client_->cookie() + "\r\nX-Pyx-CSRF: " + client_->csrf() +
            "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    }

    static int statusOf(const std::string& raw)
    {
        return raw.size() > 12 ? atoi(raw.c_str() + 9) : 0;
    }

    std::unique_ptr<DaemonHarness> daemon_;
    std::unique_ptr<APIClient> client_;
    std::string project_;
};

TEST_F(APIUpload, FourGigabytesKeepTheServersMemoryFlat)
{
    std::map<std::string, std::string> env;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory from reuse for a while (its quarantine, up to
    // 256 MiB): the daemon's memory would grow by it whatever the upload does.
    const char* options = getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(options ? options : "") + ":quarantine_size_mb=0";
#endif
    start({{"maxMBytesPerSession", "5000"}, {"maxMBytesInSpoolDir", "6000"}}, env);
    // A first upload makes what every upload needs (its pieces, the protocol session):
    // the high-water mark after it is the base.
    ASSERT_EQ(201,
        client_->put("/api/projects/" + project_ + "/files/warm", std::string(3 << 20, 'w'))
            .status);
    long before = procStatusKB(daemon_->pid(), "VmHWM");
    ASSERT_GT(before, 0);

    const long long length = 4LL << 30;
    std::string piece(1 << 20, '\0');
    for (size_t i = 0; i < piece.size(); i++)
        piece[i] = char('a' + i % 26);
    TestClient c(daemon_->port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.sendRaw(head("big.bin", length)));
    long peakRSS = 0;
    for (long long sent = 0; sent < length; sent += (long long)piece.size()) {
        ASSERT_TRUE(c.sendRaw(piece)) << "after " << sent << " bytes";
        if (sent % (256LL << 20) == 0)
            peakRSS = std::max(peakRSS, procStatusKB(daemon_->pid(), "VmRSS"));
    }
    std::string answer;
    c.readAll(answer, 120000);
    ASSERT_EQ(201, statusOf(answer)) << answer;

    long after = procStatusKB(daemon_->pid(), "VmHWM");
    std::cout << "VmHWM " << before << " KiB before the 4 GB, " << after
              << " KiB after; VmRSS at most " << peakRSS << " KiB during it\n";
    EXPECT_LT(after - before, 32L * 1024)
        << "VmHWM " << before << " KiB before, " << after << " after";
    EXPECT_LT(peakRSS, before + 32L * 1024) << "VmRSS during the upload";
    std::string file = spoolFile("big.bin");
    ASSERT_FALSE(file.empty());
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(length, (long long)st.st_size);
    std::filesystem::remove(file);
}

TEST_F(APIUpload, ASilentSenderIsGivenUpAndLeavesNothing)
{
    start({}, {{"PYX_UPLOAD_SILENCE_MILLIS", "300"}});
    TestClient c(daemon_->port());
    ASSERT_TRUE(c.sendRaw(head("half.txt", 1000) + std::string(400, 'h')));
    std::string answer;
    ASSERT_TRUE(c.readAll(answer, 30000));
    EXPECT_EQ(400, statusOf(answer)) << answer;
    EXPECT_NE(std::string::npos, answer.find("{\"error\":\"the upload stopped before its end\"}"))
        << answer;
    EXPECT_EQ("", spoolFile("half.txt"));
    // The project goes on: the file sent again arrives whole.
    APIAnswer again =
        client_->put("/api/projects/" + project_ + "/files/half.txt", std::string(1000, 'h'));
    EXPECT_EQ(201, again.status) << again.json.dump();
    std::string file = spoolFile("half.txt");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(1000u, std::filesystem::file_size(file));
}

TEST_F(APIUpload, AFileLargerThanAProjectIsRefusedBeforeItsBytes)
{
    start({{"maxMBytesPerSession", "1"}});
    TestClient c(daemon_->port());
    // Only the head is sent: the answer comes without the body.
    ASSERT_TRUE(c.sendRaw(head("huge.bin", 2LL << 20)));
    std::string answer;
    c.readAll(answer, 30000);
    EXPECT_EQ(413, statusOf(answer)) << answer;
    EXPECT_NE(std::string::npos, answer.find("{\"error\":\"session to big\"}")) << answer;
    // Within the limit, pieces that pass it are refused with the same message.
    APIAnswer a =
        client_->put("/api/projects/" + project_ + "/files/a.bin", std::string(700000, 'a'));
    EXPECT_EQ(201, a.status);
    APIAnswer b =
        client_->put("/api/projects/" + project_ + "/files/b.bin", std::string(700000, 'b'));
    EXPECT_EQ(413, b.status);
    EXPECT_EQ("session to big", b.error());
    EXPECT_EQ("", spoolFile("b.bin"));
}

// HTTP/1.1 keeps the connection for the next upload; HTTP/1.0 is answered as the pages
// answer it; an upload refused before its body closes the connection, so that the body
// is never read as a request.
TEST_F(APIUpload, UploadsShareAConnectionInHTTP11)
{
    start({{"maxMBytesPerSession", "1"}});
    TestClient c(daemon_->port());
    ASSERT_TRUE(c.connected());
    // One answer on the connection: its status line, header lines and JSON line.
    auto readAnswer = [&](std::string* header) {
        std::string line, status;
        header->clear();
        if (!c.readLine(status, 10000))
            return std::string();
        while (c.readLine(line, 10000) && !line.empty())
            *header += line + "\n";
        c.readLine(line, 10000);
        return status;
    };
    std::string header;
    for (int i = 0; i < 3; i++) {
        std::string name = "k" + std::to_string(i) + ".txt";
        ASSERT_TRUE(c.sendRaw(head(name, 5) + "hello"));
        EXPECT_EQ("HTTP/1.1 201 Created", readAnswer(&header)) << name;
        EXPECT_NE(std::string::npos, header.find("Connection: keep-alive")) << header;
        EXPECT_FALSE(spoolFile(name).empty()) << name;
    }
    // Refused at its head: the body that follows is not read, and the connection goes.
    ASSERT_TRUE(c.sendRaw(head("huge.bin", 2LL << 20)));
    EXPECT_EQ("HTTP/1.1 413 Payload Too Large", readAnswer(&header));
    EXPECT_NE(std::string::npos, header.find("Connection: close")) << header;
    EXPECT_TRUE(c.waitClosed(10000));

    std::string old = head("old.txt", 3);
    old.replace(old.find("HTTP/1.1"), 8, "HTTP/1.0");
    TestClient plain(daemon_->port());
    ASSERT_TRUE(plain.sendRaw(old + "old"));
    std::string answer;
    ASSERT_TRUE(plain.readAll(answer, 10000));
    EXPECT_EQ(0u, answer.find("HTTP/1.0 201 Created\r\n")) << answer;
    EXPECT_NE(std::string::npos, answer.find("Connection: close")) << answer;
}

TEST_F(APIUpload, TracksTakeTheRulesOfPutTrack)
{
    start();
    std::string tracks = "/api/projects/" + project_ + "/tracks/";
    APIAnswer wav = client_->put(tracks + "1", audio::toneWAV(44100, 2, 0.5));
    EXPECT_EQ(201, wav.status) << wav.json.dump();
    APIAnswer flac = client_->put(tracks + "2", "fLaC", "X-Pyx-Type: flac\r\n");
    EXPECT_EQ(400, flac.status);
    EXPECT_EQ("X-Pyx-Type must be wav, mp3 or ogg", flac.error());
    APIAnswer number = client_->put(tracks + "0", "RIFF");
    EXPECT_EQ(400, number.status);
    EXPECT_EQ("missing or invalid argument", number.error());
}

} // namespace
