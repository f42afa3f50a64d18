// CopyFailure: every way a copy fails today, sorted into the writer's, the project's
// and a cancel, with the texts taken from where they are made wherever they are named.
#include "jobs/CopyFailure.h"

#include "jobs/JobContext.h"
#include "parsers/CdrecordOutput.h"
#include "parsers/GrowisofsOutput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Kind = CopyFailure::Kind;

// One failure text and the kind that classify() must sort it into. `what` only labels the row in a
// failed assertion; `message` goes in as the text and must come back as the reason.
struct Case {
    const char* what;
    std::string message;
    Kind kind;
};

TEST(CopyFailure, EachFailureOfACopyHasItsKind)
{
    // Texts with a named constant follow that constant if its wording changes, while the literals
    // pin the wording itself. Near twins show what must be told apart: "growisofs timeout" is the
    // writer's but "mkisofs timeout" the project's, and of the two ":-( /dev/sr" lines the one
    // ending in "aborting..." is the writer's, the one counting free blocks the project's.
    const Case cases[] = {
        // The medium or the writer.
        {"cdrecord's sense text", "write error", Kind::Writer},
        {"cdrecord failed without one", "unknown cdrecord error", Kind::Writer},
        {"stop: no writable address", CdrecordOutput::CantReadFirstWritable, Kind::Writer},
        {"stop: reload", CdrecordOutput::HardwareError, Kind::Writer},
        {"stop: high speed medium", CdrecordOutput::HighSpeedMedium, Kind::Writer},
        {"a medium that is no CD-R", "Invalid medium!", Kind::Writer},
        {"fixation error", "fixation error", Kind::Writer},
        {"cdrecord hung", "cdrecord timeout", Kind::Writer},
        {"growisofs hung", "growisofs timeout", Kind::Writer},
        {"verify hung", "verify timeout", Kind::Writer},
        {"verify failed", "verify failed", Kind::Writer},
        {"verify errors", "3 verify errors", Kind::Writer},
        {"growisofs SCSI error",
            ":-[ WRITE@LBA=3f0h failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error",
            Kind::Writer},
        {"growisofs aborting", ":-( /dev/sr0: media is not recognized, aborting...", Kind::Writer},
        {"growisofs plain failure", GrowisofsOutput::Failed, Kind::Writer},
        {"growisofs cannot open the drive", "unable to open /dev/sr1", Kind::Writer},
        {"cdrdao", "Cannot read source disk. (drive No. 1 (reader) is not ready)", Kind::Writer},
        {"medium gone", "medium not present", Kind::Writer},
        // The project, or the server.
        {"mkisofs failed", "can't make CD-image", Kind::Project},
        {"mkisofs hung", "mkisofs timeout", Kind::Project},
        {"image too big for a CD", CdrecordOutput::MayNotFit, Kind::Project},
        {"image too big for a DVD", ":-( /dev/sr1: 100 blocks are free, 2000 to be written!",
            Kind::Project},
        {"missing boot image", "boot image boot/x.img is not in the project", Kind::Project},
        {"no tracks", "empty session", Kind::Project},
        {"no writer for the medium", "No 8x DVD+R writer available!", Kind::Project},
        {"DVDs off", "DVD support disabled!", Kind::Project},
        {"no fork", "fork failed", Kind::Project},
        {"no pipe", "outPipe failed", Kind::Project},
        // Cancels.
        {"cancelJob", JobContext::CancelledByRequest, Kind::Cancelled},
        {"cancel in the reservation", "reservation cancelled", Kind::Cancelled},
        {"cancel in the queue", "waiting for writer cancelled", Kind::Cancelled},
    };
    for (const Case& c : cases) {
        CopyFailure failure = CopyFailure::classify(c.message, false);
        // Names are compared instead of enum values so that a mismatch prints as words; the
        // std::string on one side ensures that texts, not pointers, are compared.
        EXPECT_EQ(CopyFailure::kindName(c.kind), std::string(CopyFailure::kindName(failure.kind())))
            << c.what << ": " << c.message;
        EXPECT_EQ(c.message, failure.reason()) << c.what;
        // isWriters() must be false for a cancel as well as for the project's failures, so it
        // cannot be written as "not the project's".
        EXPECT_EQ(c.kind == Kind::Writer, failure.isWriters()) << c.what;
    }
}

// With the second argument true the kind is Cancelled whatever the text: by the table above, the
// same three messages without it are Writer, Project and Writer. The reason still keeps the tool's
// own words.
TEST(CopyFailure, ACancelAskedForOutweighsTheText)
{
    // The tool stopped for the cancel fails with whatever it says last.
    for (const char* message : {"write error", "can't make CD-image", "cdrecord timeout"}) {
        CopyFailure failure = CopyFailure::classify(message, true);
        EXPECT_EQ(Kind::Cancelled, failure.kind()) << message;
        EXPECT_EQ(message, failure.reason());
    }
}

// The pointer has the base type, so classify() can learn only from the object itself that it is a
// ProjectFailure. The plain Exception at the end carries the same text and comes out as Writer,
// which proves that the type and not the wording decided.
TEST(CopyFailure, ThrownAsTheProjectsItStaysTheProjects)
{
    // growisofs ends with a plain write failure when the mkisofs inside it broke off.
    std::unique_ptr<Exception> thrown(new ProjectFailure(":-( write failed"));
    EXPECT_EQ(Kind::Project, CopyFailure::classify(*thrown, false).kind());
    EXPECT_EQ(":-( write failed", CopyFailure::classify(*thrown, false).reason());
    // A cancel outranks even the thrown type, as it outranks the text.
    EXPECT_EQ(Kind::Cancelled, CopyFailure::classify(*thrown, true).kind());
    Exception plain("%s", ":-( write failed");
    EXPECT_EQ(Kind::Writer, CopyFailure::classify(plain, false).kind());
}

TEST(CopyFailure, GrowisofsSayingTheImageIsTooBigIsTheProjects)
{
    // The line as growisofs prints it, through the rules that make the failure's text.
    DiscInfo disc;
    GrowisofsOutput out(&disc, String("/dev/sr1"));
    out.parse(":-( /dev/sr1: 2295104 blocks are free, 2400000 to be written!");
    std::unique_ptr<String> failure(out.exitFailure(1));
    // An ASSERT, because the next statement dereferences the pointer: a null here has to end the
    // test. The image needs 2400000 blocks where 2295104 are free, so a failure text is due.
    ASSERT_TRUE(failure);
    EXPECT_EQ(Kind::Project, CopyFailure::classify(failure->cText(), false).kind())
        << failure->cText();
}

} // namespace
