// The upload of a project.
#include "Uploader.h"

#include "Display.h"
#include "Format.h"
#include "UploadPlan.h"
#include "protocol/ClientError.h"
#include "protocol/JobLine.h"
#include "protocol/ProtocolSession.h"
#include "protocol/ProtocolWords.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor at the end of the scope.
struct FileDescriptor {
    // file and track can throw in the middle of a transfer, and the destructor closes the
    // descriptor on those ways out too.
    int fd;
    explicit FileDescriptor(int d) : fd(d) { }
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string octal(unsigned mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%o", mode);
    return text;
}

int openItem(const UploadItem& item)
{
    int fd = ::open(item.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ClientError(
            ExitJobFailed, "cannot read " + item.source + ": " + std::strerror(errno));
    return fd;
}

// Asks the open descriptor and not the path, so the size belongs to the very file being sent, even
// if the path was replaced after the plan was made.
long long currentSize(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

} // namespace

void Uploader::showProgress()
{
    Progress p;
    p.key = "upload";
    p.label = "uploading";
    p.done = done_;
    p.total = total_;
    p.percent = total_ > 0 ? 100.0 * static_cast<double>(done_) / static_cast<double>(total_) : 100;
    display_.progress(p);
}

// Commands go out without waiting for each answer; only when Window answers are owed is the oldest
// one read. The queue keeps a pointer to the item, so the plan must stay alive and unchanged until
// the queue is empty.
void Uploader::expectOK(const char* what, const UploadItem& item)
{
    awaited_.push_back(Awaited{what, &item});
    if (awaited_.size() >= Window)
        readReply();
}

void Uploader::readReply(int millis)
{
    // Replies are matched to commands by order alone, so each command sent straight over the
    // connection needs exactly one expectOK, in the order of sending.
    Awaited awaited = awaited_.front();
    awaited_.pop_front();
    Reply reply = session_.readReply(millis);
    for (const std::string& line : reply.lines) {
        JobLine parsed = JobLine::parse(line);
        // The spool may be full: the upload waits in its line until room is made.
        if (parsed.kind == JobLine::Rank)
            display_.step("waiting",
                "waiting for room in the spool: " + Format::count((long long)parsed.number) +
                    " ahead");
        else if (parsed.kind != JobLine::Writer)
            display_.detail(line);
    }
    if (!reply.ok) {
        const UploadItem& item = *awaited.item;
        // Gives up the replies still owed. The empty queue tells upload's handler that this error
        // is already the refusal, to be passed on as it is. item refers into the plan, so clearing
        // the queue does not touch it.
        awaited_.clear();
        // upload recognises a refusal by the first words of this text, so the wording must stay
        // the same in both places.
        throw ClientError(ExitJobFailed,
            std::string("the server refused ") + awaited.what + " " +
                (item.name.empty() ? item.source : item.name) + ": " + reply.text);
    }
}

// Must run before session_.command, or the answer to an earlier command could be taken for that
// command's own.
void Uploader::drain()
{
    while (!awaited_.empty())
        readReply();
}

// The server has been told count and takes that many bytes as data, so a file that has shrunk is
// filled up with zeros; otherwise the next command would be read as file content. With count
// 200000 and 50000 sent, the zeros go out as 65536, 65536 and 18928. The result counts real bytes
// only, which is how the callers notice.
long long Uploader::sendPiece(int fd, long long offset, long long count)
{
    long long sent = session_.connection().sendFile(fd, offset, count);
    if (sent < count) {
        static const char zeros[65536] = {};
        for (long long left = count - sent; left > 0;) {
            size_t n = static_cast<size_t>(std::min<long long>(left, sizeof zeros));
            session_.connection().sendBytes(zeros, n);
            left -= static_cast<long long>(n);
        }
    }
    done_ += count;
    showProgress();
    return sent;
}

void Uploader::file(const UploadItem& item)
{
    FileDescriptor in(openItem(item));
    std::string name = ProtocolWords::encode(item.name);
    std::string tail = " " + octal(item.mode) + " " + std::to_string(item.mtime);
    long long size = currentSize(in.fd);
    // Corrects the total for a file that changed after the plan: planned at 1000 bytes and now
    // 1500, it adds 500, so done_ still ends at total_.
    total_ += size - item.size;
    if (size <= UploadPlan::PieceBytes) {
        session_.connection().sendLine("putFile " + name + " " + std::to_string(size) + tail);
        long long sent = sendPiece(in.fd, 0, size);
        expectOK("the file", item);
        if (sent < size) {
            // The zeros completed the command, so the server now holds a padded file. It is
            // removed once the earlier replies are in, and only then is the error thrown.
            drain();
            session_.command("remove " + name);
            throw ClientError(ExitJobFailed, item.source + " shrank while it was uploaded");
        }
        return;
    }
    session_.connection().sendLine("putFileStart " + name);
    expectOK("the file", item);
    for (long long offset = 0; offset < size;) {
        // A file of 2.5 MB goes out as pieces of 1, 1 and 0.5 MB, each with its own command and
        // reply.
        long long n = std::min(UploadPlan::PieceBytes, size - offset);
        session_.connection().sendLine("putFileContinue " + std::to_string(n));
        long long sent = sendPiece(in.fd, offset, n);
        expectOK("a piece of", item);
        if (sent < n) {
            drain();
            session_.command("putFileEnd " + tail.substr(1));
            session_.command("remove " + name);
            throw ClientError(ExitJobFailed, item.source + " shrank while it was uploaded");
        }
        offset += n;
    }
    session_.connection().sendLine("putFileEnd" + tail);
    expectOK("the end of", item);
}

void Uploader::track(const UploadItem& item)
{
    FileDescriptor in(openItem(item));
    long long size = currentSize(in.fd);
    total_ += size - item.size;
    session_.connection().sendLine("putTrack " + std::to_string(size) + " " + item.trackType);
    long long sent = 0;
    for (long long offset = 0; offset < size;) {
        long long n = std::min(UploadPlan::PieceBytes, size - offset);
        // A track has one command and one reply. The pieces only let the bar move while it is
        // sent.
        sent += sendPiece(in.fd, offset, n);
        offset += n;
    }
    expectOK("the track", item);
    if (sent < size) {
        drain();
        throw ClientError(ExitJobFailed, item.source + " shrank while it was uploaded");
    }
}

void Uploader::directory(const UploadItem& item)
{
    session_.connection().sendLine("mkdir " + ProtocolWords::encode(item.name) + " " +
        octal(item.mode) + " " + std::to_string(item.mtime));
    expectOK("the directory", item);
}

void Uploader::upload(const UploadPlan& plan)
{
    done_ = 0;
    total_ = plan.bytes();
    display_.step("upload",
        "uploading " + Format::count(plan.files()) + (plan.files() == 1 ? " file, " : " files, ") +
            Format::bytes(plan.bytes()));
    showProgress();
    try {
        for (const UploadItem& item : plan.items()) {
            switch (item.kind) {
            case UploadItem::Directory:
                directory(item);
                break;
            case UploadItem::File:
                file(item);
                break;
            case UploadItem::Track:
                track(item);
                break;
            }
        }
        // The upload has not succeeded until the last replies are read; a refusal of one of the
        // final commands may show only here.
        drain();
    } catch (const ClientError& e) {
        if (e.status() == ExitCancelled)
            throw ClientError(
                ExitCancelled, "cancelled in the upload; what came so far stays in the project");
        // A server that refused a command may close before it read what followed; its
        // refusal, when it came, says more than the failed write.
        if (e.status() == ExitJobFailed && !awaited_.empty() && !session_.connection().closed()) {
            // Reads on until a refusal turns up. Another error met here, such as a timeout, is
            // dropped, and the first error is thrown on below.
            try {
                while (!awaited_.empty())
                    readReply(RefusalMillis);
            } catch (const ClientError& refusal) {
                if (std::string(refusal.what()).find("the server refused") == 0)
                    throw refusal;
            }
        }
        throw;
    }
    display_.endProgress("upload");
}
