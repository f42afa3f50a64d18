// Drive detection: scans, per-drive items, block devices, sort and inquiry.
#include "checks/DriveDetection.h"

#include "config/CheckResults.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "parsers/ScanLines.h"
#include "tools/RootGate.h"
#include "tools/ToolRun.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace {

// The medium types listed in mediaText, in this order.
const int MediaTextTypes[] = {WriterEntry::CD_R, WriterEntry::CD_RW, WriterEntry::DVD_R,
    WriterEntry::DVD_RW, WriterEntry::DVD_PLUS_R, WriterEntry::DVD_PLUS_RW};

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Gives "hdc" for "/dev/hdc". Text without a slash comes back unchanged, and text ending in a
// slash gives an empty string.
std::string lastComponent(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

DriveDetection::DriveDetection(Config& config) : config_(config) { }

int DriveDetection::activeInt(const std::string& name) const
{
    return config_.ensureIntegerItem(name.c_str(), 0);
}

// Adds to atapiCount_ and kernelHint_ without resetting them, so detectDrives() clears both first.
// Drives at /dev/hdc and /dev/hdd give the hint "hdc=ide-scsi hdd=ide-scsi". A count above zero is
// what makes detectDrives() run the second, ATAPI scan.
void DriveDetection::parseIDEListing(const std::vector<std::string>& lines)
{
    Log& log = Log::instance();
    std::string path, media;
    for (const std::string& line : lines) {
        log.log(5, String::EMPTY + line.c_str());
        if (!ScanLines::readIdeDrive(line, &path, &media))
            continue;
        atapiCount_++;
        if (!kernelHint_.empty())
            kernelHint_ += " ";
        kernelHint_ += lastComponent(path) + "=ide-scsi";
        log.log(3, String::EMPTY + path.c_str() + ": " + media.c_str());
    }
}

// For ATAPI, n counts from 0 over the hd letters whose media file starts with "cdrom": if only hdb
// and hdd do, n = 1 gives /dev/hdd. When too few match, and for other prefixes, the name is built
// from n alone. The result is never empty, but the device need not exist.
std::string DriveDetection::findBlockDevice(int n, const char* prefix)
{
    if (strcmp(prefix, "ATAPI") == 0) {
        int found = 0;
        for (char letter = 'a'; letter <= 'z'; letter++) {
            std::string media = std::string("/proc/ide/hd") + letter + "/media";
            FILE* f = fopen(media.c_str(), "re");
            if (!f)
                continue;
            // The zeroed buffer and the byte held back from fread keep the text terminated, even
            // when the file is empty.
            char text[1024] = {0};
            size_t got = fread(text, 1, sizeof text - 1, f);
            fclose(f);
            text[got] = 0;
            if (strncmp(text, "cdrom", 5) == 0 && ++found == n + 1)
                return std::string("/dev/hd") + letter;
        }
    }
    std::string scd = "/dev/scd" + std::to_string(n);
    std::string sr = "/dev/sr" + std::to_string(n);
    // The sr name is used only when it exists and the scd name does not; with neither present the
    // scd name is returned.
    if (!exists(scd) && exists(sr))
        return sr;
    return scd;
}

// Appends to entries_ behind what earlier scans found, so the plain scan has to run before the
// ATAPI one for the duplicate check to see its drives. n numbers the drives added by this call
// only, while count_ runs on across scans.
void DriveDetection::parseScanbus(const std::vector<std::string>& lines, const char* prefix)
{
    Log& log = Log::instance();
    bool atapi = strcmp(prefix, "ATAPI") == 0;
    int n = 0;
    for (const std::string& line : lines) {
        if (!ScanLines::isDriveLine(line))
            continue;
        log.log(3, String::EMPTY + line.c_str());
        ScanLines::Drive drive;
        if (!ScanLines::readDrive(line, &drive))
            continue;
        // Bus 1, target 0, lun 0 becomes "1,0,0" without a prefix and "ATAPI:1,0,0" with it. The
        // duplicate check below relies on that prefix to tell which scan an entry came from.
        std::string device = prefix;
        if (*prefix)
            device += ":";
        device += std::to_string(drive.bus) + "," + std::to_string(drive.target) + "," +
            std::to_string(drive.lun);
        const std::string& text = drive.text;
        const std::string& identification = drive.identification;
        std::string base = "device." + identification;
        log.log(5, String::EMPTY + base.c_str());

        // The running number: a drive of the ATAPI scan that the SCSI scan found
        // already is skipped.
        std::string key;
        bool skip = false;
        // Tries key-1, key-2 and so on until no entry holds the key. Two equal drives in the plain
        // scan thus get "-1" and "-2". In the ATAPI scan, a key held by an entry without the ATAPI
        // prefix ends the search and drops the line; one held by an ATAPI entry just moves on to
        // the next number.
        for (int number = 1; !skip; number++) {
            key = base + "-" + std::to_string(number);
            int holder = -1;
            for (int i = 0; i < count_ && holder < 0; i++)
                if (entries_[i].configKey.equals(key.c_str()))
                    holder = i;
            if (holder < 0)
                break;
            if (atapi && !entries_[holder].devArg.startsWith("ATAPI"))
                skip = true;
        }
        if (skip)
            continue;
        // entries_ has MaxWriters slots, so this must precede the write to entries_[count_]. The
        // scan goes on, and each further drive is logged too.
        if (count_ >= WriterTable::MaxWriters) {
            log.log(1,
                String::EMPTY + "more than " + WriterTable::MaxWriters +
                    " drives, ignored: " + line.c_str());
            continue;
        }

        // These calls pass the starting speeds for this drive's items and must come before the
        // loop that fills maxSpeed, which asks for the same items with 0.
        if (config_.ensureIntegerItem((key + ".CD").c_str(), 16) > 0)
            cdReaderAvailable_ = true;
        if (ScanLines::isCdWriter(text)) {
            config_.ensureIntegerItem((key + ".CD-R").c_str(), 8);
            config_.ensureIntegerItem((key + ".CD-RW").c_str(), 4);
        }
        if (config_.getActiveBoolean("DVDSupport")) {
            if (contains(text, "DVD-RW")) {
                config_.ensureIntegerItem((key + ".DVD-R").c_str(), 2);
                config_.ensureIntegerItem((key + ".DVD-RW").c_str(), 2);
            }
            if (contains(text, "DVD+")) {
                config_.ensureIntegerItem((key + ".DVD+R").c_str(), 2);
                config_.ensureIntegerItem((key + ".DVD+RW").c_str(), 2);
            }
        }

        WriterEntry& e = entries_[count_];
        // The slot may still hold a drive from an earlier detection, since resetting count_ does
        // not clear entries_.
        e = WriterEntry();
        e.devArg = device.c_str();
        e.configKey = key.c_str();
        e.typeName = text.c_str();
        e.blockDevice = findBlockDevice(n, prefix).c_str();
        for (int m = 0; m < WriterEntry::NumMediumTypes; m++)
            e.maxSpeed[m] = activeInt(key + "." + WriterEntry::mediumTypeNames[m]);
        std::string media;
        for (int m : MediaTextTypes) {
            if (e.maxSpeed[m] <= 0)
                continue;
            if (!media.empty())
                media += ", ";
            media += WriterEntry::mediumTypeNames[m];
        }
        e.mediaText = media.empty() ? "-" : media.c_str();
        count_++;
        // maxWriteSpeed_ starts at 1 in detectDrives() and only grows here, so it covers both
        // scans and never falls below 1.
        if (e.maxSpeed[WriterEntry::CD_R] > maxWriteSpeed_)
            maxWriteSpeed_ = e.maxSpeed[WriterEntry::CD_R];
        n++;
    }
}

// Puts drives that can write before those that cannot, and within each group the higher CD-R speed
// first: writers of 8 and 16 end up as 16, 8. Whole entries are swapped, so the configKey stays
// with its drive and its number need not match the position.
void DriveDetection::sortDrives()
{
    for (int i = 0; i < count_; i++)
        for (int j = i + 1; j < count_; j++) {
            // Read again for every j, because a swap may have put another drive at position i.
            bool wi = entries_[i].canWrite(), wj = entries_[j].canWrite();
            int si = entries_[i].maxSpeed[WriterEntry::CD_R],
                sj = entries_[j].maxSpeed[WriterEntry::CD_R];
            if ((wi && !wj) || (wi == wj && sj > si))
                std::swap(entries_[i], entries_[j]);
        }
}

// Runs after sortDrives(), because the image file name carries the final position of the drive. An
// exception here comes before the last publish() of detectDrives(), so the table keeps the state
// published at its start.
void DriveDetection::finishEntries()
{
    std::string spool = config_.getActiveValue("spoolDir").cText();
    // A spool directory "/data//" gives "/data/cdimage0.iso"; the size check keeps a lone "/" from
    // becoming empty.
    while (spool.size() > 1 && spool.back() == '/')
        spool.pop_back();
    Log& log = Log::instance();
    for (int i = 0; i < count_; i++) {
        WriterEntry& e = entries_[i];
        if (e.blockDevice.isEmpty())
            throw new Exception(String::EMPTY + "Cannot find writer " + e.devArg);
        // Given bus,target,lun, wodim warns and sleeps 5 seconds before every run; given
        // the block device it answers at once. The simulator resolves bus,target,lun.
        if (!config_.getActiveBoolean("simulation") && exists(e.blockDevice.cText()))
            e.devArg = e.blockDevice;
        e.imageFile = (spool + "/cdimage" + std::to_string(i) + ".iso").c_str();
        log.log(2, String::EMPTY + "writer = " + e.devArg + ", writerRawDevice = " + e.blockDevice);
    }
}

void DriveDetection::publish()
{
    WriterTable::instance().publish(entries_, count_, cdReaderAvailable_, maxWriteSpeed_);
    CheckResults& results = CheckResults::instance();
    results.setNumWriters(count_);
    results.setCdReaderAvailable(cdReaderAvailable_);
    results.setMaxWriteSpeed(maxWriteSpeed_);
}

void DriveDetection::detectDrives()
{
    count_ = 0;
    cdReaderAvailable_ = false;
    maxWriteSpeed_ = 1;
    atapiCount_ = 0;
    kernelHint_.clear();
    for (WriterEntry& e : entries_)
        e.blockDevice = "";
    // Publishes a count of zero before any tool runs, so an exception from a scan does not leave
    // the drives of an earlier detection in the table.
    publish();

    int status = 0;
    parseIDEListing(RootGate::listIDEDevices());

    String cdrecord = config_.getToolPath("cdrecord");
    std::vector<std::string> scan = ToolRun::run(cdrecord, {"-scanbus"}, &status);
    parseScanbus(scan, "");
    // A failing exit status does not count when the output itself reports that there is no device;
    // the empty result then leads to the "Cannot autodetect a writer." message instead.
    bool scanFailed = status != 0 && !ScanLines::reportsNoDevice(scan);

    if (atapiCount_ > 0) {
        // With IDE drives listed, a failed plain scan is no longer fatal; from here only the
        // number of drives found decides.
        scanFailed = false;
        int first = count_;
        parseScanbus(ToolRun::run(cdrecord, {"dev=ATAPI", "-scanbus"}, &status), "ATAPI");
        if (config_.getActiveBoolean("ATAPIRawDeviceSupport")) {
            // Entries from first on came from the ATAPI scan, and the listed paths are given to
            // them in order: with two drives from the plain scan, the first path goes to
            // entries_[2]. This has to happen before sortDrives() mixes the two groups.
            int next = first;
            for (const std::string& path : ScanLines::ideDrivePaths(RootGate::listIDEDevices())) {
                if (next >= count_)
                    break;
                entries_[next].devArg = path.c_str();
                entries_[next].blockDevice = path.c_str();
                next++;
                Log::instance().log(3, String::EMPTY + "ATAPI" + ": " + path.c_str());
            }
        }
    }

    sortDrives();
    Log::instance().log(2, String::EMPTY + "writers = " + count_);

    // A failed scan discards even the drives it did list.
    if (scanFailed || count_ == 0) {
        count_ = 0;
        publish();
        std::string hint = kernelHint_.empty()
            ? std::string("Install a CD- or DVD-writer or try the ") +
                "<a href=\"/config/general.html\">" + "simulation mode</h3></a>!"
            : "Add \"" + kernelHint_ + "\" to your kernel boot parameters!";
        throw new Exception(String::EMPTY +
                (scanFailed ? "Error running \"cdrecord -scanbus\""
                            : "Cannot autodetect a writer."),
            String::EMPTY + hint.c_str());
    }
    finishEntries();
    publish();
}

// i is a position in the sorted table, and one out of range is ignored. The device asked is
// whatever finishEntries() left in devArg, which may be the block device. Without an
// identification in the output, the type name from the scan stays.
void DriveDetection::inquireDrive(int i)
{
    if (i < 0 || i >= count_)
        return;
    int status = 0;
    std::string devArg = entries_[i].devArg.cText();
    std::vector<std::string> lines =
        ToolRun::run(config_.getToolPath("cdrecord"), {"dev=" + devArg, "-inq"}, &status);
    std::string identification = ScanLines::identificationOf(lines);
    if (status != 0)
        throw new Exception(
            String::EMPTY + "Error running cdrecord dev=" + devArg.c_str() + " -inq");
    if (!identification.empty()) {
        entries_[i].typeName = identification.c_str();
        publish();
    }
}
