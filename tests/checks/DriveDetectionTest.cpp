// Drive detection: scan lines, keys and running numbers, per-drive items, the sort,
// the inquiry, and the failures with their hints.
#include "checks/DriveDetection.h"

#include "ChecksSandbox.h"
#include "config/CheckResults.h"
#include "queues/WriterTable.h"

#include <fstream>

namespace {

// Feeds scan lines and fake cdrecord output to DriveDetection and checks the drives that come out.
// The parsing tests call parseScanbus directly and read the entries from the object; the tests of
// detectDrives go through the fake tools and read the shared WriterTable. A configuration is
// loaded before each DriveDetection is made, since its items decide speeds and media. The scan
// lines here are reused throughout, and their padding inside the quotes matters, because it shows
// up in the type names but not in the keys.
const std::string Plextor = "\t0,1,0\t  1) 'PLEXTOR ' 'CD-R   PX-W1610A' '1.04' Removable CD-ROM";
const std::string DvdReader = "\t0,0,0\t  0) 'LITEON  ' 'DVD-ROM LTD163  ' 'GHR3' Removable CD-ROM";
// The model contains both CD-ROM and CD-R, so a plain search for CD-R would take this reader for a
// writer.
const std::string CdromNamed =
    "\t1,0,0\t100) 'ACME    ' 'CD-ROM CD-R 52X ' '1.00' Removable CD-ROM";
const std::string DvdWriter =
    "\t1,1,0\t101) '_NEC    ' 'DVD_RW ND-3500AG DVD-RW DVD+RW' '2.1B' Removable CD-ROM";

TEST(DriveDetection, ScanLineGivesDeviceKeyItemsAndMedia)
{
    ChecksSandbox box;
    box.loadConfig({});
    Config& config = Config::instance();
    DriveDetection d(config);
    // Only the second line describes a drive. The bus heading, the empty place marked "*" and the
    // line that has CD-ROM but no fields must be passed over without an error.
    d.parseScanbus({"scsibus0:", Plextor, "\t0,2,0\t  2) *", "garbage CD-ROM line"}, "");
    ASSERT_EQ(1, d.count());
    const WriterEntry& e = d.entry(0);
    EXPECT_STREQ("0,1,0", e.devArg.cText());
    // The key is vendor and model without their blanks, then a running number: 'PLEXTOR ' and
    // 'CD-R   PX-W1610A' give PLEXTORCD-RPX-W1610A and -1.
    EXPECT_STREQ("device.PLEXTORCD-RPX-W1610A-1", e.configKey.cText());
    // The vendor's padding blank stays and another one separates it from the model, hence two
    // blanks after PLEXTOR.
    EXPECT_STREQ("PLEXTOR  CD-R   PX-W1610A", e.typeName.cText());
    // The file has no items for this drive, so these values were set while parsing: 16 for
    // reading, 8 and 4 for writing, and 0 for a medium the drive can't write.
    EXPECT_EQ(16, config.getActiveInt("device.PLEXTORCD-RPX-W1610A-1.CD"));
    EXPECT_EQ(8, config.getActiveInt("device.PLEXTORCD-RPX-W1610A-1.CD-R"));
    EXPECT_EQ(4, config.getActiveInt("device.PLEXTORCD-RPX-W1610A-1.CD-RW"));
    EXPECT_EQ(0, config.getActiveInt("device.PLEXTORCD-RPX-W1610A-1.DVD+R"));
    // The text names writable media only; the reading speed under CD adds nothing to it.
    EXPECT_STREQ("CD-R, CD-RW", e.mediaText.cText());
    EXPECT_EQ(8, e.maxSpeed[WriterEntry::CD_R]);
    EXPECT_EQ(16, e.maxSpeed[WriterEntry::CD]);
    EXPECT_TRUE(d.cdReaderAvailable());
    EXPECT_EQ(8, d.maxWriteSpeed());
}

TEST(DriveDetection, KindsOfDrives)
{
    struct Case {
        const char* name;
        std::string line;
        std::vector<std::string> config;
        const char* media;
        int cdr;
    } cases[] = {
        {"DVD reader", DvdReader, {}, "-", 0},
        {"CD-ROM beside CD-R is a reader", CdromNamed, {}, "-", 0},
        {"DVD writer", DvdWriter, {}, "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW", 8},
        {"DVD writer without DVDSupport", DvdWriter, {"DVDSupport off"}, "CD-R, CD-RW", 8},
        {"CD-R speed from the file", Plextor, {"device.PLEXTORCD-RPX-W1610A-1.CD-R 4"},
            "CD-R, CD-RW", 4},
        {"reading switched off", Plextor, {"device.PLEXTORCD-RPX-W1610A-1.CD 0"}, "CD-R, CD-RW", 8},
    };
    for (const Case& c : cases) {
        ChecksSandbox box;
        box.loadConfig(c.config);
        DriveDetection d(Config::instance());
        d.parseScanbus({c.line}, "");
        ASSERT_EQ(1, d.count()) << c.name;
        EXPECT_STREQ(c.media, d.entry(0).mediaText.cText()) << c.name;
        EXPECT_EQ(c.cdr, d.entry(0).maxSpeed[WriterEntry::CD_R]) << c.name;
        // A reader is expected unless a Plextor case has a ".CD " item. The blank in the search
        // matters: "….CD 0" matches and gives false, while "….CD-R 4" does not match and leaves
        // true.
        EXPECT_EQ(
            c.line != Plextor || c.config.empty() || c.config[0].find(".CD ") == std::string::npos,
            d.cdReaderAvailable())
            << c.name;
    }
}

TEST(DriveDetection, RunningNumbersAndTheAtapiScan)
{
    ChecksSandbox box;
    box.loadConfig({});
    DriveDetection d(Config::instance());
    d.parseScanbus(
        {Plextor, "\t0,3,0\t  3) 'PLEXTOR ' 'CD-R   PX-W1610A' '1.04' Removable CD-ROM"}, "");
    ASSERT_EQ(2, d.count());
    // The same model at a second address gets the next number, so each drive keeps its own
    // configuration items.
    EXPECT_STREQ("device.PLEXTORCD-RPX-W1610A-2", d.entry(1).configKey.cText());
    // The ATAPI scan sees the first one again (found through SCSI emulation): skipped.
    d.parseScanbus(
        {"\t0,0,0\t  0) 'PLEXTOR ' 'CD-R   PX-W1610A' '1.04' Removable CD-ROM", DvdReader},
        "ATAPI");
    // Two lines came in but only one drive was added. The Plextor was recognised although its
    // address differs, 0,0,0 here and 0,1,0 in the first scan.
    ASSERT_EQ(3, d.count());
    // The scan's name goes in front of the address, which keeps 0,0,0 of this scan apart from
    // 0,0,0 of the plain one.
    EXPECT_STREQ("ATAPI:0,0,0", d.entry(2).devArg.cText());
    EXPECT_STREQ("device.LITEONDVD-ROMLTD163-1", d.entry(2).configKey.cText());
}

TEST(DriveDetection, SortPutsReadersFirstThenFasterWriters)
{
    ChecksSandbox box;
    // The item puts the Plextor at 4, below the 8 of the DVD writer. Without it both would write
    // CD-R at 8 and this speed would not decide their order.
    box.loadConfig({"device.PLEXTORCD-RPX-W1610A-1.CD-R 4"});
    DriveDetection d(Config::instance());
    d.parseScanbus({Plextor, DvdWriter, DvdReader}, "");
    d.sortDrives();
    ASSERT_EQ(3, d.count());
    EXPECT_STREQ("device.LITEONDVD-ROMLTD163-1", d.entry(0).configKey.cText());
    EXPECT_STREQ("device._NECDVD_RWND-3500AGDVD-RWDVD+RW-1", d.entry(1).configKey.cText());
    EXPECT_STREQ("device.PLEXTORCD-RPX-W1610A-1", d.entry(2).configKey.cText());
}

TEST(DriveDetection, IdeListingGivesTheKernelHint)
{
    ChecksSandbox box;
    box.loadConfig({});
    DriveDetection d(Config::instance());
    // Fields may be separated by tabs or blanks. The disk is no CD drive and hdd already uses
    // ide-scsi, so only hdc is counted and named in the hint.
    d.parseIDEListing(
        {"/dev/hda\tdisk\tide-disk", "/dev/hdc cdrom ide-cdrom", "/dev/hdd cdrom ide-scsi"});
    EXPECT_EQ(1, d.atapiCount());
    EXPECT_EQ("hdc=ide-scsi", d.kernelHint());
}

// detectDrives with fake PyxrootGate and cdrecord.
struct DetectCase {
    const char* name;
    std::string ideListing;
    // The first reply answers "-scanbus", the second "dev=ATAPI -scanbus".
    ChecksSandbox::Reply scan, atapiScan;
    std::vector<std::string> config;
    // Message and page are both empty when detectDrives is expected to throw nothing.
    const char* message;
    const char* page;
    int writers;
};

TEST(DriveDetection, DetectDrivesRunsTheScansAndReportsFailures)
{
    int wodimStatus = 0;
    std::string wodim = captureOutput("cdrecord-scanbus.txt", &wodimStatus);
    const std::string install = "Install a CD- or DVD-writer or try the <a "
                                "href=\"/config/general.html\">simulation mode</h3></a>!";
    const DetectCase cases[] = {
        {"reader and writer", "", {DvdReader + "\n" + Plextor + "\n", 0}, {"", 0}, {}, "", "", 2},
        {"today's wodim without drives", "", {wodim, wodimStatus}, {"", 0}, {},
            "Cannot autodetect a writer.", install.c_str(), 0},
        {"wodim that may not open the driver", "",
            {"wodim: Permission denied. \nCannot open SCSI driver!\n", 255}, {"", 0}, {},
            "Error running \"cdrecord -scanbus\"", install.c_str(), 0},
        {"no drive", "", {"scsibus0:\n", 0}, {"", 0}, {}, "Cannot autodetect a writer.",
            install.c_str(), 0},
        {"IDE drive, ATAPI scan finds nothing", "/dev/hdc cdrom ide-cdrom\n", {wodim, wodimStatus},
            {"nothing\n", 255}, {}, "Cannot autodetect a writer.",
            "Add \"hdc=ide-scsi\" to your kernel boot parameters!", 0},
        {"IDE drive found by the ATAPI scan", "/dev/hdc cdrom ide-cdrom\n", {"", 255},
            {"\t0,0,0\t  0) 'PLEXTOR ' 'CD-R   PX-W1610A' '1.04' Removable CD-ROM\n", 0},
            {"ATAPIRawDeviceSupport on"}, "", "", 1},
    };
    for (const DetectCase& c : cases) {
        ChecksSandbox box;
        std::string gate = box.fakeTool("PyxrootGate", {{"-listIDEDevices", {c.ideListing, 0}}});
        std::string cdrecord =
            box.fakeTool("cdrecord", {{"-scanbus", c.scan}, {"dev=ATAPI -scanbus", c.atapiScan}});
        std::vector<std::string> lines = c.config;
        lines.push_back("rootGatePath " + gate);
        lines.push_back("cdrecordInternalPath " + cdrecord);
        lines.push_back("spoolDir " + box.path("spool") + "/");
        box.loadConfig(lines);
        Config& config = Config::instance();
        DriveDetection d(config);
        auto f = thrownWithPage([&] { d.detectDrives(); });
        EXPECT_EQ(c.message, f.first) << c.name;
        EXPECT_EQ(c.page, f.second) << c.name;
        EXPECT_EQ(c.writers, WriterTable::instance().getNumWriters()) << c.name;
        EXPECT_EQ(c.writers, CheckResults::instance().getNumWriters()) << c.name;
        if (c.writers == 2) {
            WriterEntry reader = WriterTable::instance().getEntry(0),
                        writer = WriterTable::instance().getEntry(1);
            EXPECT_STREQ("0,0,0", reader.devArg.cText()) << c.name;
            EXPECT_EQ(box.path("spool") + "/cdimage1.iso", writer.imageFile.cText()) << c.name;
            EXPECT_EQ(box.path("spool") + "/cdimage0.iso", reader.imageFile.cText()) << c.name;
            EXPECT_TRUE(WriterTable::instance().isCdReaderAvailable());
            EXPECT_EQ(8, WriterTable::instance().getMaxWriteSpeed());
            EXPECT_EQ(8, CheckResults::instance().getMaxWriteSpeed());
        }
        if (c.writers == 1) {
            WriterEntry e = WriterTable::instance().getEntry(0);
            EXPECT_STREQ("/dev/hdc", e.devArg.cText()) << c.name;
            EXPECT_STREQ("/dev/hdc", e.blockDevice.cText()) << c.name;
        }
    }
    WriterTable::instance().clear();
}

TEST(DriveDetection, InquireDriveRenamesOrFails)
{
    ChecksSandbox box;
    std::string gate = box.fakeTool("PyxrootGate", {});
    std::string cdrecord = box.fakeTool("cdrecord",
        {{"-scanbus", {DvdReader + "\n" + Plextor + "\n", 0}},
            {"dev=0,1,0 -inq",
                {"Vendor_info    : 'PLEXTOR '\nIdentification : 'CD-R   PX-W1610A'\n", 0}},
            {"dev=0,0,0 -inq", {"Cannot open SCSI driver!\n", 255}}});
    box.loadConfig({"rootGatePath " + gate, "cdrecordInternalPath " + cdrecord});
    DriveDetection d(Config::instance());
    // The inquiry works on drives already found, so detection has to run first. Index 0 is then
    // the reader and 1 the writer.
    d.detectDrives();
    EXPECT_EQ(
        "Error running cdrecord dev=0,0,0 -inq", thrownWithPage([&] { d.inquireDrive(0); }).first);
    EXPECT_EQ("", thrownWithPage([&] { d.inquireDrive(1); }).first);
    // The name now comes from the inquiry reply, where the vendor's padding is dropped: one blank
    // instead of two.
    EXPECT_STREQ("PLEXTOR CD-R   PX-W1610A", WriterTable::instance().getEntry(1).typeName.cText());
    // The failed inquiry leaves the name from the scan as it was, including the padding after
    // vendor and model.
    EXPECT_STREQ("LITEON   DVD-ROM LTD163  ", WriterTable::instance().getEntry(0).typeName.cText());
    WriterTable::instance().clear();
}

TEST(DriveDetection, BlockDeviceNames)
{
    // No /proc/ide on this machine: the ATAPI search falls back to the SCSI names.
    struct stat st;
    bool sr0 = stat("/dev/sr0", &st) == 0, scd0 = stat("/dev/scd0", &st) == 0;
    // The scd name wins when it exists and is also the answer when neither exists. The sr name is
    // used only when it exists alone.
    std::string expected = !scd0 && sr0 ? "/dev/sr0" : "/dev/scd0";
    EXPECT_EQ(expected, DriveDetection::findBlockDevice(0, ""));
    // Where /proc/ide exists the ATAPI search may give another name, so the check is left out
    // there.
    if (stat("/proc/ide", &st) != 0) {
        EXPECT_EQ(expected, DriveDetection::findBlockDevice(0, "ATAPI"));
    }
    // The number goes straight into the name. This expectation relies on the machine having no
    // /dev/sr7.
    EXPECT_EQ("/dev/scd7", DriveDetection::findBlockDevice(7, ""));
}

TEST(DriveDetection, OutsideSimulationAKnownBlockDeviceIsTheDeviceArgument)
{
    struct Case {
        const char* name;
        bool simulation;
        bool deviceExists;
        const char* devArg; // "device": the block device's path
    } cases[] = {
        {"real mode, the device exists", false, true, "device"},
        {"real mode, no such device", false, false, "0,1,0"},
        {"simulation keeps bus,target,lun", true, true, "0,1,0"},
    };
    for (const Case& c : cases) {
        ChecksSandbox box;
        box.loadConfig(
            {c.simulation ? "simulation on" : "simulation off", "spoolDir " + box.path("tools")});
        // An empty ordinary file is enough here, since the outcome depends on whether the path
        // exists.
        std::string device = box.path(c.deviceExists ? "sr0" : "missing");
        if (c.deviceExists)
            box.write("sr0", "");
        DriveDetection d(Config::instance());
        d.parseScanbus({"\t0,1,0\t  1) 'PYXSIM  ' 'CD-RW 52x SIM   ' '1.00' Removable CD-ROM"}, "");
        ASSERT_EQ(1, d.count()) << c.name;
        // The block device must be replaced before finishEntries, which settles the device
        // argument from it.
        d.entry(0).blockDevice = device.c_str();
        d.finishEntries();
        std::string expected = std::string(c.devArg) == "device" ? device : c.devArg;
        EXPECT_EQ(expected, d.entry(0).devArg.cText()) << c.name;
        // The key is the same in all three cases, so a drive keeps its items whichever device
        // argument is chosen.
        EXPECT_EQ("device.PYXSIMCD-RW52xSIM-1", std::string(d.entry(0).configKey.cText()))
            << c.name;
    }
}

} // namespace
