// A virtual drive: its identity, tray, medium, autoloader and fault, and its state file format.
#include "Drive.h"

#include <cstdlib>
#include <sstream>

#include "Output.h"
#include "SimError.h"

namespace {
// Turns a drive into its state text and back, and answers from fixed tables what a kind of drive
// is called and how fast it writes each medium type. serialize writes one "key value" line per
// field and closes with "end"; parse accepts the keys in any order, except that a track needs a
// session before it. A key or a value spelling must therefore change in both methods together.
// Malformed text leaves parse as a thrown SimError pointer with status 255.
struct KindIdentity {
    const char* kind;
    const char* vendor;
    const char* product;
    const char* revision;
};
// The product texts are chosen so that the server's detection classifies each kind:
// a reader names CD-ROM, a CD writer names CD-RW, a DVD writer names DVD-RW and DVD+RW.
const KindIdentity kIdentities[] = {
    {"reader", "PYXSIM", "CD-ROM 48x SIM", "1.00"},
    {"cd-writer", "PYXSIM", "CD-RW 52x SIM", "1.00"},
    {"dvd-writer", "PYXSIM", "DVD-RW DVD+RW 16", "1.00"},
};

// Top speed of one medium type per writer kind. 0 means that kind cannot write the type, which is
// what canWrite tests.
struct SpeedRow {
    const char* type;
    int cdWriter;
    int dvdWriter;
};
const SpeedRow kSpeeds[] = {
    {"CD-R", 52, 48},
    {"CD-RW", 24, 24},
    {"DVD-R", 0, 16},
    {"DVD-RW", 0, 6},
    {"DVD+R", 0, 16},
    {"DVD+RW", 0, 8},
};

// mediumReady and the tools compare fault_ with these same spellings, so a name changed only here
// would be accepted and then have no effect.
const char* const kFaults[] = {"none", "no-medium", "tray-open", "becoming-ready", "write-error",
    "no-writable-address", "high-speed-medium", "reload", "may-not-fit", "verify-mismatch",
    "growisofs-abort", "growisofs-sense", "crash", "eject-mid-read", "stall"};

long toLong(const std::string& text)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // strtol on empty text stops at the terminator and would pass as 0, hence the separate empty
    // test. "12x" is refused too, while "-1", the idle pendingWrite, is accepted.
    if (text.empty() || *end != '\0')
        throw new SimError("invalid number <" + text + "> in drive state", 255);
    return value;
}
} // namespace

bool Drive::isKnownKind(const std::string& kind)
{
    for (const KindIdentity& identity : kIdentities)
        if (kind == identity.kind)
            return true;
    return false;
}

Drive Drive::make(const std::string& kind)
{
    // An unknown kind matches no row and returns the defaults: kind_ "cd-writer" with empty
    // identity texts. isKnownKind tells the two cases apart beforehand.
    Drive drive;
    for (const KindIdentity& identity : kIdentities) {
        if (kind == identity.kind) {
            drive.kind_ = kind;
            drive.vendor_ = identity.vendor;
            drive.product_ = identity.product;
            drive.revision_ = identity.revision;
        }
    }
    return drive;
}

bool Drive::isKnownFault(const std::string& name)
{
    for (const char* fault : kFaults)
        if (name == fault)
            return true;
    return false;
}

std::string Drive::address(int index)
{
    // Eight targets per bus: index 10 gives 10 / 8 = 1 and 10 % 8 = 2, so "1,2,0".
    return Output::format("%d,%d,0", index / 8, index % 8);
}

int Drive::maxSpeed(const std::string& type) const
{
    // The row is chosen by type, the column by kind_. A "reader" has no column and an unlisted
    // type such as "CD-ROM" has no row, so both end at 0.
    for (const SpeedRow& row : kSpeeds) {
        if (type == row.type) {
            if (kind_ == "cd-writer")
                return row.cdWriter;
            if (kind_ == "dvd-writer")
                return row.dvdWriter;
        }
    }
    return 0;
}

bool Drive::canWrite(const std::string& type) const
{
    return maxSpeed(type) > 0;
}

std::string Drive::serialize() const
{
    std::ostringstream out;
    out << "kind " << kind_ << "\n"
        << "vendor " << vendor_ << "\n"
        << "product " << product_ << "\n"
        << "revision " << revision_ << "\n"
        << "tray " << (trayOpen_ ? "open" : "closed") << "\n"
        << "autoload " << autoload_ << "\n"
        << "swapPending " << (swapPending_ ? 1 : 0) << "\n"
        << "fault " << fault_ << "\n"
        << "faultCount " << faultCount_ << "\n"
        << "pendingWrite " << pendingWrite_ << "\n";
    // An empty drive writes no medium lines. parse sets hasMedium_ only on a "medium" line, so
    // their absence is what records the empty tray.
    if (hasMedium_) {
        const Medium& m = medium_;
        out << "medium " << m.type_ << "\n"
            << "capacity " << m.capacity_ << "\n"
            << "closed " << (m.closed_ ? 1 : 0) << "\n"
            << "formatted " << (m.formatted_ ? 1 : 0) << "\n"
            << "damaged " << (m.damaged_ ? 1 : 0) << "\n"
            << "manufIndex " << m.manufIndex_ << "\n";
        // Tracks directly follow their session because parse adds each track to the session read
        // last.
        for (const Session& session : m.sessions_) {
            out << "session " << session.preparer << "\n";
            for (const Track& t : session.tracks)
                out << "track " << t.number << " " << (t.audio ? "audio" : "data") << " " << t.start
                    << " " << t.length << " " << t.dataBlocks << " " << t.audioBytes << "\n";
        }
    }
    // Lets parse tell a complete file from one cut off between two lines.
    out << "end\n";
    return out.str();
}

Drive Drive::parse(const std::string& text)
{
    Drive drive;
    std::istringstream in(text);
    std::string line;
    bool ended = false;
    while (std::getline(in, line)) {
        // Only the first blank splits the line, so "product CD-RW 52x SIM" keeps the blanks of its
        // value. A line without a blank, such as "end", becomes a key with an empty value.
        size_t blank = line.find(' ');
        std::string key = line.substr(0, blank);
        std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        Medium& m = drive.medium_;
        if (key == "kind")
            drive.kind_ = value;
        else if (key == "vendor")
            drive.vendor_ = value;
        else if (key == "product")
            drive.product_ = value;
        else if (key == "revision")
            drive.revision_ = value;
        else if (key == "tray")
            drive.trayOpen_ = value == "open";
        else if (key == "autoload")
            drive.autoload_ = value;
        else if (key == "swapPending")
            drive.swapPending_ = value == "1";
        else if (key == "fault")
            drive.fault_ = value;
        else if (key == "faultCount")
            drive.faultCount_ = static_cast<int>(toLong(value));
        else if (key == "pendingWrite")
            drive.pendingWrite_ = toLong(value);
        else if (key == "medium") {
            drive.hasMedium_ = true;
            m.type_ = value;
        } else if (key == "capacity")
            m.capacity_ = toLong(value);
        else if (key == "closed")
            m.closed_ = value == "1";
        else if (key == "formatted")
            m.formatted_ = value == "1";
        else if (key == "damaged")
            m.damaged_ = value == "1";
        else if (key == "manufIndex")
            m.manufIndex_ = static_cast<int>(toLong(value));
        else if (key == "session") {
            m.sessions_.push_back(Session());
            m.sessions_.back().preparer = value;
        } else if (key == "track") {
            if (m.sessions_.empty())
                throw new SimError("track outside a session in drive state", 255);
            std::istringstream fields(value);
            Track t;
            std::string kind;
            // The fields must stand in the order serialize writes them; a missing or non-numeric
            // one fails the whole extraction.
            if (!(fields >> t.number >> kind >> t.start >> t.length >> t.dataBlocks >>
                    t.audioBytes))
                throw new SimError("malformed track line in drive state", 255);
            t.audio = kind == "audio";
            m.sessions_.back().tracks.push_back(t);
        } else if (key == "end")
            ended = true;
        else if (!key.empty())
            throw new SimError("unknown line <" + key + "> in drive state", 255);
    }
    if (!ended)
        throw new SimError("incomplete drive state", 255);
    return drive;
}
