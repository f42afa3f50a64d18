// The DVD runs against the drive simulator's growisofs, dvd+rw-format and
// dvd+rw-mediainfo, run as the server runs the real tools; the argument rules as tables.
#include "jobs/DvdWrite.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/JobReporter.h"
#include "queues/WriterStatus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The session side of a job: keeps every line the job sends.
class LineRecorder : public JobReporter {
public:
    BurnOptions& options() override { return options_; }
    const BurnOptions& options() const override { return options_; }
    Session* projectSession() override { return nullptr; }
    JobRequester requester() const override { return JobRequester(); }
    void replyOK(const char*, ...) override {}
    void replyERR(const char*, ...) override {}
    void sendLine(const char* keyword, const char* format, ...) override
    {
        char text[8192];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        lines.push_back(std::string(keyword) + " " + text);
    }
    void sendNumbered(int code, const char* text, int) override { lines.push_back(std::to_string(code) + " " + text); }
    bool isCommandCancelled() override { return false; }
    int waitForClient(int) override { return 0; }
    bool filterCancel(bool) override { return false; }
    bool isOffline() const override { return false; }
    void sendWriterStatus() override {}
    void setOffline(bool) override {}
    String* textHook(const String& text) override { return new String(text); }
    // The runs under test do not reserve a writer, so the medium checks are not asked.
    void readTOC() override {}
    bool isMediumOK() override { return true; }
    int nextToolRun() override { return ++toolRuns_; }

    bool has(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }
    bool hasPrefix(const std::string& prefix) const
    {
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

    std::vector<std::string> lines;
    BurnOptions options_;
    int toolRuns_ = 0;
};

std::string failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        return e->getMessage().cText();
    }
    return "(none)";
}

class DvdWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (system("command -v mkisofs >/dev/null && command -v isoinfo >/dev/null") != 0)
            GTEST_SKIP() << "needs mkisofs and isoinfo (genisoimage)";
        ASSERT_TRUE(dir_.ok());
        setenv("PYXSIM_DIR", dir_.path("room").c_str(), 1);
        setenv("PYXSIM_SPEEDUP", "0", 1);
        setenv("PyxserverConfig", dir_.path("config").c_str(), 1);
        dir_.write("password", "dvd-tests\n");
        mkdir(dir_.path("log").c_str(), 0700);
        mkdir(dir_.path("data").c_str(), 0700);
        mkdir(dir_.path("more").c_str(), 0700);
        dir_.write("data/a.txt", "first session\n");
        dir_.write("more/b.txt", "second session\n");
        configure("simulation on\n");
        sim("reset");
        sim("add dvd-writer");
        slot_ = &WriterStatus::slot(0);
        slot_->resetDisc();
        drive_.reset(new DvdDrive{slot_, String("/dev/sr0"), String("")});
    }
    void TearDown() override
    {
        Config::destroy();
        Log::instance().close();
        unsetenv("PYXSIM_DIR");
        unsetenv("PYXSIM_SPEEDUP");
        unsetenv("PyxserverConfig");
    }
    void configure(const std::string& extra, const std::string& mkisofs = "/usr/bin/mkisofs")
    {
        std::string bin = SIM_BINDIR;
        dir_.write("config", "logDir " + dir_.path("log") + "\nlogLevel 5\n" + "growisofsSimulationPath " + bin +
                                 "/growisofs-dummy\n" + "dvd+rw-formatSimulationPath " + bin +
                                 "/dvd+rw-format-dummy\n" + "dvd+rw-mediainfoPath " + bin +
                                 "/dvd+rw-mediainfo-dummy\n" + "mkisofsInternalPath " + mkisofs + "\n" + extra);
        Log::instance().configure(5, "", false, dir_.path("log").c_str());
        Log::instance().open(false);
        Config::destroy();
        Config::load(String(dir_.path("config").c_str()));
    }
    void sim(const std::string& command)
    {
        ASSERT_EQ(0, system((SIM_BINDIR "/Pyxsim " + command + " >/dev/null").c_str())) << command;
    }
    std::string sh(const std::string& command)
    {
        std::string out;
        FILE* p = popen(("cd '" + dir_.path("") + "' && (" + command + ") 2>&1").c_str(), "r");
        char buffer[4096];
        for (size_t n; p && (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        if (p)
            pclose(p);
        return out;
    }
    std::string mediumType() const
    {
        std::unique_ptr<String> type(slot_->mediumType());
        return type->cText();
    }
    GrowisofsPlan dataPlan(const char* folder, bool append)
    {
        GrowisofsPlan plan;
        plan.append = append;
        plan.mkisofsArgs = {"-R", "-J", "-quiet", "-p", "Key: abc, Pyxserver", "."};
        plan.workingDir.assign(dir_.path(folder).c_str());
        return plan;
    }

    TempDir dir_{"pyx-dvd"};
    WriterStatus* slot_ = nullptr;
    std::unique_ptr<DvdDrive> drive_;
    LineRecorder session_;
};

TEST(DvdWriteRules, AppendOnlyToADataMediumWithData)
{
    struct Case {
        bool blankTOC, format, data;
        int isBlank;
        bool append;
    } cases[] = {
        {false, false, true, 0, true},   {false, false, true, 1, false}, {false, false, true, -1, true},
        {true, false, true, 0, false},   {false, true, true, 0, false},  {false, false, false, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.append, DvdWrite::appendsSession(c.blankTOC, c.format, c.data, c.isBlank))
            << c.blankTOC << c.format << c.data << c.isBlank;
}

TEST(DvdWriteRules, GrowisofsArgumentsInOrder)
{
    GrowisofsPlan all;
    all.append = true;
    all.tty = true;
    all.dryRun = all.overburn = all.dvdVideo = true;
    all.speed = 4;
    all.mkisofsArgs = {"-R", "."};
    GrowisofsPlan image;
    image.imagePath.assign("/spool/1/image.iso");
    image.mkisofsArgs = {"-R"};  // an image takes no mkisofs arguments
    struct Case {
        const char* name;
        const GrowisofsPlan* plan;
        std::vector<std::string> args;
    } cases[] = {
        {"every option", &all,
         {"-M", "/dev/sr0", "-use-the-force-luke=notray,tty", "-dry-run", "-overburn", "-speed=4", "-dvd-video", "-R",
          "."}},
        {"image", &image, {"-Z", "/dev/sr0=/spool/1/image.iso", "-use-the-force-luke=notray"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.args, DvdWrite::growisofsArguments(*c.plan, String("/dev/sr0"))) << c.name;
}

TEST_F(DvdWriteTest, BlankDvdPlusRIsWrittenAfreshThenAppendedTo)
{
    sim("insert 0 DVD+R");
    DvdWrite::mediainfo(*drive_, String("DVD+R"));
    EXPECT_EQ("DVD+R", mediumType());
    EXPECT_EQ(1, slot_->disc.isBlank);
    bool appends = DvdWrite::appendsSession(false, false, true, slot_->disc.isBlank);
    EXPECT_FALSE(appends);
    DvdWrite::growisofs(session_, *drive_, dataPlan("data", appends));
    EXPECT_TRUE(session_.has("HINT growisofs started"));
    EXPECT_TRUE(session_.hasPrefix("HINT percentDone "));
    EXPECT_TRUE(session_.has("HINT fixating"));
    EXPECT_TRUE(session_.hasPrefix("HINT capacity 4590208 4590208 "));
    EXPECT_EQ(WriterStatus::Fixating, slot_->state);

    DvdWrite::mediainfo(*drive_, String("DVD+R"));
    EXPECT_EQ(0, slot_->disc.isBlank);
    appends = DvdWrite::appendsSession(false, false, true, slot_->disc.isBlank);
    ASSERT_TRUE(appends);
    session_.lines.clear();
    DvdWrite::growisofs(session_, *drive_, dataPlan("more", appends));
    // A DVD+R keeps its sessions: the new one starts after the first, which starts at 0.
    size_t executing = 0;
    while (executing < session_.lines.size() && session_.lines[executing].find("Executing") == std::string::npos)
        executing++;
    ASSERT_LT(executing, session_.lines.size()) << ::testing::PrintToString(session_.lines);
    const std::string& line = session_.lines[executing];
    ASSERT_EQ(0u, line.find("MKISOFS Executing '/usr/bin/mkisofs -C 0,")) << line;
    std::string start = line.substr(line.find(",") + 1, line.find(" -M") - line.find(",") - 1);
    // The blocks of the first session are no longer free.
    EXPECT_LT(slot_->disc.blocksFree, 2295104);
    sim("image 0 " + dir_.path("dvd.iso"));
    std::string files = sh("isoinfo -R -f -T " + start + " -i dvd.iso");
    EXPECT_NE(std::string::npos, files.find("/a.txt")) << files;
    EXPECT_NE(std::string::npos, files.find("/b.txt")) << files;
    std::string header = sh("isoinfo -d -T " + start + " -i dvd.iso");
    EXPECT_NE(std::string::npos, header.find("Data preparer id: Key: abc, Pyxserver\n")) << header;
}

TEST_F(DvdWriteTest, BlankDvdPlusRwIsFormattedAndBlanked)
{
    sim("insert 0 DVD+RW");
    DvdWrite::mediainfo(*drive_, String(""));
    EXPECT_EQ("DVD+RW", mediumType());
    EXPECT_EQ(1, slot_->disc.isBlank);
    DvdWrite::format(session_, *drive_, false);
    EXPECT_TRUE(session_.has("HINT dvd-format started"));
    EXPECT_TRUE(session_.has("HINT percentDone 100.000000"));
    EXPECT_EQ(100, slot_->percent);
    DvdWrite::growisofs(session_, *drive_, dataPlan("data", false));
    DvdWrite::mediainfo(*drive_, String(""));
    EXPECT_EQ(0, slot_->disc.isBlank);
    DvdWrite::blank(session_, *drive_, "all", false, 0);
    EXPECT_EQ(WriterStatus::Blanking, slot_->state);
    DvdWrite::mediainfo(*drive_, String(""));
    EXPECT_EQ(1, slot_->disc.isBlank);
}

TEST_F(DvdWriteTest, FailuresOfGrowisofsFailTheWrite)
{
    struct Case {
        const char* name;
        const char* setup;
        bool append;
        const char* message;  // the start of the failure
    } cases[] = {
        {"SCSI error of growisofs 7.1", "insert 0 DVD+R && fault 0 growisofs-sense", false, ":-[ WRITE@LBA="},
        {"abort", "insert 0 DVD+R && fault 0 growisofs-abort", false,
         ":-( next session would cross 4GB boundary, aborting..."},
        {"append to a blank medium", "insert 0 DVD+R && fault 0 none", true, "    you most likely want to use -Z option."},
        {"no medium", "eject 0", false, "unable to open /dev/sr0"},
        {"a CD in the DVD writer", "insert 0 CD-R", false, ":-( /dev/sr0: media is not recognized as recordable DVD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string setup = c.setup;
        for (size_t at = 0, next; at != std::string::npos; at = next == std::string::npos ? next : next + 4) {
            next = setup.find(" && ", at);
            sim(setup.substr(at, next == std::string::npos ? std::string::npos : next - at));
        }
        std::string message = failureOf([&] { DvdWrite::growisofs(session_, *drive_, dataPlan("data", c.append)); });
        EXPECT_EQ(0u, message.find(c.message)) << message;
    }
}

// Outside simulation growisofs finds the configured mkisofs as "genisoimage" first in
// its PATH (it ignores MKISOFS); a stand-in growisofs shows what it was given.
TEST_F(DvdWriteTest, RealModeGrowisofsFindsTheConfiguredMkisofs)
{
    dir_.write("growisofs", "#!/bin/sh\necho \"genisoimage=$(readlink \"$(command -v genisoimage)\")\"\n"
                            "echo \"MKISOFS=$MKISOFS\"\necho \"args=$*\"\n");
    dir_.write("my-mkisofs", "#!/bin/sh\n");
    chmod(dir_.path("growisofs").c_str(), 0755);
    chmod(dir_.path("my-mkisofs").c_str(), 0755);
    configure("simulation off\ngrowisofsPath " + dir_.path("growisofs") + "\n", dir_.path("my-mkisofs"));
    DvdWrite::growisofs(session_, *drive_, dataPlan("data", false));
    EXPECT_TRUE(session_.has("MKISOFS genisoimage=" + dir_.path("my-mkisofs")));
    EXPECT_TRUE(session_.has("MKISOFS MKISOFS=" + dir_.path("my-mkisofs")));
    EXPECT_TRUE(session_.has("MKISOFS args=-Z /dev/sr0 -use-the-force-luke=notray -R -J -quiet -p Key: abc, Pyxserver ."));
    // And a stand-in that fails as growisofs 7.1 does.
    dir_.write("growisofs", "#!/bin/sh\necho ':-( write failed: Input/output error'\nexit 133\n");
    EXPECT_EQ(":-( write failed: Input/output error",
              failureOf([&] { DvdWrite::growisofs(session_, *drive_, dataPlan("data", false)); }));
    dir_.write("growisofs", "#!/bin/sh\nexit 5\n");
    EXPECT_EQ("growisofs failed", failureOf([&] { DvdWrite::growisofs(session_, *drive_, dataPlan("data", false)); }));
}

}  // namespace
