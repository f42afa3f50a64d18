// The order of a copy job's steps, its records and its clean-up, over fake drives that
// record every step.
#include "jobs/CopyJob.h"

#include "LineRecorder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Stands in for the drives and writes each logged call into one string, which the tests compare
// whole. Calls that go through step() can be made to fail, those that go straight to log() cannot.
// The queries and the two mark calls leave no trace, so their order is not checked.
class FakeSteps : public CopySteps {
public:
    void addToWriters(int id, const String& medium, int) override
    {
        log("add " + std::to_string(id) + " " + medium.cText());
    }
    // The source is queued under the negative id and gets drive 0, the target under the positive
    // id and gets drive 1. This is why "free 0" in the expected texts belongs to the source and
    // "free 1" to the target.
    int acquireWriter(int id) override
    {
        step("acquire " + std::to_string(id));
        return id < 0 ? 0 : 1;
    }
    void remove(int id) override { log("remove " + std::to_string(id)); }
    // The name turns up in the INFO line that StepsRecordsAndCleanUp looks for.
    String* typeName(int) override { return new String("READER X"); }
    void reserveWriter(int) override { step("reserve"); }
    void blankFast(int) override { step("blank"); }
    void copy(int, int, bool cdrdao) override { step(cdrdao ? "cdrdao" : "cdrecord"); }
    // Decides, together with the verify option, whether a cdrdao copy is verified: the audio and
    // data rows of Cases differ in this answer and in the "verify" step.
    bool firstTrackData(int) override { return dataDisc; }
    void verify(int) override { step("verify"); }
    void readTOC(int) override { step("toc"); }
    bool noDisc(int) override { return false; }
    void eject(int) override { step("eject"); }
    void ejectSource(int) override { step("ejectSource"); }
    void waitForMaster(int) override { step("master"); }
    void markStarted(int) override { }
    void markReading(int) override { }
    void freeSlot(int drive) override { log("free " + std::to_string(drive)); }
    void recordCopy(int, const char* status) override { log(std::string("record ") + status); }

    // The step named failAt throws "broken" the failAtCount-th time.
    void step(const std::string& name)
    {
        // Logged before the throw, so a step that fails is still the last one seen before the
        // clean-up.
        log(name);
        // `seen` grows only when the name matches, so "cdrecord" with a count of 2 lets the first
        // copy pass and breaks the second. An empty failAt matches no step. The exception is
        // thrown as a pointer.
        if (name == failAt && ++seen == failAtCount)
            throw new Exception("broken");
    }
    // Each entry ends in "; ", the last one too, so the expected texts must end that way.
    void log(const std::string& text) { steps += text + "; "; }

    std::string steps, failAt;
    int failAtCount = 1, seen = 0;
    bool dataDisc = true;
};

// One run of the job: its options, the step to break and the occurrence at which it breaks, then
// the complete log and the failure text expected, "(none)" when the run succeeds.
struct Case {
    const char* name;
    int copies;
    bool cdrdao, verify, dataDisc, blankTOC;
    const char* failAt;
    int failAtCount;
    const char* steps;
    const char* failure;
};

// The clean-up gives back only what was obtained: if the source is never acquired, just "remove
// -7" follows; if the target is not, "free 1" is absent. A record is made only once a copy has
// begun, so a failed reservation or a missing master leaves none. After a good run "ejectSource"
// comes before "free 1", after a failure behind it.
const Case Cases[] = {
    {"three copies, the master stays", 3, false, true, true, false, "", 1,
        "add -7 CD; acquire -7; ejectSource; add 7 CD-R; acquire 7; master; "
        "reserve; cdrecord; verify; record OK; eject; reserve; cdrecord; verify; record OK; eject; "
        "reserve; cdrecord; verify; record OK; eject; ejectSource; free 1; remove 7; free 0; "
        "remove -7; ",
        "(none)"},
    {"an audio disc by cdrdao is not verified", 1, true, true, false, true, "", 1,
        "add -7 CD; acquire -7; ejectSource; add 7 CD-R; acquire 7; master; reserve; blank; "
        "cdrdao; record "
        "OK; eject; "
        "ejectSource; free 1; remove 7; free 0; remove -7; ",
        "(none)"},
    {"a data disc by cdrdao is", 1, true, true, true, false, "", 1,
        "add -7 CD; acquire -7; ejectSource; add 7 CD-R; acquire 7; master; reserve; cdrdao; "
        "verify; "
        "record OK; eject; "
        "ejectSource; free 1; remove 7; free 0; remove -7; ",
        "(none)"},
    {"the second copy fails", 2, false, false, true, false, "cdrecord", 2,
        "add -7 CD; acquire -7; ejectSource; add 7 CD-R; acquire 7; master; reserve; cdrecord; "
        "record OK; "
        "eject; "
        "reserve; cdrecord; toc; record broken; eject; free 1; ejectSource; remove 7; free 0; "
        "remove -7; ",
        "broken"},
    {"a failed reservation makes no record", 1, false, false, true, false, "reserve", 1,
        "add -7 CD; acquire -7; ejectSource; add 7 CD-R; acquire 7; master; reserve; eject; free "
        "1; "
        "ejectSource; remove 7; "
        "free 0; remove -7; ",
        "broken"},
    {"no master comes", 1, false, false, true, false, "master", 1,
        "add -7 CD; acquire -7; ejectSource; add 7 CD-R; acquire 7; master; eject; free 1; "
        "ejectSource; remove 7; free 0; remove -7; ",
        "broken"},
    {"the target is never claimed", 1, false, false, true, false, "acquire 7", 1,
        "add -7 CD; acquire -7; ejectSource; add 7 CD-R; acquire 7; ejectSource; remove 7; free 0; "
        "remove -7; ",
        "broken"},
    {"nor the source", 1, false, false, true, false, "acquire -7", 1,
        "add -7 CD; acquire -7; remove -7; ", "broken"},
};

// Every row gets a new recorder and new steps, so no log and no count of `seen` carries over to
// the next.
TEST(CopyJobTest, StepsRecordsAndCleanUp)
{
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        LineRecorder session;
        session.options_.copies = c.copies;
        session.options_.verify = c.verify;
        session.options_.blankTOC = c.blankTOC;
        session.options_.medium.assign("CD-R");
        FakeSteps steps;
        steps.dataDisc = c.dataDisc;
        steps.failAt = c.failAt;
        steps.failAtCount = c.failAtCount;
        CopyJob::Setup setup;
        // Without this run() would refuse before the first step, as the next test shows.
        setup.twoDrives = true;
        setup.cdrdao = c.cdrdao;
        EXPECT_EQ(c.failure, failureOf([&] { CopyJob::run(session, steps, 7, setup); }));
        EXPECT_EQ(c.steps, steps.steps);
        // The request for the master is expected unless the run breaks while acquiring a drive;
        // find() giving 0 means that failAt starts with "acquire".
        EXPECT_TRUE(
            session.has("INFO Please insert the master CD into the drive No. 1 (READER X)!") ||
            std::string(c.failAt).find("acquire") == 0);
    }
}

// A default Setup does not claim two drives, and the empty log shows that the refusal comes before
// anything is queued or acquired.
TEST(CopyJobTest, OneDriveForBothEndsFailsAtOnce)
{
    LineRecorder session;
    FakeSteps steps;
    EXPECT_EQ("burnCopy needs two drives",
        failureOf([&] { CopyJob::run(session, steps, 7, CopyJob::Setup()); }));
    EXPECT_EQ("", steps.steps);
    // Position i in both lists is the same drive. Two trues are not enough, they must be at
    // different positions: {true, false} twice leaves drive 0 for both ends, while {true, true}
    // with {true, false} can read from drive 1 and write on drive 0.
    struct Drives {
        std::vector<bool> source, target;
        bool two;
    } cases[] = {
        {{true}, {true}, false},
        {{true, false}, {true, false}, false},
        {{true, true}, {true, false}, true},
        {{true, false}, {false, true}, true},
        {{false, false}, {true, true}, false},
        {{}, {}, false},
    };
    for (const Drives& d : cases)
        EXPECT_EQ(d.two, CopyJob::twoDrivesPossible(d.source, d.target));
}

} // namespace
