// The line rules of the version checks: what the version output of cdrecord, mkisofs,
// growisofs, mpg123, ogg123 and sox says, over lines in memory. The checks run the tools
// and decide what the answers mean.
//
// A line is a std::string_view, as everywhere in the parsers. A version text, which
// the checks store and the pages show, is a String; like the C text of the line it
// ends at the line's first NUL byte.
#pragma once

#include "foundation/String.h"

#include <string>
#include <string_view>
#include <vector>

class VersionLines {
public:
    // What a version line whose first two words name the tool and its version says
    // (cdrecord, mkisofs).
    struct TwoWords {
        String text; // the two words with one blank between them
        bool dvdPatched = false; // a DVD-patched cdrecord names itself so in them
        bool utf8Names = false; // mkisofs takes UTF-8 names: "UTF-8" in the second word
    };
    // Reads the first two words of line, split at white space; false when it has fewer
    // (out is filled all the same).
    static bool readTwoWords(std::string_view line, TwoWords* out);

    // "cdrecord -help" lists the gracetime option.
    static bool listsGracetime(std::string_view line);

    // The version text of "growisofs -version"'s first line ("growisofs 5.21" or
    // "* growisofs by <...>, version 7.1,"); previous when the line has neither shape.
    static String growisofsVersionText(std::string_view line, const String& previous);
    // The release of a growisofs version text ("7.1," gives 7 and 1); false when it does
    // not start with two numbers and a dot between them.
    static bool growisofsRelease(const String& version, int* major, int* minor);
    // A growisofs version text up to a comma after its first character ("7.1," gives
    // "7.1"); the text itself when it has none.
    static String growisofsShortVersion(const String& version);

    // The index of the mkisofs version line: the first that is not a ".mkisofsrc" warning
    // nor part of genisoimage's fake version text; -1 when none.
    static int mkisofsVersionLine(const std::vector<std::string>& lines);

    // The version an audio tool's line gives into *version; false (and *version left
    // alone) when the line does not match: mpg123 "Version 0.59r" or "\tversion 1.31.2;
    // ...", ogg123 "ogg123 from vorbis-tools 1.4.2" (all after the first word up to a
    // colon), sox "sox: Version 12.17" or "sox:      SoX v14.4.2".
    static bool mpg123Version(std::string_view line, String* version);
    static bool ogg123Version(std::string_view line, String* version);
    static bool soxVersion(std::string_view line, String* version);
};
