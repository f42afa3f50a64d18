// The counts of a session directory and its info file "Pyxserver.info": reading it,
// writing it safely (whole, or in place for an open session), and rebuilding it from
// the directory when it is lost.
//
// The file holds three lines, "sizeInKBytes=%d", "files=%d" and "tracks=%d". The
// counts that a file lacks (empty after a crash or a full disk, cut short, missing or
// not readable) are rebuilt from the tracks in the directory instead of read as 0, so
// that a reopened project never starts over at track 1 and deletes what it holds.
#pragma once

#include <string>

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
    // last line without its end (a write cut short), leave them as they are. The file
    // is taken once two reads of it agree, so that a rewrite in place (SessionInfoFile)
    // is never read half done. False when the file cannot be opened.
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
    // The text of the file: the three lines, each with its end.
    std::string text() const;
    bool operator==(const SessionInfo& other) const
    {
        return files == other.files && tracks == other.tracks && sizeInKBytes == other.sizeInKBytes;
    }
};

// The info file of one open session, kept open between changes so that new counts go
// over the old ones in place: one small write at the start of the file instead of a
// new file and a rename for every piece of an upload (on ext4 a rename over a file
// flushes the new file first and waits for the journal, milliseconds a piece). A
// process killed during a write of a few bytes within one page finds the file either
// as it was or as it was meant to be, so a crash still leaves the counts of the last
// finished change. The counts of a session only grow, so its text keeps its length or
// grows; a text shorter than the file, a file that cannot be opened and a failed write
// in place go whole through the temporary file and the rename instead. Belongs to one
// session (one thread); nothing in it is locked.
class SessionInfoFile {
public:
    explicit SessionInfoFile(const char* dir);
    ~SessionInfoFile();
    SessionInfoFile(const SessionInfoFile&) = delete;
    SessionInfoFile& operator=(const SessionInfoFile&) = delete;

    // Writes info unless it is what the last successful call wrote: in place when it
    // can, else whole (SessionInfo::write; also when the file was removed under the
    // session, so that it is there again). False when the file could not be written
    // (logged at level 1); the next call tries again. Never throws.
    bool update(const SessionInfo& info);
    // Writes info whole through the temporary file and the rename, as SessionInfo::write
    // (the session directory's time changes with it), and closes the file kept open.
    bool replace(const SessionInfo& info);

private:
    // Opens the info file for writing in place (never following a link) and learns its
    // length; false when it cannot.
    bool openInPlace();

    std::string dir_;
    int fd_; // the info file open for writing, -1 when not open
    long long length_; // of the file behind fd_
    SessionInfo written_; // what the last successful write left in the file
    bool known_; // written_ is valid
};
