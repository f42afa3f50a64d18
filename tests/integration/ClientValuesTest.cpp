// What a client chooses against the running daemon in simulation mode: values that
// would read as options of the tools are refused where they are accepted, and those
// taken reach the tools as one argument each, checked in the command lines the
// simulator's tools log (growisofs-dummy reads its command line as growisofs 7.1);
// control characters decoded from escapes are refused as raw ones, and none reaches
// the spool's folder names or the log's bytes.
#include "ArgvLog.h"
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Argv;

class ClientValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTool("mkisofs") || !haveTool("isoinfo"))
            GTEST_SKIP() << "needs mkisofs and isoinfo (genisoimage)";
    }

    // A daemon with one writer of that kind ("cd-writer", "dvd-writer") whose autoloader
    // feeds medium.
    void startDaemon(const std::string& writer, const std::string& medium,
        const std::vector<std::pair<std::string, std::string>>& accounts = {})
    {
        DaemonHarness::Options o;
        o.accounts = accounts;
        o.drives = {writer};
        o.autoloadMedium = medium;
        o.items = {{"ejectOnReservation", "off"}};
        o.env["PYXSIM_SPEEDUP"] = "0";
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    std::unique_ptr<TestClient> connect(int protocol)
    {
        std::unique_ptr<TestClient> client(new TestClient(daemon_->port()));
        std::vector<std::string> greeting;
        EXPECT_TRUE(client->openProtocol(greeting));
        EXPECT_EQ("OK ", client->ask("setProtocol " + std::to_string(protocol)));
        return client;
    }

    // The arguments of every run of tool, in the order of the runs.
    std::vector<Argv> runsOf(const std::string& tool)
    {
        std::vector<Argv> runs;
        for (Argv& run : ArgvLog::read(daemon_->path("sim/") + ArgvLog::FileName))
            if (!run.empty() && run[0] == tool)
                runs.push_back(Argv(run.begin() + 1, run.end()));
        return runs;
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

// The names in folder.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dir != nullptr) {
        struct dirent* e = readdir(dir);
        if (e == nullptr)
            break;
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    }
    if (dir != nullptr)
        closedir(dir);
    return names;
}

// The control bytes of text other than line feeds and tabs, as "\xNN" each.
std::string controlBytes(const std::string& text)
{
    std::string found;
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            found += hex;
        }
    }
    return found;
}

size_t countOf(const Argv& args, const std::string& value)
{
    size_t n = 0;
    for (const std::string& arg : args)
        n += arg == value;
    return n;
}

size_t countStarting(const Argv& args, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& arg : args)
        n += arg.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// The argument after the first option, "" when there is none.
std::string after(const Argv& args, const std::string& option)
{
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == option)
            return args[i + 1];
    return "";
}

TEST_F(ClientValues, ValuesThatReadAsToolOptionsAreRefusedWithTheirOption)
{
    startDaemon("cd-writer", "CD-R");
    struct Case {
        int protocol;
        const char* line;
        const char* reply;
    } cases[] = {
        {3, "setVolumeID -Z/dev/scd0", "ERR the volume id may not begin with \"-\""},
        {4, "setVolumeID %2DZ/dev/scd0", "ERR the volume id may not begin with \"-\""},
        {3, "setBootImage -speed=1", "ERR the boot image may not begin with \"-\""},
        {3, "setBootImage /-speed=1", "ERR the boot image may not begin with \"-\""},
        {3, "setAcceptKey -dvd-compat", "ERR the accept key may not begin with \"-\""},
        {3, "setWriteProtection -use-the-force-luke=dao",
            "ERR the write protection key may not begin with \"-\""},
        {3, "newSession -Z/dev/scd0", "ERR the session name may not begin with \"-\""},
        {4, "openSession %2Dx", "ERR the session name may not begin with \"-\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::unique_ptr<TestClient> client = connect(c.protocol);
        ASSERT_EQ("OK ", client->ask("newSession kept"));
        EXPECT_EQ(c.reply, client->ask(c.line));
        // The refusal leaves the connection and its project as they were.
        EXPECT_EQ("OK ", client->ask("noop"));
        EXPECT_EQ(
            "OK file stored", client->ask("putFile a.txt 2 644 1000000000", nullptr, 20000, "a\n"));
    }
}

// Values with "-" inside them, for CD and DVD: each reaches the tools as one argument,
// after its own option, and nothing of them is read as an option of growisofs.
TEST_F(ClientValues, TakenValuesReachTheToolsAsOneArgumentEach)
{
    const std::string volume = "p -Z/dev/scd0";
    const std::string boot = "boot/-speed=1.img";
    const std::string preparer = "Key: k -dvd-compat, Pyxserver 2.6.5d";
    struct Medium {
        const char* writer;
        const char* medium;
    } media[] = {{"cd-writer", "CD-R"}, {"dvd-writer", "DVD+R"}};
    for (const Medium& m : media) {
        SCOPED_TRACE(m.medium);
        startDaemon(m.writer, m.medium);
        std::unique_ptr<TestClient> client = connect(3);
        // The session's name is its volume id.
        ASSERT_EQ("OK ", client->ask("newSession p\\_-Z/dev/scd0"));
        EXPECT_EQ("OK ", client->ask(std::string("setMedium ") + m.medium));
        std::string bytes(2048, 'b');
        EXPECT_EQ("OK file stored",
            client->ask("putFile " + boot + " 2048 644 1000000000", nullptr, 20000, bytes));
        EXPECT_EQ("OK ", client->ask("setBootImage " + boot));
        EXPECT_EQ("OK ", client->ask("setWriteProtection k\\_-dvd-compat"));
        EXPECT_EQ("OK cdrecord success", client->ask("burnSession", nullptr, 120000));

        // The runs that made the image (not the version checks at the start).
        std::vector<Argv> mkisofs;
        for (const Argv& args : runsOf("mkisofs-dummy"))
            if (countOf(args, ".") > 0)
                mkisofs.push_back(args);
        ASSERT_FALSE(mkisofs.empty());
        for (const Argv& args : mkisofs) {
            EXPECT_EQ(volume, after(args, "-volid"));
            EXPECT_EQ(boot, after(args, "-eltorito-boot"));
            EXPECT_EQ(preparer, after(args, "-p"));
            for (const std::string& value : {volume, boot, preparer})
                EXPECT_EQ(1u, countOf(args, value)) << value;
        }
        std::vector<Argv> writers =
            runsOf(std::string(m.writer) == "cd-writer" ? "cdrecord-dummy" : "growisofs-dummy");
        ASSERT_FALSE(writers.empty());
        const Argv& write = writers.back();
        if (std::string(m.writer) == "dvd-writer") {
            // One device option, the server's own, and none of the options in the values.
            EXPECT_EQ(1u, countStarting(write, "-Z") + countStarting(write, "-M"));
            EXPECT_EQ("/dev/scd0", after(write, "-Z"));
            EXPECT_EQ(0u, countStarting(write, "-speed"));
            EXPECT_EQ(0u, countOf(write, "-dvd-compat"));
            EXPECT_EQ(1u, countStarting(write, "-use-the-force-luke"));
            for (const std::string& value : {volume, boot, preparer})
                EXPECT_EQ(1u, countOf(write, value)) << value;
        } else {
            for (const std::string& value : {volume, boot, preparer})
                EXPECT_EQ(0u, countOf(write, value)) << value;
        }
        std::string image = daemon_->path("disc.iso");
        // The disc the autoloader took out after the write, else the one in the drive.
        if (daemon_->runProgram("Pyxsim", {"image", "0", image, "--out", "1"}, "").status != 0) {
            ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"image", "0", image}, "").status);
        }
        std::string header = shell("isoinfo -d -i '" + image + "'");
        EXPECT_NE(std::string::npos, header.find("Volume id: " + volume)) << header;
        EXPECT_NE(std::string::npos, header.find("El Torito")) << header;
    }
}

TEST_F(ClientValues, ControlCharactersFromEscapesAreRefusedAsRawOnes)
{
    startDaemon("cd-writer", "CD-R", {{"alice", "secret"}});
    struct Case {
        const char* line;
        bool ends; // the session ends after the refusal
    } cases[] = {
        {"newSession a%0Ab", false},
        {"openSession x%0D%0A123456%20T00001%20L1%20forged", false},
        {"setVolumeID x%1B[2Jy", false},
        {"setWriteProtection k%09", false},
        {"setBootImage b%7F", false},
        {"mkdir d%1B 755 1000000000", false},
        {"login alice%0A secret", false},
        // The announced bytes could not be told from commands.
        {"putFile a%0Ab.txt 2 644 1000000000", true},
        // Raw control bytes end the session, as they always did.
        {"setVolumeID raw\x1B[2J", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::unique_ptr<TestClient> client = connect(4);
        ASSERT_EQ("OK ", client->ask("newSession kept"));
        EXPECT_EQ("ERR command contains control-characters", client->ask(c.line));
        if (c.ends)
            EXPECT_TRUE(client->waitClosed(10000));
        else
            EXPECT_EQ("OK ", client->ask("noop"));
    }

    // "x/y" named the folder of "x_y"; it is refused for a project of a login, which
    // lives in a folder of that name.
    std::unique_ptr<TestClient> alice = connect(4);
    ASSERT_EQ("OK LOGIN completed", alice->ask("login alice secret"));
    EXPECT_EQ("OK ", alice->ask("newSession x_y"));
    EXPECT_EQ(
        "OK file stored", alice->ask("putFile f.txt 2 644 1000000000", nullptr, 20000, "f\n"));
    for (const char* line : {"newSession x/y", "openSession x%2Fy", "getSessionInfo alice x/y"})
        EXPECT_EQ("ERR the session name may not contain \"/\"", alice->ask(line)) << line;
    EXPECT_EQ("OK ", alice->ask("closeSession"));
    std::vector<std::string> folders = namesIn(daemon_->path("spool"));
    size_t projects = 0;
    for (const std::string& name : folders) {
        EXPECT_EQ("", controlBytes(name)) << name;
        projects += name.find("x_y") != std::string::npos;
    }
    EXPECT_EQ(1u, projects) << ::testing::PrintToString(folders);

    // A web request with control bytes in its address is refused as it is read.
    TestClient web(daemon_->port());
    ASSERT_TRUE(web.sendRaw("POST /x\x1B[2J\x7Fy HTTP/1.0\r\nContent-Length: 0\r\n\r\n"));
    std::string answer;
    EXPECT_TRUE(web.readAll(answer, 20000));

    // The log has none of them raw (the refused lines are not logged at all).
    std::string log = DaemonHarness::readFile(daemon_->path("daemon.out"));
    EXPECT_EQ("", controlBytes(log));
    EXPECT_EQ(std::string::npos, log.find("forged")) << "no line of a client's own";
}

} // namespace
