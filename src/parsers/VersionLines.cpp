// The line rules of the version checks.
#include "parsers/VersionLines.h"

#include "parsers/LineScan.h"

namespace {

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool contains(std::string_view text, const char* part)
{
    return text.find(part) != std::string_view::npos;
}

// A version text: the text up to its first NUL byte.
String versionText(std::string_view text)
{
    return String(std::string(text).c_str());
}

// The word that starts at or after from (white space skipped); *end is where it ends.
std::string_view wordAt(std::string_view line, size_t from, size_t* end)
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
std::string_view wordAfter(std::string_view line, const char* prefix)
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

bool VersionLines::readTwoWords(std::string_view line, TwoWords* out)
{
    size_t end;
    std::string_view first = wordAt(line, 0, &end);
    std::string_view second = wordAt(line, end, &end);
    std::string text(first);
    text += " ";
    text += second;
    out->text = versionText(text);
    out->dvdPatched = contains(first, "DVD") || contains(first, "dvd") || contains(second, "dvd");
    out->utf8Names = contains(second, "UTF-8");
    return !second.empty();
}

bool VersionLines::listsGracetime(std::string_view line)
{
    return contains(line, "gracetime=#");
}

String VersionLines::growisofsVersionText(std::string_view line, const String& previous)
{
    if (line.compare(0, 10, "growisofs ") == 0)
        return versionText(line.substr(10));
    size_t v = line.find("version ");
    if (contains(line, "growisofs by") && v != std::string_view::npos)
        return versionText(line.substr(v + 8));
    return previous;
}

bool VersionLines::growisofsRelease(const String& version, int* major, int* minor)
{
    int n[LineScan::MaxNumbers];
    if (LineScan::scan(version.cText(), "%d.%d", n) < 2)
        return false;
    *major = n[0];
    *minor = n[1];
    return true;
}

String VersionLines::growisofsShortVersion(const String& version)
{
    std::string_view text(version.cText());
    size_t comma = text.find(',', 1);
    return versionText(text.substr(0, comma));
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

bool VersionLines::mpg123Version(std::string_view line, String* version)
{
    // Today's mpg123 writes "\tversion 1.31.2; written and copyright by ...".
    std::string_view v = wordAfter(line, "Version ");
    if (v.empty())
        v = wordAfter(line, " version ");
    while (!v.empty() && (v.back() == ';' || v.back() == ','))
        v.remove_suffix(1);
    if (v.empty())
        return false;
    *version = versionText(v);
    return true;
}

bool VersionLines::ogg123Version(std::string_view line, String* version)
{
    // The first word, then everything up to a colon after the white space behind it.
    size_t end;
    if (wordAt(line, 0, &end).empty())
        return false;
    while (end < line.size() && isSpace(line[end]))
        end++;
    size_t colon = line.find(':', end);
    std::string_view rest =
        line.substr(end, colon == std::string_view::npos ? std::string_view::npos : colon - end);
    if (rest.empty())
        return false;
    *version = versionText(rest);
    return true;
}

bool VersionLines::soxVersion(std::string_view line, String* version)
{
    // "name: Version 12.17" or today's "sox:      SoX v14.4.2"; the name is everything
    // before the first colon and may not be empty.
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    std::string_view after = line.substr(colon + 1);
    std::string_view v = wordAfter(after, " Version ");
    if (v.empty())
        v = wordAfter(after, " SoX v");
    if (v.empty())
        return false;
    *version = versionText(v);
    return true;
}
