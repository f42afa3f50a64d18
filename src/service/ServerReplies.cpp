// The reply operations of the protocol session: final replies, information lines and
// numbered lines.
#include "service/Server.h"

#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "jobs/JobRegistry.h"
#include "queues/WriterStatus.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Carries what the session says to its client, from formatted text down to bytes on the
// descriptor. Final replies pass through sendReply, which uses up one open command each;
// information and numbered lines go out beside that count and, while a job is set, are also
// published to JobRegistry. These paths write only on the session's thread: text from workers is
// queued under a mutex and sent when that thread next calls deliverLines. Once a write fails for
// good, dead_ makes later writes do nothing and finished_ is set.
void Server::writeAll(const char* bytes, int length)
{
    // While gathering_ is set, output collects there in order and nothing reaches the descriptor.
    if (gathering_ && !dead_) {
        gathering_->append(bytes, length);
        return;
    }
    while (length > 0 && !dead_) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT brings a
        // full buffer back as EAGAIN, so that the poll below limits the wait.
        ssize_t n = send(fd_, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A descriptor that is no socket takes plain write, whose result and errno then go through
        // the same checks.
        if (n < 0 && errno == ENOTSOCK)
            n = write(fd_, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= (int)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A client that stops reading must not hold this thread for ever.
            struct pollfd p;
            p.fd = fd_;
            p.events = POLLOUT;
            p.revents = 0;
            // The limit applies to each wait, not to the whole text: a client that takes some
            // bytes gets the full time again. A result of 0, the timeout, falls through to the
            // dead state.
            int r = poll(&p, 1, WriteTimeoutSeconds * 1000);
            if (r > 0 || (r < 0 && errno == EINTR))
                continue;
        }
        // The client is gone or does not read: nothing more is sent, and the loop ends
        // after the current command.
        dead_ = true;
        finished_ = true;
        Log::instance().log(3, "Server: the client does not take its replies any more");
    }
}

void Server::writeLine(const char* bytes, int length)
{
    if (length > 0)
        writeAll(bytes, length);
}

// prefix + text (cut at its first newline and to MaxTextBytes) + "\n", one write.
void Server::sendText(const char* prefix, const char* text)
{
    // The 64 spare bytes hold the prefix, at most 32, and the newline.
    char line[MaxTextBytes + 64];
    size_t prefixLength = std::strlen(prefix);
    if (prefixLength > 32)
        prefixLength = 32;
    std::memcpy(line, prefix, prefixLength);
    size_t textLength = std::strcspn(text, "\n");
    if (textLength > (size_t)MaxTextBytes)
        textLength = MaxTextBytes;
    std::memcpy(line + prefixLength, text, textLength);
    line[prefixLength + textLength] = '\n';
    writeAll(line, (int)(prefixLength + textLength + 1));
}

void Server::sendReply(const char* prefix, const char* text)
{
    // A worker thread of a job is never heard: the reply belongs to the session's thread.
    if (currentThreadId() != thread_)
        return;
    // Lines queued by workers go out first, so the client reads them before the final reply.
    deliverLines();
    if (silent_)
        return;
    // A second reply to the same command finds the count at 0 and is logged, not sent.
    if (openCommands_ == 0) {
        Log::instance().log(3, "error: openCommands = 0");
        return;
    }
    openCommands_--;
    sendText(prefix, text);
}

// Takes a command off the count without a reply; at 0 it stays there.
void Server::consumeCommand()
{
    if (openCommands_ > 0)
        openCommands_--;
}

void Server::replyOK()
{
    sendReply("OK ", "");
}

void Server::replyOK(const char* format, ...)
{
    char text[MaxTextBytes + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sendReply("OK ", text);
}

void Server::replyERR(const char* format, ...)
{
    char text[MaxTextBytes + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sendReply("ERR ", text);
}

void Server::replyERR(String& tmp)
{
    sendReply("ERR ", tmp.cText());
    String::free(tmp);
}

namespace {

bool dropped(const char* keyword, bool showCdrecord, bool showMkisofs)
{
    if (!showCdrecord && std::strcmp(keyword, "CDRECORD") == 0)
        return true;
    return !showMkisofs && std::strcmp(keyword, "MKISOFS") == 0;
}

} // namespace

void Server::sendLine(const char* keyword, const char* format, ...)
{
    if (currentThreadId() != thread_)
        return;
    deliverLines();
    if (dropped(keyword, showCdrecord_, showMkisofs_))
        return;
    // Silent and without a job, the line would reach nobody, so it isn't formatted.
    if (silent_ && !job_)
        return;
    char text[MaxTextBytes + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char prefix[40];
    snprintf(prefix, sizeof prefix, "%s ", keyword);
    // Published before silent_ is looked at, so a silent session still passes its job's lines on.
    publishLine(prefix, text);
    if (!silent_)
        sendText(prefix, text);
}

void Server::sendLine(const char* keyword, String& tmp)
{
    if (currentThreadId() != thread_ || dropped(keyword, showCdrecord_, showMkisofs_)) {
        // tmp is released on this early way out too, so callers must not use it after the call.
        String::free(tmp);
        return;
    }
    char prefix[40];
    snprintf(prefix, sizeof prefix, "%s ", keyword);
    publishLine(prefix, tmp.cText());
    if (!silent_)
        sendText(prefix, tmp.cText());
    String::free(tmp);
}

void Server::publishLine(const char* prefix, const char* text)
{
    if (!job_)
        return;
    std::string line = prefix;
    line.append(text, std::strcspn(text, "\n"));
    if (line.size() > (size_t)MaxTextBytes + 32)
        line.resize(MaxTextBytes + 32);
    JobRegistry::instance().publish(*job_, line);
}

void Server::sendFollowedLine(const char* line)
{
    sendText("", line);
}

void Server::sendNumbered(int writer, int code, const char* text, int logLevel)
{
    char line[MaxTextBytes + 64];
    int length = snprintf(line, sizeof line, "%03d ", code);
    // With protocol 5, code 199 and writer 2 the line starts "199 W2 "; with protocol 4 or writer
    // -1 it starts "199 ".
    if (options_.protocol > 4 && writer >= 0)
        length += snprintf(line + length, sizeof line - length, "W%d ", writer);
    size_t textLength = std::strcspn(text, "\n");
    if (textLength > (size_t)MaxTextBytes)
        textLength = MaxTextBytes;
    std::memcpy(line + length, text, textLength);
    length += (int)textLength;
    line[length] = '\0';
    // Logged ahead of the thread check, so a worker's line reaches the log though not the client.
    // Level 10 or higher skips the log.
    if (logLevel < 10)
        Log::instance().log(logLevel, line);
    if (currentThreadId() != thread_)
        return;
    deliverLines();
    publishLine("", line);
    if (silent_)
        return;
    // The newline replaces the terminator, which the log and publishLine needed; from here only
    // length marks the end.
    line[length++] = '\n';
    writeLine(line, length);
}

void Server::sendLineFromWorker(const char* keyword, const char* text)
{
    std::string line = std::string(keyword) + " ";
    line.append(text, std::strcspn(text, "\n"));
    if (line.size() > (size_t)MaxTextBytes + 32)
        line.resize(MaxTextBytes + 32);
    {
        std::lock_guard<std::mutex> hold(workerLinesMutex_);
        workerLines_.push_back(line);
        // Changed only under the mutex, so flag and queue agree whenever the lock is free.
        workerLinesWaiting_.store(true);
    }
    if (currentThreadId() == thread_)
        deliverLines();
}

void Server::deliverLines()
{
    // The flag spares the lock when nothing waits; a line queued just after this test stays for
    // the next call.
    if (!workerLinesWaiting_.load() || currentThreadId() != thread_)
        return;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(workerLinesMutex_);
        // Swapped out so that sending, which may wait on a slow client, happens without the lock
        // and workers can go on queueing.
        lines.swap(workerLines_);
        workerLinesWaiting_.store(false);
    }
    for (const std::string& line : lines) {
        // The keyword is already part of the queued line, hence the empty prefix.
        publishLine("", line.c_str());
        if (!silent_)
            sendText("", line.c_str());
    }
}
