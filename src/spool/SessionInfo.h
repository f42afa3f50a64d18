// The counts of a session directory and its info file "Pyxserver.info": reading it,
// writing it safely, and rebuilding it from the directory when it is lost.
//
// The file holds three lines, "sizeInKBytes=%d", "files=%d" and "tracks=%d". The
// counts that a file lacks (empty after a crash or a full disk, cut short, missing or
// not readable) are rebuilt from the tracks in the directory instead of read as 0, so
// that a reopened project never starts over at track 1 and deletes what it holds.
#pragma once

struct SessionInfo {
    // The name of the temporary file a new info file is written to before it is
    // renamed over the old one, in the same directory.
    static const char* const TemporaryName;
    // A count that the info file did not name (load).
    static constexpr int Missing = -1;

    int files = 0;
    int tracks = 0;
    int sizeInKBytes = 0;

    // Reads the info file of dir into the counts; values missing from the file, and a
    // last line without its end (a write cut short), leave them as they are. False when
    // the file cannot be opened.
    static bool read(const char* dir, SessionInfo& info);
    // The counts of dir: those its info file names, the others rebuilt from the
    // directory (logged at level 1, as is a file that counts fewer tracks than dir
    // holds: the number of tracks is never below the highest track number in dir).
    // With writeBack a file that was not whole or true is written again. Throws new
    // Exception "internal error: Cannot read sessionInfo." when the info file is not
    // whole and dir cannot be read.
    static SessionInfo load(const char* dir, bool writeBack);
    // The counts of what dir holds: the highest track number, the regular files and
    // symbolic links inside its data tracks, and the KB of every regular file in its
    // tracks (each rounded up by itself; links take no room in the spool). Throws as
    // load() when dir cannot be read.
    static SessionInfo rebuild(const char* dir);
    // The highest number of an entry "track" + digits in dir, 0 when none or unreadable.
    static int highestTrack(const char* dir);

    // Writes the info file of dir through the temporary file and a rename, so that the
    // old file stays whole until the new one is. Every write and the close are
    // checked; on failure the temporary file is removed, the reason logged at level 1,
    // and false returned. Never throws.
    bool write(const char* dir) const;
};
