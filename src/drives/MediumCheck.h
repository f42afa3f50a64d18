// The medium check of a session with DVD media and write protection: is the medium in
// the writer the type asked for, may a blank one be written, and does a written one
// carry the user ID (the key) that this session presents?
//
// The check decides; the drive work it needs (the DVD report, the table of contents,
// the ISO header, the eject) and the lines to the client go through MediumProbe, so
// the decision runs the same against a real drive, the simulator or a test's fake.
// Numbered lines: 901 type mismatch, 902 blank medium refused, 903 the user ID found,
// 904 medium without user ID refused, 905 wrong user ID.
#pragma once

#include "foundation/String.h"
#include "parsers/DiscInfo.h"

// What the check needs of the drive and of the client; every call works on the writer
// of the calling thread.
class MediumProbe {
public:
    // dvd+rw-mediainfo into the DiscInfo (mediumType, isBlank).
    virtual void readDvdMedium() = 0;
    // The table of contents into the DiscInfo.
    virtual void readTOC() = 0;
    // The preparer text of the medium's last session into DiscInfo.preparerId.
    virtual void readISOHeader() = 0;
    virtual void eject() = 0;
    // The check of a session without write protection.
    virtual bool plainMediumCheck() = 0;
    virtual void hint(const char* text) = 0;
    virtual void sendNumbered(int code, const char* text, int logLevel) = 0;

protected:
    ~MediumProbe() = default;
};

// The choices the check obeys.
struct MediumRules {
    bool dvdSupport = false; // the item DVDSupport
    bool writeProtection = false; // the item writeProtection
    String medium; // the type asked for; empty: a CD (any type but a DVD one)
    bool rejectEmptyCD = false;
    bool rejectWithoutUserID = false;
    String acceptKey;
};

class MediumCheck {
public:
    // The whole check on disc (the DiscInfo the probe fills); a refused medium is
    // ejected and false returned.
    static bool isMediumOK(MediumProbe& probe, DiscInfo& disc, const MediumRules& rules);

    // True when preparer starts with "Key: " (or its upper-cased form, as ISO 9660 may
    // have upper-cased the field).
    static bool hasUserID(const String& preparer);
    // True when preparer starts with "Key: " + key + ", ", upper-cased when the field is.
    static bool acceptsKey(const String& preparer, const String& key);
    // The user ID of a preparer text: between its first ": " and the next ", "; a new
    // heap String owned by the caller, or null when there is none.
    static String* userIDOf(const String& preparer);
};
