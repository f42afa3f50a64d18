// One project of one connection: its session directory in the spool, the upload in
// progress, the audio converter of the track being filled and the info-file counts.
//
// Created by the Store on "newSession"/"openSession" and deleted by the connection
// (on "closeSession", a new session, or the end of the connection). A session belongs
// to one connection thread; nothing in it is locked. Names inside the data track are
// the client's relative paths, "/" separating their parts; empty and "." parts are
// skipped, so every name stays below the track directory.
#pragma once

#include "foundation/Path.h"
#include "spool/SessionInfo.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

class AudioToWAV;
class Store;
class UploadStream;

class Session {
public:
    // Uploads are read from the client and written into the spool in pieces of at most
    // this many bytes; a piece cut short by the end of the client's data is not written.
    static constexpr int CopyPieceBytes = 262144;

    // Creates the directory with an info file of no files and no tracks when it does
    // not exist, else takes the counts of the previous info file (rebuilt from the
    // directory when that file is missing or incomplete, see SessionInfo). Throws new
    // Exception "internal error: Cannot create infofile.", "internal error: Cannot read
    // sessionInfo.".
    //
    // The info file is kept true as the project changes: every operation below that
    // changes the project or its counts rewrites it when it ends, also when it fails
    // (in place, see SessionInfoFile), so that a server that dies keeps the project as
    // far as it was stored.
    Session(Store& store, int connectionNo, const char* id, const Path& dir);
    // Finishes an open audio track and an open file, writes the info file whole (the
    // directory's time, by which the store evicts, is the session's end), leaves the
    // store and, with removeSessions on, removes the directory. Never throws.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The folder of the session directory, beside the tracks, into which files and
    // image tracks are received: no client name reaches it, the track walk never takes it, and what is
    // left in it (by a server that died during an upload) is deleted when the session
    // is opened again. A file dropped so no longer counts in `files`; its size, which
    // the store counted, stays counted.
    static const char* const ReceivingFolder;

    // Opens a file for name in the receiving folder for writing; putFileEnd puts it
    // into the data track (replacing whatever is there). Throws "file name contains
    // /../", "file name contains link", "cannot open file".
    void putFileStart(const char* name);
    // Appends length bytes to the open file. Throws "no open file", "session to big"
    // and the store's write errors.
    void putFileContinue(const char* bytes, int length);
    // Appends the remaining bytes of in to the open file. Throws "no open file",
    // "session to big", "unexpected end of inStream", the store's write errors; what is
    // not read stays in in (the caller drains it).
    void putFileContinue(UploadStream& in);
    // Closes the open file (nothing when none); with mode >= 0 sets its permission bits
    // and its access and modification times; then renames it into place. A file of
    // which a piece failed (the client's data ended early, the disk was full, the
    // session too big) is deleted instead: it never reaches a disc cut short.
    void putFileEnd(int mode, time_t mtime);
    // putFileStart, the bytes of in, putFileEnd. On failure what remains of in is left
    // for the caller to drain.
    void putFile(const char* name, UploadStream& in, int mode, time_t mtime);

    // Starts track number tracks + 1 of type ("dir", "wav", "mp3", "ogg", "image",
    // "iso", case ignored) and returns its number. For an audio type, with
    // buildConverter the converter is built and its decoder started. Nothing is created
    // on disk. Throws the converter's exceptions.
    int newTrack(const char* type, bool buildConverter);
    // Appends the bytes of in to the current track, through the converter for audio.
    // Another track (an image) is received in the receiving folder and put in place
    // whole; one cut short is dropped, and its number taken back. Throws "cannot store
    // track", the converter's and copy's exceptions.
    void storeTrack(UploadStream& in);
    // Lets the converter finish the current audio track and writes its WAV header.
    void closeAudioTrack();
    // One "putTrack" piece of type: it continues the open audio track of the same type
    // unless its first bytes begin a new file of that type ("RIFF" for WAV, the first
    // page of a stream for Ogg, an ID3 tag or a frame header for MP3); otherwise it
    // starts a new track. So a track may come in several pieces through one decoder,
    // and a file per command gives a track per command. Returns the track number.
    int putTrack(const char* type, UploadStream& in);
    // True when bytes (n of them) begin a file of the audio type.
    static bool beginsAudioFile(const char* type, const unsigned char* bytes, int n);

    // Creates the directory name (and its parents, mode 0700) with the time mtime; an
    // existing directory only gets the time. Throws "cannot create directory " + name
    // + ": " + part + " is a file" when a part of the name (the last one too) is a
    // file or link, "cannot create directory " + name + ": " + the system's reason when
    // a directory cannot be made (name and part as relative paths below the track).
    void mkdir(const char* name, time_t mtime);
    // Deletes the file or tree at name; a missing name is no error.
    void remove(const char* name);
    // Makes name a symbolic link to serverPath.
    void linkFile(const char* serverPath, const char* name);
    // Adds serverPath as a whole track of type: a link when it can be written as it
    // is, else converted into the spool. Throws "Cannot open track " + path + " on the
    // server", the header readers' and the converter's exceptions.
    void linkTrack(const char* serverPath, const char* type);

    // Finishes an open audio track and an open file (as putFileEnd with mode -1) and
    // restarts the walk: the first track, or null.
    // The Path is the session's (valid until the next walk call).
    const Path* rewindTracks();
    // The next track in number order, or null.
    const Path* nextTrack();

    // Reads files, tracks and size from the info file in dir (values missing from the
    // file are left as they are). Throws "internal error: Cannot read sessionInfo.".
    // Readers that must not take a lost file for an empty project use SessionInfo::load.
    static void readInfo(const char* dir, int* files, int* tracks, int* sizeInKBytes);

    const char* getId() const { return id_; }
    const Path& getDir() const { return dir_; }
    int getConnectionNo() const { return connectionNo_; }
    int getFiles() const { return files_; }
    int getTracks() const { return tracks_; }
    int getSizeInKBytes() const { return sizeInKBytes_; }
    int getTrackNo() const { return trackNo_; }
    const Path* getTrack() const { return track_; }
    bool hasOpenFile() const { return file_ != nullptr; }

private:
    // Makes sure the current track is a data track directory (not a link), starting
    // a new "dir" track when it is not.
    void ensureDataTrack();
    // The path of name below the current track (empty and "." parts skipped). Throws
    // "file name contains /../" for a part beginning with "..", and, when any part of
    // the path so far is a symbolic link, "file name contains link". A new heap Path.
    Path* resolve(const char* name);
    // Appends length bytes to stream through the store; "session to big" first.
    void copy(const char* bytes, int length, FILE* stream);
    // Appends the remaining bytes of in to stream through the store.
    void copy2(UploadStream& in, FILE* stream);
    // storeTrack of a track that is no audio: received whole, or dropped.
    void storeWholeTrack(UploadStream& in);
    // copy and copy2 into the open file; a failure marks it cut.
    void copyToFile(const char* bytes, int length);
    void copy2ToFile(UploadStream& in);
    // Deletes the receiving folder and what a server that died left in it, which no
    // longer counts as a file. The constructor of a reopened session calls it.
    void dropReceived();
    // The current counts.
    SessionInfo counts() const;
    // Writes the info file with the current counts when they changed (failures are
    // logged, see SessionInfoFile::update).
    void writeInfo();
    // Held by each operation that changes the project: the outermost one writes the
    // info file when it ends, however it ends.
    class Recording;

    Store& store_;
    int connectionNo_;
    char* id_;
    Path dir_;
    FILE* file_;
    // Where the open file goes at its end, where it is received meanwhile, and
    // whether a piece of it failed.
    Path filePath_;
    Path receivingPath_;
    bool fileCut_;
    Path* track_;
    int trackNo_;
    int files_;
    int tracks_;
    int sizeInKBytes_;
    int links_;
    AudioToWAV* audioToWAV_;
    char audioType_[8]; // the type of the open audio track, "" when none
    int recording_; // how many Recordings are open
    SessionInfoFile infoFile_;
    // The piece an upload is read into, made at the first upload and kept for the next.
    char* piece_;
};
