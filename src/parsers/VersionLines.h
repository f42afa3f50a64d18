// The line rules of the version checks: what the version output of cdrecord, mkisofs,
// growisofs, mpg123, ogg123 and sox says, over lines in memory. The checks run the tools
// and decide what the answers mean.
#pragma once

#include <string>
#include <vector>

class VersionLines {
public:
    // The first two words of line, split at white space; false when it has fewer.
    static bool firstTwoWords(const std::string& line, std::string* first, std::string* second);

    // A DVD-patched cdrecord names itself so in the first two words of its version line.
    static bool isPatchedCdrecord(const std::string& first, const std::string& second);
    // "cdrecord -help" lists the gracetime option.
    static bool listsGracetime(const std::string& line);

    // The version text of "growisofs -version"'s first line ("growisofs 5.21" or
    // "* growisofs by <...>, version 7.1,"); previous when the line has neither shape.
    static std::string growisofsVersionText(const std::string& line, const std::string& previous);
    // The release of a growisofs version text ("7.1," gives 7 and 1); false when it does
    // not start with two numbers and a dot between them.
    static bool growisofsRelease(const std::string& version, int* major, int* minor);

    // The index of the mkisofs version line: the first that is not a ".mkisofsrc" warning
    // nor part of genisoimage's fake version text; -1 when none.
    static int mkisofsVersionLine(const std::vector<std::string>& lines);

    // The version an audio tool's line gives, empty when the line does not match:
    // mpg123 "Version 0.59r" or "\tversion 1.31.2; ...", ogg123 "ogg123 from vorbis-tools
    // 1.4.2" (all after the first word up to a colon), sox "sox: Version 12.17" or
    // "sox:      SoX v14.4.2".
    static std::string mpg123Version(const std::string& line);
    static std::string ogg123Version(const std::string& line);
    static std::string soxVersion(const std::string& line);
};
