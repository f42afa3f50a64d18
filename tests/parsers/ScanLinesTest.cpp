// Scan, inquiry and IDE listing lines of drive detection.
#include "parsers/ScanLines.h"

#include <gtest/gtest.h>

#include <climits>

#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(ScanLinesTest, DriveLines)
{
    // The two flags are independent. An empty slot has a readable address but is no drive line,
    // while "garbage CD-ROM line" looks like a drive but has no address to read.
    struct Case {
        const char* name;
        std::string line;
        bool driveLine, read;
        int bus, target, lun;
        // The first two quoted fields joined by a blank, with the padding inside the quotes kept:
        // the blank that ends 'PLEXTOR ' and the joining one give two in a row.
        const char* text;
        // The same text as a key, without blanks, equals signs and control bytes: "A=B\x01" and
        // "C" become "ABC".
        const char* identification;
    } cases[] = {
        {"writer", "\t0,1,0\t  1) 'PLEXTOR ' 'CD-R   PX-W1610A' '1.04' Removable CD-ROM", true,
            true, 0, 1, 0, "PLEXTOR  CD-R   PX-W1610A", "PLEXTORCD-RPX-W1610A"},
        {"the wodim shape", "\t1,0,0\t100) 'HL-DT-ST' 'DVDRAM GH24NSD1 ' 'LG00' Removable CD-ROM",
            true, true, 1, 0, 0, "HL-DT-ST DVDRAM GH24NSD1 ", "HL-DT-STDVDRAMGH24NSD1"},
        {"equals signs and control bytes leave the key", "\t0,2,0\t  2) 'A=B\x01' 'C' 'D' WORM",
            true, true, 0, 2, 0,
            "A=B\x01"
            " C",
            "ABC"},
        {"empty slot", "\t0,2,0\t  2) *", false, true, 0, 2, 0, "", ""},
        {"no address", "garbage CD-ROM line", true, false, 0, 0, 0, "", ""},
        {"address cut short", "\t0,1", false, false, 0, 0, 0, "", ""},
        {"overflowing address", "99999999999,-99999999999,1 'x' CD-ROM", true, true, INT_MAX,
            INT_MIN, 1, "x CD-ROM", "xCD-ROM"},
        {"unclosed quotes", "\t0,3,0\t 3) 'ACME CD-ROM", true, true, 0, 3, 0, "ACME CD-ROM",
            "ACMECD-ROM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.driveLine, ScanLines::isDriveLine(c.line));
        // Declared inside the loop so that values of the row before can't satisfy the checks.
        ScanLines::Drive d;
        ASSERT_EQ(c.read, ScanLines::readDrive(c.line, &d));
        // After a failed read the numbers and texts of the row are mere fillers, and nothing is
        // expected of the drive's fields.
        if (!c.read)
            continue;
        EXPECT_EQ(c.bus, d.bus);
        EXPECT_EQ(c.target, d.target);
        EXPECT_EQ(c.lun, d.lun);
        EXPECT_EQ(c.text, d.text);
        EXPECT_EQ(c.identification, d.identification);
    }
}

TEST(ScanLinesTest, WriterMarks)
{
    // The last name has no recordable or writer word in it at all and must still be recognised by
    // its model.
    for (const char* writer : {"PLEXTOR  CD-R   PX-W1610A", "_NEC DVD_RW ND-3500AG",
             "HP CD-Writer+ 9100", "RICOH MP-7040"})
        EXPECT_TRUE(ScanLines::isCdWriter(writer)) << writer;
    // "CD-R" in the name isn't enough: with "CD-ROM" beside it the drive counts as a reader. An
    // empty name is no writer either.
    for (const char* reader :
        {"LITEON  DVD-ROM LTD163", "ACME CD-ROM CD-R 52X", "TOSHIBA CDROM XM-6302B", ""})
        EXPECT_FALSE(ScanLines::isCdWriter(reader)) << reader;
}

// Vendor, identification and revision are joined by single blanks. Blanks at the end of a quoted
// value are dropped, so 'DVDRAM GH24NSD1 ' leaves no double blank, while runs inside a value stay
// as they are.
TEST(ScanLinesTest, InquiryTakesBothSpellingsOfIdentification)
{
    EXPECT_EQ("HL-DT-ST DVDRAM GH24NSD1 LG00",
        ScanLines::identificationOf(
            {"Device type    : Removable CD-ROM", "Vendor_info    : 'HL-DT-ST'",
                "Identification : 'DVDRAM GH24NSD1 '", "Revision       : 'LG00'"}));
    // The second Revision line has no quotes and must not wipe out the 1.04 read before it.
    EXPECT_EQ("PLEXTOR CD-R   PX-W1610A 1.04",
        ScanLines::identificationOf(
            {"Vendor_info    : 'PLEXTOR '", "Identifikation : 'CD-R   PX-W1610A'",
                "Revision       : '1.04'", "Revision without quotes"}));
    // An error message and a value whose closing quote is absent contribute nothing, so the result
    // is empty.
    EXPECT_EQ(
        "", ScanLines::identificationOf({"wodim: No such file or directory.", "Vendor_info : 'x"}));
    // Opening isn't checked here: without the file there are no lines, the identification is empty
    // and the comparison below fails.
    std::ifstream in(REAL_TOOLS_DIR "/cdrecord-formatstring-lines.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    EXPECT_EQ("HL-DT-ST DVDRAM GH24NSD1 LG00", ScanLines::identificationOf(lines));
}

// A listing line is path, media and driver. A drive is taken when the media is cdrom and the
// driver isn't ide-scsi, which presents the drive as a SCSI device instead.
TEST(ScanLinesTest, IdeListing)
{
    std::string path, media;
    EXPECT_TRUE(ScanLines::readIdeDrive("/dev/hdc cdrom ide-cdrom", &path, &media));
    EXPECT_EQ("/dev/hdc", path);
    EXPECT_EQ("cdrom", media);
    EXPECT_FALSE(ScanLines::readIdeDrive("/dev/hdd cdrom ide-scsi", &path, &media));
    EXPECT_FALSE(ScanLines::readIdeDrive("/dev/hda\tdisk\tide-disk", &path, &media));
    // Without a third word the driver is unknown, and the line is refused.
    EXPECT_FALSE(ScanLines::readIdeDrive("/dev/hdc cdrom", &path, &media));
    // Blanks and tabs both separate the words, and the paths keep the order of the lines.
    EXPECT_EQ((std::vector<std::string>{"/dev/hdc", "/dev/hde"}),
        ScanLines::ideDrivePaths(
            {"/dev/hdc cdrom ide-cdrom", "/dev/hdd cdrom ide-scsi", "/dev/hde\tcdrom\tide-cd"}));
}

} // namespace

// "Cannot open SCSI driver!" doesn't settle it, since it also follows a denied permission. The
// answer is yes with "No such file or directory", but no when a bus is listed or when there is no
// output whatever.
TEST(ScanLinesTest, AScanWithoutAnyDeviceNodeIsAMachineWithoutDrives)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool noDevice;
    } cases[] = {
        {"today's wodim without drives",
            {"wodim: No such file or directory. ", "Cannot open SCSI driver!",
                "For possible targets try 'wodim --devices' or 'wodim -scanbus'."},
            true},
        {"a driver it may not open", {"wodim: Permission denied. ", "Cannot open SCSI driver!"},
            false},
        {"a scan that lists a bus", {"scsibus0:", "\t0,0,0\t  0) *"}, false},
        {"nothing at all", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.noDevice, ScanLines::reportsNoDevice(c.lines)) << c.name;
}
