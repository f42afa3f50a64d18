// The line rules of the version checks.
#include "parsers/VersionLines.h"

#include "parsers/LineScan.h"

namespace {

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The word that starts at or after from (white space skipped); *end is where it ends.
std::string wordAt(const std::string& line, size_t from, size_t* end)
{
    size_t i = from;
    while (i < line.size() && isSpace(line[i]))
        i++;
    size_t start = i;
    while (i < line.size() && !isSpace(line[i]))
        i++;
    *end = i;
    return line.substr(start, i - start);
}

// The word after prefix when line starts with it (white space in prefix matches any run
// of white space, also none, as in a scanf format); empty when it does not.
std::string wordAfter(const std::string& line, const char* prefix)
{
    size_t i = 0;
    for (const char* p = prefix; *p; p++) {
        if (isSpace(*p)) {
            while (i < line.size() && isSpace(line[i]))
                i++;
        } else if (i < line.size() && line[i] == *p) {
            i++;
        } else {
            return "";
        }
    }
    size_t end;
    return wordAt(line, i, &end);
}

} // namespace

bool VersionLines::firstTwoWords(const std::string& line, std::string* first, std::string* second)
{
    size_t end;
    *first = wordAt(line, 0, &end);
    *second = wordAt(line, end, &end);
    return !second->empty();
}

bool VersionLines::isPatchedCdrecord(const std::string& first, const std::string& second)
{
    return contains(first, "DVD") || contains(first, "dvd") || contains(second, "dvd");
}

bool VersionLines::listsGracetime(const std::string& line)
{
    return contains(line, "gracetime=#");
}

std::string VersionLines::growisofsVersionText(const std::string& line, const std::string& previous)
{
    if (line.compare(0, 10, "growisofs ") == 0)
        return line.substr(10);
    size_t v = line.find("version ");
    if (contains(line, "growisofs by") && v != std::string::npos)
        return line.substr(v + 8);
    return previous;
}

bool VersionLines::growisofsRelease(const std::string& version, int* major, int* minor)
{
    int n[LineScan::MaxNumbers];
    if (LineScan::scan(version, "%d.%d", n) < 2)
        return false;
    *major = n[0];
    *minor = n[1];
    return true;
}

int VersionLines::mkisofsVersionLine(const std::vector<std::string>& lines)
{
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        // ".mkisofsrc" lines warn about the start-up file. genisoimage first prints a
        // fake "mkisofs 2.01 is not what you see here." text of two lines that ends in
        // "this program is:"; its own version line follows.
        if (contains(l, ".mkisofsrc") || contains(l, "is not what you see here") ||
            contains(l, "this program is:"))
            continue;
        return (int)i;
    }
    return -1;
}

std::string VersionLines::mpg123Version(const std::string& line)
{
    // Today's mpg123 writes "\tversion 1.31.2; written and copyright by ...".
    std::string v = wordAfter(line, "Version ");
    if (v.empty())
        v = wordAfter(line, " version ");
    while (!v.empty() && (v.back() == ';' || v.back() == ','))
        v.pop_back();
    return v;
}

std::string VersionLines::ogg123Version(const std::string& line)
{
    // The first word, then everything up to a colon after the white space behind it.
    size_t end;
    if (wordAt(line, 0, &end).empty())
        return "";
    while (end < line.size() && isSpace(line[end]))
        end++;
    size_t colon = line.find(':', end);
    std::string rest =
        line.substr(end, colon == std::string::npos ? std::string::npos : colon - end);
    return rest;
}

std::string VersionLines::soxVersion(const std::string& line)
{
    // "name: Version 12.17" or today's "sox:      SoX v14.4.2"; the name is everything
    // before the first colon and may not be empty.
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos)
        return "";
    std::string after = line.substr(colon + 1);
    std::string v = wordAfter(after, " Version ");
    if (v.empty())
        v = wordAfter(after, " SoX v");
    return v;
}
