// A disc in a virtual drive: its type, capacity, sessions and tracks, ATIP facts and state.
#pragma once

#include <string>
#include <vector>

// One track: where it lies on the disc (blocks) and how much of it came from the input.
struct Track {
    int number = 1;
    bool audio = false;
    long start = 0; // first block of the track
    long length = 0; // blocks the track occupies, padding included
    long dataBlocks =
        0; // data blocks: 2048 bytes each; for audio the bytes of PCM / 2352, rounded up
    long audioBytes = 0; // PCM bytes of an audio track
};

// One session: its tracks and the preparer text of its ISO 9660 header.
struct Session {
    std::vector<Track> tracks;
    std::string preparer;
    long start() const { return tracks.empty() ? 0 : tracks.front().start; }
    long end() const { return tracks.empty() ? 0 : tracks.back().start + tracks.back().length; }
};

class Medium {
public:
    // Known type names: "CD-R", "CD-RW", "CD-ROM", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW".
    static bool isKnownType(const std::string& type);
    // 359849 for CD media, 2295104 for DVD media.
    static long defaultCapacity(const std::string& type);
    // A fresh blank medium of `type` (closed and written when it is a pressed "CD-ROM").
    static Medium blank(const std::string& type, long capacity);

    bool isCD() const { return type_.compare(0, 2, "CD") == 0; }
    bool isDVD() const { return type_.compare(0, 3, "DVD") == 0; }
    bool isPressed() const { return type_ == "CD-ROM"; }
    bool erasable() const { return type_ == "CD-RW" || type_ == "DVD-RW" || type_ == "DVD+RW"; }
    // DVD+RW, and DVD-RW after formatting, are written in place (one growing session).
    bool overwriteMode() const { return type_ == "DVD+RW" || (type_ == "DVD-RW" && formatted_); }
    bool isBlank() const { return sessions_.empty(); }

    // Block at which the next session's first track starts; -1 when the disc is closed.
    long nextWritable() const;
    // Start of the first track of the last session; 0 on a blank disc.
    long lastSessionStart() const;
    // One block past the last data block of any data track (the length of the disc image).
    long dataEnd() const;
    // Blocks still free for a further session (0 when closed).
    long freeBlocks() const;
    // All tracks in disc order.
    std::vector<Track> allTracks() const;
    // Number the next track would get.
    int nextTrackNumber() const;
    // Empties the disc (blanking, formatting, writing afresh).
    void erase();

    std::string type_ = "CD-R";
    long capacity_ = 359849;
    bool closed_ = false;
    bool formatted_ = false;
    bool damaged_ = false;
    int manufIndex_ = 3;
    std::vector<Session> sessions_;
};
