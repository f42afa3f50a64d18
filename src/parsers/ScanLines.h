// The line rules of drive detection: the scan lines of "cdrecord -scanbus", the inquiry
// lines of "cdrecord -inq" and PyxrootGate's listing of IDE devices, over lines in
// memory. Drive detection runs the tools and builds the writer table from the answers.
//
// A line is a std::string_view, as everywhere in the parsers; the texts read from the
// lines are std::string pieces that drive detection builds its names and keys from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class ScanLines {
public:
    // A drive line of a scan: "\t1,0,0\t100) 'VENDOR  ' 'PRODUCT         ' 'REV ' Removable CD-ROM".
    struct Drive {
        int bus = 0, target = 0, lun = 0;
        std::string
            text; // vendor, product and revision text between the first and the fourth quote
        std::string identification; // the same without blanks, control characters and "="
    };

    // The line names a drive the scan counts (a "CD-ROM" or "WORM" device).
    static bool isDriveLine(std::string_view line);
    // The drive of a drive line; false when it does not start with "bus,target,lun".
    static bool readDrive(std::string_view line, Drive* drive);
    // The scan ended because the machine has no SCSI or optical device node at all:
    // wodim then prints "wodim: No such file or directory." and "Cannot open SCSI
    // driver!" and exits 255. That is a machine without drives, not a failing tool; a
    // driver it may not open ("Permission denied") is not.
    static bool reportsNoDevice(const std::vector<std::string>& lines);
    // True for a vendor and product text that names a CD writer.
    static bool isCdWriter(std::string_view text);

    // The identification an inquiry output gives: the quoted texts of its "Vendor_info",
    // "Identification" (older cdrecord: "Identifikation") and "Revision" lines, trailing
    // blanks cut, joined by blanks ("" when none).
    static std::string identificationOf(const std::vector<std::string>& lines);

    // A line of the IDE listing ("/dev/hdc cdrom ide-cdrom") that names a drive handled by
    // the native ATAPI driver ("ide-cd..."): its path and media kind ("cdrom"); false
    // for any other line.
    static bool readIdeDrive(std::string_view line, std::string* path, std::string* media);
    // The paths of the native ATAPI drives of a listing, in order.
    static std::vector<std::string> ideDrivePaths(const std::vector<std::string>& lines);
};
