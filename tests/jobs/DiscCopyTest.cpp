// Disc copies with cdrecord and cdrdao between virtual drives: the target must come out
// identical to the master; the argument rules as tables.
#include "jobs/DiscCopy.h"

#include "JobSimulatorTest.h"
#include "queues/WriterStatus.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs both copying tools between simulated drives: drive 0 holds the master, drive 1 takes the
// copy, and drive 2 serves to write an audio master.
class DiscCopyTest : public JobSimulatorTest {
protected:
    // The order of the "add" commands fixes the drive numbers, and with them the addresses used
    // below: the reader is 0,0,0 and /dev/sr0, the writers are 0,1,0 and 0,2,0.
    void prepare() override
    {
        dir_.write("data/a.txt", std::string(200000, 'm'));
        ASSERT_EQ("", sh("cd data && mkisofs -quiet -R -J . > ../master.iso"));
        sim("add reader");
        sim("add cd-writer");
        sim("add cd-writer");
        target_ = &WriterStatus::slot(1);
        target_->resetDisc();
        // The source is given twice because the tools name it differently: cdrecord gets the
        // device path, cdrdao the address.
        drives_.reset(new CopyDrives{target_, String("0,1,0"), String("/dev/sr0"), String("0,0,0"),
            String(""), &settings_, nullptr});
        plan_.speed = 8;
        plan_.gracetime = 2;
    }
    // cmp prints nothing for equal files, so empty output means identical bytes. The copy must
    // have been exported to copy.iso with the "image" command first.
    bool copyIsMaster() { return sh("cmp copy.iso master.iso") == ""; }

    WriterStatus* target_ = nullptr;
    std::unique_ptr<CopyDrives> drives_;
    CopyPlan plan_;
};

// An option that is off leaves no argument behind. The same plan gives each tool its own form:
// "-dummy" becomes "--simulate" and "speed=16" becomes "--speed 16", while burnfree, gracetime and
// multi do not reach cdrdao. "-multi" appears though `all` never sets it, so multi is on by
// default.
TEST(DiscCopyRules, ArgumentsInOrder)
{
    CopyDrives drives{nullptr, String("0,1,0"), String("/dev/sr0"), String("0,0,0"), String(""),
        nullptr, nullptr};
    CopyPlan all;
    all.extraArgs = {"-eject"};
    all.burnFree = all.dummy = true;
    all.gracetime = 2;
    all.speed = 16;
    CopyPlan plain;
    plain.multi = false;
    plain.speed = 4;
    EXPECT_EQ((std::vector<std::string>{"-eject", "driveropts=burnfree", "-dummy", "gracetime=2",
                  "-multi", "speed=16", "-v", "-isosize", "/dev/sr0"}),
        DiscCopy::cdrecordArguments(all, drives));
    EXPECT_EQ((std::vector<std::string>{"speed=4", "-v", "-isosize", "/dev/sr0"}),
        DiscCopy::cdrecordArguments(plain, drives));
    EXPECT_EQ((std::vector<std::string>{"copy", "-n", "--on-the-fly", "-eject", "--simulate",
                  "--speed", "16", "-v", "2", "--source-device", "0,0,0", "--device", "0,1,0"}),
        DiscCopy::cdrdaoArguments(all, drives));
}

TEST_F(DiscCopyTest, DataCdCopiedByCdrecordAndCdrdaoIsTheMaster)
{
    sim("insert 0 CD-ROM --image " + dir_.path("master.iso"));
    sim("insert 1 CD-R");
    DiscCopy::cdrecordCopy(session_, *drives_, plan_);
    EXPECT_TRUE(session_.hasPrefix("HINT capacity "));
    EXPECT_TRUE(session_.hasPrefix("HINT Track 01: "));
    EXPECT_EQ(WriterStatus::Fixating, target_->state);
    sim("image 1 " + dir_.path("copy.iso"));
    EXPECT_TRUE(copyIsMaster());

    // The first copy used up the disc, so cdrdao gets a blank one. The recorded lines are cleared
    // too, or the "Track 01" line of the cdrecord run would satisfy the check below.
    sim("insert 1 CD-R");
    target_->resetDisc();
    session_.lines.clear();
    DiscCopy::cdrdaoCopy(session_, *drives_, plan_);
    EXPECT_EQ(1, target_->disc.firstTrackData);
    EXPECT_TRUE(session_.hasPrefix("HINT Track 01: "));
    EXPECT_EQ(100, target_->percent);
    sim("image 1 " + dir_.path("copy.iso"));
    EXPECT_TRUE(copyIsMaster());
}

TEST_F(DiscCopyTest, AudioCdCopiedByCdrdaoHasNoDataTrack)
{
    // An audio master written on the second writer, copied onto the first.
    std::string pcm(176400, '\0');
    // One second of silence: 44100 samples of 2 channels with 2 bytes each are 176400 bytes.
    dir_.write("t.wav", audio::wavHeader(1, 2, 44100, 16, (uint32_t)pcm.size()) + pcm);
    sim("insert 2 CD-R");
    // sh() hands back the output, so the exit status is echoed into it and looked for there.
    std::string written =
        sh(SIM_BINDIR "/cdrecord-dummy dev=0,2,0 gracetime=2 -v -pad -dao t.wav; echo rc=$?");
    ASSERT_NE(std::string::npos, written.find("rc=0")) << written;
    sim("insert 1 CD-R");
    CopyDrives fromAudio{target_, String("0,1,0"), String("/dev/sr2"), String("0,2,0"), String(""),
        &settings_, nullptr};
    DiscCopy::cdrdaoCopy(session_, fromAudio, plan_);
    // The data copy above leaves 1 here.
    EXPECT_EQ(0, target_->disc.firstTrackData);
}

TEST_F(DiscCopyTest, FailedCopiesFailWithTheToolsMessage)
{
    sim("insert 1 CD-R"); // and no master in the source
    EXPECT_EQ("Cannot read source disk.",
        failureOf([&] { DiscCopy::cdrdaoCopy(session_, *drives_, plan_); }));
    std::string message = failureOf([&] { DiscCopy::cdrecordCopy(session_, *drives_, plan_); });
    // Only the fact of a failure is checked for cdrecord, not its wording.
    EXPECT_NE("(none)", message);
    // A target that is not blank.
    sim("insert 0 CD-ROM --image " + dir_.path("master.iso"));
    // The source is readable now, so the failure can only come from the target, which holds a
    // finished disc.
    sim("insert 1 CD-ROM --image " + dir_.path("master.iso"));
    EXPECT_EQ("Medium in recorder is not empty or not writable.",
        failureOf([&] { DiscCopy::cdrdaoCopy(session_, *drives_, plan_); }));
}

} // namespace
