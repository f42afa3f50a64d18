// A disc in a virtual drive: its type, capacity, sessions and tracks, ATIP facts and state.
#include "Medium.h"

namespace {
const char* const kTypes[] = {"CD-R", "CD-RW", "CD-ROM", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};
// Lead-out of a first session, lead-in and pre-gap of the next (11400), and for later
// sessions a shorter lead-out (6900): where a CD's next session can start.
const long kFirstSessionGap = 6750 + 4500 + 150;
const long kLaterSessionGap = 2250 + 4500 + 150;
} // namespace

bool Medium::isKnownType(const std::string& type)
{
    for (const char* known : kTypes)
        if (type == known)
            return true;
    return false;
}

long Medium::defaultCapacity(const std::string& type)
{
    // Every type that does not start with "DVD" gets the CD size, even a name isKnownType would
    // refuse.
    return type.compare(0, 3, "DVD") == 0 ? 2295104 : 359849;
}

Medium Medium::blank(const std::string& type, long capacity)
{
    Medium medium;
    medium.type_ = type;
    // Zero or a negative capacity stands for the type's default, so a caller without a size can
    // pass 0.
    medium.capacity_ = capacity > 0 ? capacity : defaultCapacity(type);
    medium.manufIndex_ = type == "CD-RW" ? 11 : 3;
    medium.closed_ = type == "CD-ROM";
    return medium;
}

long Medium::nextWritable() const
{
    // The pressed test stands beside closed_ because erase() clears closed_ whatever the type.
    if (closed_ || isPressed())
        return -1;
    if (sessions_.empty())
        return 0;
    long end = sessions_.back().end();
    // A DVD continues at the next multiple of 16: an end of 1001 gives 1016 / 16 = 63, so 1008,
    // while 1008 stays 1008.
    if (isDVD())
        return (end + 15) / 16 * 16;
    // After one session ending at 20000 the next starts at 31400; with two or more, the gap after
    // the same end is 6900, giving 26900.
    return end + (sessions_.size() == 1 ? kFirstSessionGap : kLaterSessionGap);
}

long Medium::lastSessionStart() const
{
    if (sessions_.empty())
        return 0;
    // Media written in place are treated as one session from block 0, however many entries
    // sessions_ holds.
    if (overwriteMode())
        return 0;
    return sessions_.back().start();
}

long Medium::dataEnd() const
{
    long end = 0;
    // Uses dataBlocks rather than length, so padding is left out; a disc with audio tracks alone
    // gives 0.
    for (const Session& session : sessions_)
        for (const Track& track : session.tracks)
            if (!track.audio && track.start + track.dataBlocks > end)
                end = track.start + track.dataBlocks;
    return end;
}

long Medium::freeBlocks() const
{
    // The gap added by nextWritable() can pass the capacity, hence the second test, which keeps
    // the result from going negative.
    long next = nextWritable();
    if (next < 0 || next >= capacity_)
        return 0;
    return capacity_ - next;
}

std::vector<Track> Medium::allTracks() const
{
    std::vector<Track> tracks;
    for (const Session& session : sessions_)
        tracks.insert(tracks.end(), session.tracks.begin(), session.tracks.end());
    return tracks;
}

int Medium::nextTrackNumber() const
{
    int number = 1;
    for (const Session& session : sessions_)
        for (const Track& track : session.tracks)
            if (track.number >= number)
                number = track.number + 1;
    return number;
}

void Medium::erase()
{
    // Type, capacity and formatted_ survive, so a formatted DVD-RW stays in overwrite mode.
    sessions_.clear();
    closed_ = false;
    damaged_ = false;
}
