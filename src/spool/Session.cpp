// A project session: its tracks, the upload in progress and the info file.
#include "spool/Session.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "spool/AudioToWAV.h"
#include "spool/SessionInfo.h"
#include "spool/Store.h"
#include "spool/UploadStream.h"
#include "spool/WAVInfo.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// Keeps one project on disk while a client fills it. Bytes of data files go under a fixed name
// into the receiving folder and are renamed into the data track when the file ends; images take
// the same path as whole tracks, while audio runs through a converter that appends to the track
// file and gets its header at the close. File operations first make sure the current track is a
// directory, then resolve the client's name below it. Changing operations hold a Recording, so
// nested calls lead to one update of the info file. The track walk closes what is open before it
// starts.
const mode_t DirectoryMode = 0700;

// Rounds up, so a single byte counts as 1 KB: 1024 bytes give 1, 1025 give 2048 / 1024 = 2. Zero
// and negative lengths give 0.
int64_t kilobytes(int64_t bytes)
{
    return bytes <= 0 ? 0 : (bytes + 1023) / 1024;
}

// Widened to 64 bits before the multiplication, so a large limit cannot overflow an int. A setting
// of 700 gives 716800.
int64_t sessionLimitKB()
{
    return static_cast<int64_t>(Config::instance().getMaxMBytesPerSession()) * 1024;
}

// lstat looks at the entry itself and not at its target, so a dangling link is found too. A
// missing path is no link.
bool isLink(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// False for a link that leads to a directory: writing below such a link would land outside the
// session.
bool isRealDirectory(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

const char* const Session::ReceivingFolder = "Pyxserver.receiving";

// The counter makes nesting work: putFile raises it to 1 and putFileStart to 2; the inner end
// brings it back to 1 and writes nothing, the outer end reaches 0 and writes. As the write sits in
// the destructor, it also happens while an exception unwinds.
class Session::Recording {
public:
    explicit Recording(Session& session) : session_(session) { session_.recording_++; }
    ~Recording()
    {
        if (--session_.recording_ == 0)
            session_.writeInfo();
    }
    // A copy would lower the counter a second time for one raise.
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

private:
    Session& session_;
};

// Whether the directory exists decides between a new project and a reopened one. The current track
// is not restored: track_ starts null and trackNo_ at 0, so the first file put into a reopened
// session starts a new data track.
Session::Session(Store& store, int connectionNo, const char* id, const Path& dir)
    : store_(store), connectionNo_(connectionNo), id_(strdup(id)), dir_(dir), file_(nullptr),
      fileCut_(false), track_(nullptr), trackNo_(0), files_(0), tracks_(0), sizeInKBytes_(0),
      links_(0), audioToWAV_(nullptr), recording_(0), infoFile_(dir.cText()), piece_(nullptr)
{
    audioType_[0] = 0;
    struct stat st;
    if (stat(dir_.cText(), &st) != 0) {
        Path* info = dir_.join(Store::InfoFileName);
        makeDirectories(info->cText());
        delete info;
        // Written whole from the start: an empty file would read as an empty project
        // whose next track overwrites the first.
        if (!SessionInfo().write(dir_.cText())) {
            // The destructor does not run for an object whose constructor throws, so the strdup'ed
            // id is freed by hand on both failure paths.
            free(id_);
            throw new Exception("internal error: Cannot create infofile.");
        }
    } else {
        try {
            SessionInfo info = SessionInfo::load(dir_.cText(), true);
            files_ = info.files;
            tracks_ = info.tracks;
            sizeInKBytes_ = info.sizeInKBytes;
        } catch (Exception*) {
            free(id_);
            throw;
        }
        // Must follow the loading of the counts, because it may take one file off files_.
        dropReceived();
    }
}

// Failures of the closing steps are logged and deleted here, since an exception must not leave a
// destructor. The counts are written after both closing steps, which can still change them.
Session::~Session()
{
    // The open track and file are finished first, and the info file written once.
    recording_++;
    if (audioToWAV_) {
        try {
            closeAudioTrack();
        } catch (Exception* e) {
            Log::instance().log(3, String::EMPTY + "Session::~Session: " + e->message);
            delete e;
            // closeAudioTrack clears audioToWAV_ before the work that can throw and deletes the
            // converter itself, so this delete then meets a null pointer.
            delete audioToWAV_;
            audioToWAV_ = nullptr;
        }
    }
    if (file_) {
        try {
            putFileEnd(-1, 0);
        } catch (Exception* e) {
            Log::instance().log(3, String::EMPTY + "Session::~Session: " + e->message);
            delete e;
        }
    }
    // Lowered by hand and not through a Recording, so that no update runs just before the whole
    // replacement below.
    recording_--;
    infoFile_.replace(counts());
    store_.unregister(this);
    if (Config::instance().getRemoveSessions()) {
        try {
            store_.removeSession(id_);
        } catch (Exception* e) {
            Log::instance().log(3, String::EMPTY + "Session::~Session: " + e->message);
            delete e;
        }
    }
    delete track_;
    delete[] piece_;
    // Freed last, because removeSession above still needs the id.
    free(id_);
}

// The caller's values go in first, so one that the info file lacks comes back unchanged. When the
// read fails, nothing is stored through the pointers.
void Session::readInfo(const char* dir, int* files, int* tracks, int* sizeInKBytes)
{
    SessionInfo info;
    info.files = *files;
    info.tracks = *tracks;
    info.sizeInKBytes = *sizeInKBytes;
    if (!SessionInfo::read(dir, info))
        throw new Exception("internal error: Cannot read sessionInfo.");
    *files = info.files;
    *tracks = info.tracks;
    *sizeInKBytes = info.sizeInKBytes;
}

// An entry named "file" means that putFileStart had counted it, hence the step back in files_. An
// image left there is named "track" and is deleted without touching that count.
void Session::dropReceived()
{
    // A file that was being received when the server died is cut.
    Path* receiving = dir_.join(ReceivingFolder);
    Path* file = receiving->join("file");
    struct stat st;
    if (lstat(file->cText(), &st) == 0) {
        Log::instance().log(3, String::EMPTY + "Session: dropped " + *file + ", received in part");
        if (files_ > 0)
            files_--;
    }
    store_.deleteTree(receiving->cText());
    delete file;
    delete receiving;
}

// links_ and trackNo_ are not part of the record, so a reopened session begins both at 0.
SessionInfo Session::counts() const
{
    SessionInfo info;
    info.files = files_;
    info.tracks = tracks_;
    info.sizeInKBytes = sizeInKBytes_;
    return info;
}

void Session::writeInfo()
{
    infoFile_.update(counts());
}

// A current track that is an image, an audio file or null does not pass the test, so files sent
// after an audio track open a new data track. newTrack closes a running converter on the way.
void Session::ensureDataTrack()
{
    if (track_ && isRealDirectory(track_->cText()))
        return;
    newTrack("dir", false);
    // A link or file of that name left over from elsewhere is no data track of ours.
    store_.deleteTree(track_->cText());
    ::mkdir(track_->cText(), DirectoryMode);
}

// Needs a non-null track_, so callers run ensureDataTrack first. "a//./b" becomes track/a/b, while
// "", "/" and "." give the track directory itself, which callers detect with equals. The caller
// deletes the result.
Path* Session::resolve(const char* name)
{
    Path* path = new Path(*track_);
    const char* p = name ? name : "";
    while (*p) {
        while (*p == '/')
            p++;
        const char* end = p;
        while (*end && *end != '/')
            end++;
        int n = static_cast<int>(end - p);
        // An empty part is met only after trailing slashes, at the end of the name.
        if (n == 0)
            break;
        if (!(n == 1 && p[0] == '.')) {
            // Tests the beginning of the part, so "..a" is refused as well as ".."; ".a" and "a.."
            // pass.
            if (n >= 2 && p[0] == '.' && p[1] == '.') {
                delete path;
                throw new Exception("file name contains /../");
            }
            *path + "/";
            path->append(p, n);
            // Every part is looked at, not only once this session made links: a
            // reopened session may hold links made by an earlier connection.
            if (isLink(path->cText())) {
                delete path;
                throw new Exception("file name contains link");
            }
        }
        p = end;
    }
    return path;
}

void Session::putFileStart(const char* name)
{
    Recording recording(*this);
    // A file the client did not end is finished first, with its mode and times left alone; its
    // paths and cut mark are about to be reused.
    if (file_)
        putFileEnd(-1, 0);
    ensureDataTrack();
    Path* path = resolve(name);
    // A name without real parts stands for the track directory, which putFileEnd would delete to
    // make room for the file.
    if (path->equals(*track_)) {
        delete path;
        Log::instance().log(3, "Session::putFileStart: fopen");
        throw new Exception("cannot open file");
    }
    filePath_ = *path;
    delete path;
    makeDirectories(filePath_.cText());
    // One file is received at a time: its name in the folder is fixed.
    Path* receiving = dir_.join(ReceivingFolder);
    ::mkdir(receiving->cText(), DirectoryMode);
    Path* file = receiving->join("file");
    delete receiving;
    receivingPath_ = *file;
    delete file;
    store_.deleteTree(receivingPath_.cText());
    file_ = fopen(receivingPath_.cText(), "w");
    if (!file_) {
        Log::instance().log(3, "Session::putFileStart: fopen");
        throw new Exception("cannot open file");
    }
    // The mark of the previous file survives its end, so it is cleared for each new one.
    fileCut_ = false;
    // Counted only once the file is open; putFileEnd takes it back when the file turns out to be
    // cut.
    files_++;
}

// Each call is rounded up by itself: three pieces of 100 bytes count as 3 KB. The limit is checked
// before anything is counted or written, so a refused piece changes neither the size nor the
// stream.
void Session::copy(const char* bytes, int length, FILE* stream)
{
    int64_t n = kilobytes(length);
    if (sizeInKBytes_ + n > sessionLimitKB())
        throw new Exception("session to big");
    int fd = stream ? fileno(stream) : -1;
    if (fd == -1)
        throw new Exception("Session::copy: fd == -1");
    sizeInKBytes_ += static_cast<int>(n);
    store_.write(bytes, length, fd);
}

// The file stays open after a failure. Later pieces may still be appended, but the mark makes
// putFileEnd drop the file.
void Session::copyToFile(const char* bytes, int length)
{
    try {
        copy(bytes, length, file_);
    } catch (Exception*) {
        fileCut_ = true;
        throw;
    }
}

void Session::copy2ToFile(UploadStream& in)
{
    try {
        copy2(in, file_);
    } catch (Exception*) {
        fileCut_ = true;
        throw;
    }
}

// The limit is checked once for all remaining bytes, before the first is read. Full pieces are
// exactly 256 KB, so only the last one rounds: 600000 bytes count 256 + 256 + 74 = 586 KB, the
// same as kilobytes(600000).
void Session::copy2(UploadStream& in, FILE* stream)
{
    if (kilobytes(in.remaining()) + sizeInKBytes_ > sessionLimitKB())
        throw new Exception("session to big");
    int fd = stream ? fileno(stream) : -1;
    if (fd == -1)
        throw new Exception("Session::copy2: fd == -1");
    if (!piece_)
        piece_ = new char[Session::CopyPieceBytes];
    while (in.remaining() > 0) {
        int n = in.readFully(piece_, Session::CopyPieceBytes);
        // Comes before the counting and writing, so a piece cut short does neither.
        if (in.ended())
            throw new Exception("unexpected end of inStream");
        sizeInKBytes_ += static_cast<int>(kilobytes(n));
        store_.write(piece_, n, fd);
    }
}

void Session::putFileContinue(const char* bytes, int length)
{
    Recording recording(*this);
    if (!file_) {
        Log::instance().log(3, "Session::putFileContinue: no open file");
        throw new Exception("no open file");
    }
    copyToFile(bytes, length);
}

void Session::putFileContinue(UploadStream& in)
{
    Recording recording(*this);
    if (!file_) {
        Log::instance().log(3, "Session::putFileContinue: no open file");
        throw new Exception("no open file");
    }
    copy2ToFile(in);
}

void Session::putFileEnd(int mode, time_t mtime)
{
    if (!file_)
        return;
    Recording recording(*this);
    fclose(file_);
    // Cleared at once, so that a throw further down cannot lead to a second fclose of the same
    // stream.
    file_ = nullptr;
    const char* received = receivingPath_.cText();
    if (fileCut_) {
        Log::instance().log(3,
            String::EMPTY + "Session::putFileEnd: " + filePath_ +
                " was not received whole, dropped");
        unlink(received);
        // Undoes the count made by putFileStart.
        files_--;
        return;
    }
    // Done on the received file before the rename, so it appears in the track with its final
    // permissions and times. A mode of -1 leaves both as they are.
    if (mode >= 0) {
        chmod(received, static_cast<mode_t>(mode) & 07777);
        struct utimbuf times;
        times.actime = mtime;
        times.modtime = mtime;
        utime(received, &times);
    }
    // Whatever the name held, a directory tree too, gives way to the file.
    store_.deleteTree(filePath_.cText());
    // A rename cannot put a file over a directory, which is why the old entry is deleted first.
    // Both paths lie in the session directory.
    if (rename(received, filePath_.cText()) != 0) {
        Log::instance().log(3, "Session::putFileEnd: rename");
        unlink(received);
        throw new Exception("cannot open file");
    }
}

// When the start fails, the upload is drained here; when the copying fails, the unread rest stays
// in the stream.
void Session::putFile(const char* name, UploadStream& in, int mode, time_t mtime)
{
    Recording recording(*this);
    try {
        putFileStart(name);
    } catch (Exception*) {
        in.drain();
        throw;
    }
    if (!file_) {
        in.drain();
        Log::instance().log(3, "Session::putFileContinue: no open file");
        throw new Exception("no open file");
    }
    try {
        copy2ToFile(in);
    } catch (Exception*) {
        // The failed copy has set fileCut_, so this call deletes the received part instead of
        // renaming it; the first exception then goes on to the caller.
        putFileEnd(mode, mtime);
        throw;
    }
    putFileEnd(mode, mtime);
}

int Session::newTrack(const char* type, bool buildConverter)
{
    Recording recording(*this);
    // Must come before track_ changes, because closeAudioTrack writes the remaining sound and the
    // header into the file track_ names.
    if (audioToWAV_)
        closeAudioTrack();
    const char* extension = "";
    if (strcasecmp(type, "image") == 0 || strcasecmp(type, "iso") == 0) {
        extension = ".iso";
    } else if (strcasecmp(type, "wav") == 0 || strcasecmp(type, "mp3") == 0 ||
        strcasecmp(type, "ogg") == 0) {
        extension = ".wav";
        if (buildConverter) {
            // Built before the number is taken, so a converter that cannot be built leaves tracks_
            // unchanged.
            audioToWAV_ = AudioToWAV::build(type);
            snprintf(audioType_, sizeof audioType_, "%s", type);
        }
    }
    tracks_++;
    char name[32];
    // With four tracks so far, "mp3" gives track005.wav and "dir" gives track005. The width is a
    // minimum: number 1000 is written with all its digits.
    snprintf(name, sizeof name, "track%03d%s", tracks_, extension);
    delete track_;
    track_ = dir_.join(name);
    trackNo_ = tracks_;
    return tracks_;
}

void Session::storeTrack(UploadStream& in)
{
    Recording recording(*this);
    if (!audioToWAV_) {
        storeWholeTrack(in);
        return;
    }
    // Append mode creates the file at the first piece and puts later pieces of the same track
    // after it.
    FILE* f = track_ ? fopen(track_->cText(), "a") : nullptr;
    if (!f) {
        in.drain();
        throw new Exception("cannot store track");
    }
    try {
        if (audioToWAV_) {
            audioToWAV_->setInput(&in);
            const char* bytes;
            int n;
            // Takes out what the converter yields for this input. What it still holds back comes
            // out in closeAudioTrack.
            while ((n = audioToWAV_->read(&bytes)) > 0)
                copy(bytes, n, f);
            // The stream belongs to the caller and may be gone before the next piece, so the
            // converter must not keep a pointer to it. The failure path does the same.
            audioToWAV_->setInput(nullptr);
        } else {
            copy2(in, f);
        }
    } catch (Exception*) {
        if (audioToWAV_)
            audioToWAV_->setInput(nullptr);
        fclose(f);
        throw;
    }
    fclose(f);
}

// The old track of that name stays until the new one has arrived whole. A failed open drains the
// upload; a failed copy leaves the rest unread.
void Session::storeWholeTrack(UploadStream& in)
{
    Path* receiving = dir_.join(ReceivingFolder);
    ::mkdir(receiving->cText(), DirectoryMode);
    Path* file = receiving->join("track");
    delete receiving;
    std::string received = file->cText();
    delete file;
    FILE* f = track_ ? fopen(received.c_str(), "w") : nullptr;
    if (!f) {
        in.drain();
        throw new Exception("cannot store track");
    }
    try {
        copy2(in, f);
    } catch (Exception*) {
        fclose(f);
        unlink(received.c_str());
        // The number goes back when nothing took it: the track walk stops at a gap.
        struct stat st;
        // Only the newest number can go back, and only while no entry has its name. lstat makes a
        // dangling link count as an entry.
        if (trackNo_ == tracks_ && lstat(track_->cText(), &st) != 0)
            tracks_--;
        throw;
    }
    fclose(f);
    store_.deleteTree(track_->cText());
    if (rename(received.c_str(), track_->cText()) != 0) {
        unlink(received.c_str());
        throw new Exception("cannot store track");
    }
}

void Session::closeAudioTrack()
{
    Log::instance().log(3, "Session::closeAudioTrack()");
    if (!audioToWAV_) {
        Log::instance().log(1, "Session::closeAudioTrack(): audioToWAV == NULL");
        return;
    }
    Recording recording(*this);
    AudioToWAV* converter = audioToWAV_;
    // Detached before the work starts, so a failure below cannot leave a half-finished converter
    // to be fed or closed again.
    audioToWAV_ = nullptr;
    audioType_[0] = 0;
    // "r+" keeps the sound stored so far and still lets the header be written at the front, which
    // append mode would not. "w+" creates the file when no piece has been stored yet.
    FILE* f = track_ ? fopen(track_->cText(), "r+") : nullptr;
    if (!f)
        f = track_ ? fopen(track_->cText(), "w+") : nullptr;
    try {
        converter->finishInput();
        if (f) {
            // "r+" starts at the beginning of the file, and copy writes at the descriptor's
            // position, so without this the last sound would overwrite the first.
            fseek(f, 0, SEEK_END);
            const char* bytes;
            int n;
            while ((n = converter->read(&bytes)) > 0)
                copy(bytes, n, f);
            converter->writeHeader(f);
        }
    } catch (Exception*) {
        // The header describes what the file really holds, so the track stays readable.
        if (f) {
            fseek(f, 0, SEEK_END);
            long size = ftell(f);
            unsigned char header[AudioToWAV::HeaderBytes];
            // The length is taken from the file: 1000 bytes beyond the header give 1000, a file no
            // longer than the header gives 0.
            AudioToWAV::makeHeader(header,
                size > AudioToWAV::HeaderBytes
                    ? static_cast<uint32_t>(size - AudioToWAV::HeaderBytes)
                    : 0);
            fseek(f, 0, SEEK_SET);
            fwrite(header, 1, sizeof header, f);
            fclose(f);
        }
        delete converter;
        throw;
    }
    if (f)
        fclose(f);
    delete converter;
    Log::instance().log(3, "Session::closeAudioTrack() end");
}

// Too few bytes for a known type give false, which putTrack takes as a continuation. For MP3 the
// first eleven bits must be set: FF FB passes, since FB & E0 is E0, but FF 1B does not. A type not
// listed gives true.
bool Session::beginsAudioFile(const char* type, const unsigned char* b, int n)
{
    if (strcasecmp(type, "wav") == 0)
        return n >= 4 && memcmp(b, "RIFF", 4) == 0;
    if (strcasecmp(type, "ogg") == 0)
        return n >= 6 && memcmp(b, "OggS", 4) == 0 && b[4] == 0 && (b[5] & 0x02);
    if (strcasecmp(type, "mp3") == 0)
        return (n >= 3 && memcmp(b, "ID3", 3) == 0) ||
            (n >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0);
    return true;
}

int Session::putTrack(const char* type, UploadStream& in)
{
    Recording recording(*this);
    bool continues = false;
    if (audioToWAV_ && strcasecmp(audioType_, type) == 0) {
        unsigned char head[UploadStream::PeekBytes];
        // peek leaves the bytes in the stream, so storeTrack still gets them. An empty piece
        // continues the open track rather than starting one.
        int n = in.peek(reinterpret_cast<char*>(head), sizeof head);
        continues = n == 0 || !beginsAudioFile(type, head, n);
    }
    if (!continues)
        newTrack(type, true);
    storeTrack(in);
    return trackNo_;
}

void Session::mkdir(const char* name, time_t mtime)
{
    Recording recording(*this);
    ensureDataTrack();
    Path* path = resolve(name);
    // The parts are made one by one, so that a part that is a file is named rather
    // than taken for a directory that was made.
    std::string full = path->cText();
    delete path;
    size_t trackLength = static_cast<size_t>(track_->length());
    // An empty result means the track directory itself: the loop is skipped and only the time is
    // set.
    std::string relative = full.size() > trackLength ? full.substr(trackLength + 1) : "";
    size_t end = 0;
    while (end < relative.size()) {
        // For "a/b" the search from 1 finds the slash at 1 and gives "a"; the search from 2 finds
        // none, so end becomes 3 and the part is "a/b". Starting at end + 1 works because resolve
        // leaves no empty parts.
        end = relative.find('/', end + 1);
        if (end == std::string::npos)
            end = relative.size();
        std::string part = relative.substr(0, end);
        std::string partPath = full.substr(0, trackLength + 1 + end);
        struct stat st;
        if (lstat(partPath.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                continue;
            throw new Exception("cannot create directory %s: %s %s", relative.c_str(), part.c_str(),
                S_ISREG(st.st_mode) ? "is a file" : "is not a directory");
        }
        if (::mkdir(partPath.c_str(), DirectoryMode) != 0 && errno != EEXIST)
            throw new Exception(
                "cannot create directory %s: %s", relative.c_str(), strerror(errno));
    }
    struct utimbuf times;
    times.actime = mtime;
    times.modtime = mtime;
    // Set last, because making an entry inside a directory changes that directory's time.
    utime(full.c_str(), &times);
}

void Session::remove(const char* name)
{
    Recording recording(*this);
    ensureDataTrack();
    Path* path = resolve(name);
    // A name that resolves to the track directory deletes nothing, so a client cannot remove the
    // whole track this way.
    if (!path->equals(*track_)) {
        makeDirectories(path->cText());
        store_.deleteTree(path->cText());
    }
    delete path;
}

// The target is not looked at, so a link to a missing file is made too. Later names that lead to
// or through the link are refused by resolve.
void Session::linkFile(const char* serverPath, const char* name)
{
    Recording recording(*this);
    ensureDataTrack();
    Path* path = resolve(name);
    if (path->equals(*track_)) {
        delete path;
        throw new Exception("cannot open file");
    }
    makeDirectories(path->cText());
    store_.deleteTree(path->cText());
    int r = symlink(serverPath, path->cText());
    delete path;
    if (r != 0)
        throw new Exception("cannot open file");
    links_++;
}

void Session::linkTrack(const char* serverPath, const char* type)
{
    Recording recording(*this);
    bool isWAV = strcasecmp(type, "wav") == 0;
    bool cdAudio = false;
    // Read before newTrack, so an unreadable WAV file uses up no track number.
    if (isWAV)
        cdAudio = WAVInfo::readWAVInfo(serverPath).isCDAudio();
    // A WAV file that is CD audio is linked, any other WAV is converted like MP3 and Ogg, and the
    // remaining types are linked without a look inside.
    bool needsConversion =
        strcasecmp(type, "mp3") == 0 || strcasecmp(type, "ogg") == 0 || (isWAV && !cdAudio);
    if (!needsConversion) {
        newTrack(type, false);
        store_.deleteTree(track_->cText());
        if (symlink(serverPath, track_->cText()) != 0)
            throw new Exception(
                String::EMPTY + "Cannot open track " + serverPath + " on the server");
        return;
    }
    FILE* f = fopen(serverPath, "rb");
    if (!f)
        throw new Exception(String::EMPTY + "Cannot open track " + serverPath + " on the server");
    struct stat st;
    int64_t size = fstat(fileno(f), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    try {
        newTrack(type, true);
        FileByteSource source(f);
        UploadStream in(source, size);
        // The converter stays open after this; the next newTrack, the track walk or the destructor
        // finishes the track.
        storeTrack(in);
    } catch (Exception*) {
        fclose(f);
        throw;
    }
    fclose(f);
}

// Closing comes first because an audio track gets its header only then, and the walk hands out the
// tracks as they lie on disk.
const Path* Session::rewindTracks()
{
    if (audioToWAV_)
        closeAudioTrack();
    // A file still open goes into its track, as far as it was received whole.
    if (file_)
        putFileEnd(-1, 0);
    trackNo_ = 0;
    return nextTrack();
}

// The directory is searched anew at each call for the next number, whatever the extension: atoi
// reads 5 from "005.wav". A missing number ends the walk, even when higher ones exist.
const Path* Session::nextTrack()
{
    DIR* d = opendir(dir_.cText());
    if (!d)
        return nullptr;
    int wanted = trackNo_ + 1;
    Path* found = nullptr;
    struct dirent* e;
    while ((e = readdir(d)) != nullptr) {
        const char* name = e->d_name;
        if (strncmp(name, "track", 5) != 0 || !isdigit(static_cast<unsigned char>(name[5])))
            continue;
        if (atoi(name + 5) != wanted)
            continue;
        found = dir_.join(name);
        break;
    }
    closedir(d);
    if (!found)
        return nullptr;
    struct stat st;
    // stat follows links, so a linked track whose target is gone ends the walk as well.
    if (stat(found->cText(), &st) != 0) {
        delete found;
        return nullptr;
    }
    // Replaced only on success: at the end of the walk track_ and trackNo_ keep the last track,
    // and a further call looks for the same missing number.
    delete track_;
    track_ = found;
    trackNo_ = wanted;
    return track_;
}
