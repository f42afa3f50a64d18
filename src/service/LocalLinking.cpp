// Local file linking: the upload hooks of ServerPro and the comparison behind them.
#include "service/LocalLink.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "service/Server.h"
#include "service/ServerPro.h"
#include "spool/Session.h"
#include "spool/UploadStream.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The local file is read in pieces of this size while it is compared.
const int LocalPieceBytes = 65536;

// The bytes go through memcpy because they may start at any address. The word has the byte order
// of the machine, so values compare only on the machine that made them.
uint64_t mixWord(uint64_t state, const unsigned char* bytes)
{
    uint64_t word;
    memcpy(&word, bytes, sizeof word);
    state = (state ^ word) * 0x9E3779B97F4A7C15ULL;
    // The rotation carries the high bits down, where the next product spreads them.
    return (state << 29) | (state >> 35);
}

// True when every folder above the file at path (symbolic links resolved) is
// searchable by others, and the path still names the file that was opened.
bool reachableByAll(const char* path, const struct stat& opened)
{
    char* real = realpath(path, nullptr);
    if (!real)
        return false;
    struct stat st;
    // Device and inode tie the resolved path to the open descriptor; a path that was replaced in
    // between fails here.
    bool ok = stat(real, &st) == 0 && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino;
    // Cuts the last name off in each round and checks the folder that is left: "/srv/a/f" checks
    // "/srv/a", then "/srv", then "/". At the leading slash the cut leaves an empty string, hence
    // the literal "/".
    while (ok) {
        char* slash = strrchr(real, '/');
        if (!slash)
            break;
        *slash = 0;
        const char* folder = slash == real ? "/" : real;
        ok = stat(folder, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IXOTH);
        if (slash == real)
            break;
    }
    free(real);
    return ok;
}

} // namespace

void ServerPro::putFileStart(const char* name, const char* localPath)
{
    localLink_.start(name, localPath);
}

void ServerPro::putFileContinue(UploadStream& in)
{
    localLink_.next(in);
}

void ServerPro::putFileEnd(int mode, time_t mtime)
{
    localLink_.end(mode, mtime);
}

// Mixes whole words of 8 bytes and carries the remainder over to the next call. After 5 bytes, a
// piece of 6 fills the carry with 3, mixes it and leaves 3 carried, just as one piece of 11 would.
void RunCheck::add(const char* bytes, size_t length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    if (carried_ > 0) {
        size_t n = length < 8 - carried_ ? length : 8 - carried_;
        memcpy(carry_ + carried_, p, n);
        carried_ += n;
        p += n;
        length -= n;
        if (carried_ < 8)
            return;
        state_ = mixWord(state_, carry_);
        carried_ = 0;
    }
    for (; length >= 8; p += 8, length -= 8)
        state_ = mixWord(state_, p);
    // The carry is empty here and fewer than 8 bytes are left, so they always fit.
    memcpy(carry_, p, length);
    carried_ = length;
}

// Works on copies, so more bytes may be added afterwards. The count is mixed in because the
// padding is zeros: without it a run ending in a zero byte could equal the same run without that
// byte.
uint64_t RunCheck::value() const
{
    unsigned char last[8] = {};
    memcpy(last, carry_, carried_);
    unsigned char count[8] = {static_cast<unsigned char>(carried_)};
    return mixWord(mixWord(state_, last), count);
}

LocalLink::LocalLink(Server& server)
    : server_(server), localFile_(nullptr), compared_(0), linked_(false)
{
}

LocalLink::~LocalLink()
{
    // Without a project session there is nothing to finish the upload in, and the file is just
    // closed. A failure is swallowed because an exception must not leave a destructor.
    if (localFile_ && server_.projectSession()) {
        try {
            end(-1, 0);
        } catch (Exception* e) {
            delete e;
        }
    }
    closeComparison();
}

FILE* LocalLink::openShared(const char* path)
{
    // Not blocking: a FIFO would wait for a writer when opened.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st;
    FILE* f = nullptr;
    // The descriptor is what is checked and read: the path may change meanwhile.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IROTH) &&
        reachableByAll(path, st))
        f = fdopen(fd, "rb");
    // fdopen takes the descriptor over, and fclose then closes it; without a stream it must be
    // closed here.
    if (!f)
        close(fd);
    return f;
}

void LocalLink::closeComparison()
{
    if (localFile_) {
        fclose(localFile_);
        localFile_ = nullptr;
    }
    compareBuffer_.reset();
}

void LocalLink::start(const char* name, const char* localPath)
{
    server_.requireSession();
    // A comparison still open ends as its upload would have ended without a mode.
    if (localFile_)
        end(-1, 0);
    closeComparison();
    linked_ = false;
    if (localPath && server_.peerName().equals("127.0.0.1")) {
        Path path(localPath);
        FILE* f = openShared(path.cText());
        if (f) {
            // While the comparison runs, the project session is told nothing of this file. It
            // learns of it in storeSent() or by linkFile() in end().
            localPath_ = path;
            localFile_ = f;
            localName_ = name;
            compareBuffer_.reset(new char[CompareLimit]);
            compared_ = 0;
            tailCheck_ = RunCheck();
            return;
        }
    }
    server_.projectSession()->putFileStart(name);
}

// Peeks one byte and puts it back, so the next fread still starts at compared_. A read error does
// not count as the end.
bool LocalLink::atLocalEnd()
{
    int c = fgetc(localFile_);
    if (c == EOF)
        return !ferror(localFile_);
    ungetc(c, localFile_);
    return false;
}

// Up to CompareLimit bytes there is nothing to copy, and two fresh check values are equal. With
// 1200000 compared, it copies 65536, 65536 and 20352 bytes. They reach the project before the
// result is known, so on false the caller has to remove the file. pread gets its own offset and
// leaves the stream's position alone.
bool LocalLink::copyVerified(FILE* local)
{
    std::vector<char> buffer(LocalPieceBytes);
    RunCheck check;
    for (int64_t at = CompareLimit; at < compared_;) {
        int64_t left = compared_ - at;
        int n = left < LocalPieceBytes ? static_cast<int>(left) : LocalPieceBytes;
        ssize_t got = pread(fileno(local), buffer.data(), static_cast<size_t>(n), at);
        if (got <= 0)
            return false;
        check.add(buffer.data(), static_cast<size_t>(got));
        server_.projectSession()->putFileContinue(buffer.data(), static_cast<int>(got));
        at += got;
    }
    return check.value() == tailCheck_.value();
}

void LocalLink::storeSent(const char* extra, int extraLength)
{
    Log::instance().log(3, String::EMPTY + localPath_ + " does not match");
    // The members are emptied first: whatever fails below, the comparison is over and the local
    // file is closed exactly once.
    std::unique_ptr<char[]> kept(compareBuffer_.release());
    FILE* local = localFile_;
    localFile_ = nullptr;
    try {
        Session& session = *server_.projectSession();
        session.putFileStart(localName_.cText());
        int keptLength = compared_ < CompareLimit ? static_cast<int>(compared_) : CompareLimit;
        if (keptLength > 0)
            session.putFileContinue(kept.get(), keptLength);
        if (!copyVerified(local)) {
            session.putFileEnd(-1, 0);
            session.remove(localName_.cText());
            throw new Exception(
                String::EMPTY + "The local file " + localPath_ + " changed during the upload");
        }
        if (extraLength > 0)
            session.putFileContinue(extra, extraLength);
    } catch (Exception*) {
        fclose(local);
        throw;
    }
    fclose(local);
}

void LocalLink::next(UploadStream& in)
{
    server_.requireSession();
    if (!localFile_) {
        if (linked_) {
            // The bytes must still be taken off the connection, though the link needs none of
            // them.
            in.drain();
            server_.replyOK("file linked");
            return;
        }
        server_.projectSession()->putFileContinue(in);
        server_.replyOK("file continued");
        return;
    }
    std::vector<char> buffers(2 * LocalPieceBytes);
    char* local = buffers.data();
    char* piece = local + LocalPieceBytes;
    while (in.remaining() > 0) {
        // A chunk never crosses CompareLimit, so it lies wholly in the kept buffer or wholly in
        // the checked tail. At 1000000 compared bytes the chunk is cut to 48576.
        bool kept = compared_ < CompareLimit;
        int chunk = LocalPieceBytes;
        if (kept && chunk > CompareLimit - compared_)
            chunk = static_cast<int>(CompareLimit - compared_);
        if (chunk > in.remaining())
            chunk = static_cast<int>(in.remaining());
        // Leading bytes are read straight into their final place in the kept buffer.
        char* sent = kept ? compareBuffer_.get() + compared_ : piece;
        if (in.readFully(sent, chunk) < chunk)
            throw new Exception("unexpected end of inStream");
        size_t n = fread(local, 1, static_cast<size_t>(chunk), localFile_);
        // A short read means that the client sent more than the local file holds, which is a
        // mismatch too.
        if (n < static_cast<size_t>(chunk) || memcmp(local, sent, chunk) != 0) {
            if (kept) {
                // The differing chunk already lies in the kept buffer, so counting it makes
                // storeSent() write it. Past the limit it is in neither the buffer nor tailCheck_,
                // and goes along as extra.
                compared_ += chunk;
                storeSent(nullptr, 0);
            } else {
                storeSent(sent, chunk);
            }
            server_.projectSession()->putFileContinue(in);
            server_.replyOK("file continued");
            return;
        }
        if (!kept)
            tailCheck_.add(sent, static_cast<size_t>(chunk));
        compared_ += chunk;
    }
    // Nothing is linked yet. For a local file of 100000 bytes sent in two halves, the first answer
    // is "file continued" and the second "file linked".
    server_.replyOK(compared_ > 0 && atLocalEnd() ? "file linked" : "file continued");
}

void LocalLink::end(int mode, time_t mtime)
{
    server_.requireSession();
    if (linked_)
        return;
    if (!localFile_) {
        server_.projectSession()->putFileEnd(mode, mtime);
        return;
    }
    // Only when the bytes sent were the whole local file has the client shown it: a
    // link to more than it sent would put bytes onto the disc that it never had.
    if (atLocalEnd()) {
        // Closed before linking, so that a failing linkFile() leaves no comparison open.
        closeComparison();
        server_.projectSession()->linkFile(localPath_.cText(), localName_.cText());
        linked_ = true;
        return;
    }
    // The client sent only the beginning of the local file, so just those bytes are stored, and
    // mode and mtime apply as for any upload.
    storeSent(nullptr, 0);
    server_.projectSession()->putFileEnd(mode, mtime);
}
