// The medium check with DVD types and user IDs.
#include "drives/MediumCheck.h"

#include "foundation/Log.h"

#include <memory>
#include <string>

namespace {

// Decides whether a medium may be written: its type first, then, under write protection, whether
// it is blank and whose user ID it carries. Check and probe share one DiscInfo, and each read
// fills fields that a later test looks at, so the order of the calls matters. The helpers take
// apart a preparer text such as "Key: abc, ...".
const char* const KeyPrefix = "Key: ";
const char* const UpperKeyPrefix = "KEY: ";

bool refuse(MediumProbe& probe, int code, const String& text)
{
    probe.sendNumbered(code, text.cText(), 5);
    probe.eject();
    return false;
}

// A job that asked for no type is queued for CD-R writers and writes a CD; a DVD in a
// DVD writer that also writes CDs is not what it asked for. The CD types are not told
// apart there, as a drive without DVD support never reads them.
bool isAskedType(const String& medium, const String& found)
{
    if (medium.isEmpty())
        return !found.startsWith("DVD");
    return medium.equals(found);
}

} // namespace

bool MediumCheck::hasUserID(const String& preparer)
{
    return preparer.startsWith(KeyPrefix) || preparer.startsWith(UpperKeyPrefix);
}

bool MediumCheck::acceptsKey(const String& preparer, const String& key)
{
    String expected;
    // The closing ", " is part of the match, so the key "ab" does not accept a medium with "Key:
    // abc, ".
    expected.take(String::EMPTY + KeyPrefix + key + ", ");
    if (preparer.startsWith(UpperKeyPrefix)) {
        // Folds the key along with the prefix: the key "abc" then matches "KEY: ABC, ".
        std::unique_ptr<String> upper(expected.toUpperCase());
        return preparer.startsWith(upper->cText());
    }
    return preparer.startsWith(expected.cText());
}

String* MediumCheck::userIDOf(const String& preparer)
{
    std::string text = preparer.cText();
    size_t open = text.find(": ");
    if (open == std::string::npos)
        return nullptr;
    size_t close = text.find(", ", open + 2);
    if (close == std::string::npos)
        return nullptr;
    // For "Key: abc, x" open is 3 and close is 8, so 3 characters are copied from offset 5.
    return new String(text.c_str() + open + 2, (int)(close - open - 2));
}

bool MediumCheck::isMediumOK(MediumProbe& probe, DiscInfo& disc, const MediumRules& rules)
{
    Log& log = Log::instance();
    if (rules.dvdSupport)
        probe.readDvdMedium();
    if (!isAskedType(rules.medium, disc.mediumType)) {
        // Code 901 goes out twice: here with the bare type found, then from refuse with the whole
        // sentence.
        probe.sendNumbered(901, disc.mediumType.cText(), 10);
        String text;
        text.take(String::EMPTY + (rules.medium.isEmpty() ? "CD-R" : rules.medium.cText()) +
            " expected, " + disc.mediumType + " found -> eject");
        return refuse(probe, 901, text);
    }
    // Without write protection the blank and key rules below are not applied; the probe's plain
    // check alone decides.
    if (!rules.writeProtection)
        return probe.plainMediumCheck();
    log.log(5, "ServerPro::isMediumOK()");
    probe.hint("Medium detected. Reading TOC...");
    probe.readTOC();
    if (disc.isBlank == 1) {
        log.log(5, "medium is blank");
        if (!rules.rejectEmptyCD)
            return true;
        return refuse(probe, 902, String("medium is blank -> eject"));
    }
    log.log(5, "Medium not empty. Reading user ID...");
    probe.hint("Medium not empty. Reading user ID...");
    probe.readISOHeader();
    if (hasUserID(disc.preparerId)) {
        log.log(5, "medium has user ID");
        if (acceptsKey(disc.preparerId, rules.acceptKey))
            return true;
        // Null when no ", " follows the ID; then 903 is left out and the 905 text names no ID.
        std::unique_ptr<String> found(userIDOf(disc.preparerId));
        String text("invalid user ID");
        if (found) {
            probe.sendNumbered(903, found->cText(), 10);
            text.append(" \"").append(*found).append("\"");
        }
        text.append(" -> eject");
        return refuse(probe, 905, text);
    }
    log.log(5, "medium has no user ID");
    if (!rules.rejectWithoutUserID)
        return true;
    return refuse(probe, 904, String("no user ID -> eject"));
}
