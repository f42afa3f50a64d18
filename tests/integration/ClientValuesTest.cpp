// What a client chooses against the running daemon in simulation mode: values that
// would read as options of the tools are refused where they are accepted, and those
// taken reach the tools as one argument each, checked in the command lines the
// simulator's tools log (growisofs-dummy reads its command line as growisofs 7.1).
#include "ArgvLog.h"
#include "DaemonHarness.h"

#include <gtest/gtest.h>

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
    void startDaemon(const std::string& writer, const std::string& medium)
    {
        DaemonHarness::Options o;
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

} // namespace
