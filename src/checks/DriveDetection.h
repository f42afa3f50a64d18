// Detection of the CD and DVD drives: the IDE listing of PyxrootGate, the scans of
// cdrecord, the per-drive configuration items, block devices, the sort, and the
// inquiry that names each drive. The result goes to the writer table (WriterTable)
// and to the configuration (numWriters, cdReaderAvailable, maxWriteSpeed).
#pragma once

#include "queues/WriterEntry.h"
#include "queues/WriterTable.h"

#include <string>
#include <vector>

class Config;

class DriveDetection {
public:
    explicit DriveDetection(Config& config);

    // Builds the writer table from scratch and publishes it. Throws
    // "Error running \"cdrecord -scanbus\"" or "Cannot autodetect a writer." with the
    // kernel or install hint as errorPage, "Cannot find writer " + devArg, and the
    // messages of the tool runs ("timeout", "rootGatePath does not exist").
    void detectDrives();
    // Replaces typeName of entry i of the published table with the drive's
    // identification; throws "Error running cdrecord dev=" + devArg + " -inq".
    void inquireDrive(int i);

    // --- the steps, over lines in memory (detectDrives runs the tools; the line rules
    // themselves are ScanLines) ---
    // Adds the drives of one scan output with the device prefix ("" or "ATAPI").
    void parseScanbus(const std::vector<std::string>& lines, const char* prefix);
    // The IDE listing: counts the native ATAPI drives and builds the kernel hint.
    void parseIDEListing(const std::vector<std::string>& lines);
    // The block device of drive n of a scan with prefix.
    static std::string findBlockDevice(int n, const char* prefix);
    // Sorts the drives: readers first, then by descending "CD-R" speed.
    void sortDrives();
    // Image files, the missing-block-device check and the log lines. Outside simulation
    // mode a drive whose block device exists is addressed by it (devArg).
    void finishEntries();
    // Publishes what was found to the writer table and the configuration.
    void publish();

    int count() const { return count_; }
    const WriterEntry& entry(int i) const { return entries_[i]; }
    WriterEntry& entry(int i) { return entries_[i]; }
    int atapiCount() const { return atapiCount_; }
    const std::string& kernelHint() const { return kernelHint_; }
    bool cdReaderAvailable() const { return cdReaderAvailable_; }
    int maxWriteSpeed() const { return maxWriteSpeed_; }

private:
    int activeInt(const std::string& name) const;

    Config& config_;
    WriterEntry entries_[WriterTable::MaxWriters];
    int count_ = 0;
    bool cdReaderAvailable_ = false;
    int maxWriteSpeed_ = 1;
    int atapiCount_ = 0;
    std::string kernelHint_;
};
