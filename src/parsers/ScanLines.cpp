// The line rules of drive detection.
#include "parsers/ScanLines.h"

#include "parsers/LineScan.h"

namespace {

// Marks of a CD writer in a vendor and product text, checked in this order.
const char* const WriterMarks[] = {
    "CD-R", "CDR", "CR", "CW", "RW", "LTR", "MP-7", "PX-R", "PX-W", "CD-Writer"};

bool contains(std::string_view text, const char* part)
{
    return text.find(part) != std::string_view::npos;
}

// The words of a line split at blanks and tabs.
std::vector<std::string> wordsOf(std::string_view line)
{
    // Runs of blanks yield no empty words, so the word positions do not depend on how the columns
    // are padded.
    std::vector<std::string> words;
    std::string w;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!w.empty())
                words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    // A last word with no blank after it is still pending here.
    if (!w.empty())
        words.push_back(w);
    return words;
}

} // namespace

bool ScanLines::isDriveLine(std::string_view line)
{
    return contains(line, "CD-ROM") || contains(line, "WORM");
}

bool ScanLines::readDrive(std::string_view line, Drive* drive)
{
    int n[LineScan::MaxNumbers];
    // All three numbers are required before *drive is touched, so a line that is refused leaves
    // the caller's record as it was.
    if (LineScan::scan(line, "%d,%d,%d", n) != 3)
        return false;
    drive->bus = n[0];
    drive->target = n[1];
    drive->lun = n[2];
    // The vendor and the product text: from the first quote to the third quote after it.
    drive->text.clear();
    drive->identification.clear();
    // For 'ACME' 'CD-RW X=1' '1.0' the quotes counted are the one closing ACME and the two around
    // the product, so text is "ACME CD-RW X=1" and identification "ACMECD-RWX1". A line without
    // quotes still succeeds, with both texts empty.
    size_t at = line.find('\'');
    if (at != std::string_view::npos) {
        int quotes = 0;
        for (size_t k = at + 1; k < line.size() && quotes < 3; k++) {
            unsigned char c = (unsigned char)line[k];
            if (c == '\'') {
                quotes++;
                continue;
            }
            drive->text += (char)c;
            if (c > ' ' && c != '=')
                drive->identification += (char)c;
        }
    }
    return true;
}

bool ScanLines::reportsNoDevice(const std::vector<std::string>& lines)
{
    // Both messages must occur, on the same line or on different ones, in either order; one alone
    // is not enough.
    bool noNode = false, noDriver = false;
    for (const std::string& line : lines) {
        noNode = noNode || line.find("No such file or directory") != std::string::npos;
        noDriver = noDriver || line.find("Cannot open SCSI driver") != std::string::npos;
    }
    return noNode && noDriver;
}

bool ScanLines::isCdWriter(std::string_view text)
{
    // Must come before the marks: "CD-ROM" contains the mark "CD-R" and "CDROM" contains "CDR", so
    // a plain reader would pass as a writer.
    if (contains(text, "CDROM") || contains(text, "CD-ROM"))
        return false;
    for (const char* mark : WriterMarks)
        if (contains(text, mark))
            return true;
    return false;
}

std::string ScanLines::identificationOf(const std::vector<std::string>& lines)
{
    std::string identification;
    for (const std::string& line : lines) {
        // Today's cdrecord spells "Identification"; older ones "Identifikation".
        if (line.compare(0, 11, "Vendor_info") != 0 && line.compare(0, 14, "Identifikation") != 0 &&
            line.compare(0, 14, "Identification") != 0 && line.compare(0, 8, "Revision") != 0)
            continue;
        // Lines without a complete pair of quotes add nothing.
        size_t open = line.find('\'');
        if (open == std::string::npos)
            continue;
        size_t close = line.find('\'', open + 1);
        if (close == std::string::npos)
            continue;
        std::string text = line.substr(open + 1, close - open - 1);
        // Cuts the padding at the end of the field, so 'ACME    ' gives "ACME"; blanks inside or
        // in front stay.
        while (!text.empty() && (unsigned char)text.back() <= ' ')
            text.pop_back();
        if (!identification.empty())
            identification += " ";
        identification += text;
    }
    return identification;
}

bool ScanLines::readIdeDrive(std::string_view line, std::string* path, std::string* media)
{
    // The count is checked first, which keeps words[1] and words[2] in range. The third word needs
    // only to begin with "ide-cd", so longer driver names match too.
    std::vector<std::string> words = wordsOf(line);
    if (words.size() < 3 || words[1] != "cdrom" || words[2].compare(0, 6, "ide-cd") != 0)
        return false;
    *path = words[0];
    *media = words[1];
    return true;
}

std::vector<std::string> ScanLines::ideDrivePaths(const std::vector<std::string>& lines)
{
    std::vector<std::string> paths;
    // Reused for each line; path is read only after a match has just set it, so an earlier drive's
    // path is not added again.
    std::string path, media;
    for (const std::string& line : lines)
        if (readIdeDrive(line, &path, &media))
            paths.push_back(path);
    return paths;
}
