// The protocol session: construction, greeting and admission, the command loop, the
// guards and the argument decoder.
#include "service/Server.h"

#include "config/Config.h"
#include "config/ConfigErrorRecord.h"
#include "config/ReloadControl.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/NoSuchElementException.h"
#include "foundation/SystemHelpers.h"
#include "foundation/Version.h"
#include "jobs/UsageRecords.h"
#include "jobs/WriterClaim.h"
#include "net/Socket.h"
#include "service/CommandSet.h"
#include "service/ConnectionRegistry.h"
#include "service/SessionWriters.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A time limit in milliseconds: seconds, or the environment variable variable when it
// holds a positive number of seconds no larger (tests cannot wait ten minutes); a
// limit is only ever shortened this way.
int shortenedMillis(const char* variable, int seconds)
{
    const char* p = getenv(variable);
    if (p) {
        char* end = nullptr;
        long n = strtol(p, &end, 10);
        if (end != p && *end == '\0' && n > 0 && n <= seconds)
            return int(n) * 1000;
    }
    return seconds * 1000;
}

// The idle limit; the environment variable PYX_IDLE_SECONDS may shorten it.
int idleMillis()
{
    static const int millis = shortenedMillis("PYX_IDLE_SECONDS", Server::IdleSeconds);
    return millis;
}

// The idle limit of a connection that holds nothing; PYX_IDLE_SECONDS_HOLDING_NOTHING
// may shorten it, and it is never longer than the idle limit itself.
int idleMillisHoldingNothing()
{
    static const int millis = std::min(idleMillis(),
        shortenedMillis("PYX_IDLE_SECONDS_HOLDING_NOTHING", Server::IdleSecondsHoldingNothing));
    return millis;
}

// The local date and time as the construction and destruction log lines show it.
void localStamp(char* out, size_t size)
{
    time_t now = time(nullptr);
    struct tm local;
    // The _r form fills the caller's own struct; plain localtime shares one buffer between all
    // threads.
    localtime_r(&now, &local);
    strftime(out, size, "%a %b %d %H:%M:%S %Y", &local);
}

// The greeting file's text, read again only when the file has changed: each session
// asks for the name's state once (one stat), and the file is read when its identity,
// size or times differ from those of the text kept.
class GreetingText {
public:
    std::shared_ptr<const std::string> current(const char* path)
    {
        struct stat now;
        bool present = stat(path, &now) == 0;
        std::lock_guard<std::mutex> hold(mutex_);
        if (text_ && !recent_ && path_ == path && present == present_ &&
            (!present || sameFile(now, seen_)))
            return text_;
        // Read after the stat: a change while it is read shows at the next session.
        // A read that fails keeps what came before it.
        std::string text;
        if (present)
            readWholeFile(path, text);
        text_ = std::make_shared<const std::string>(std::move(text));
        path_ = path;
        present_ = present;
        seen_ = now;
        // The file's times move in steps of the system's clock tick: a file changed
        // within the last second may change again with the same times and size, so it
        // is read again until its last change is older.
        recent_ = present && std::max(now.st_mtim.tv_sec, now.st_ctim.tv_sec) >= time(nullptr) - 1;
        return text_;
    }

private:
    static bool sameFile(const struct stat& a, const struct stat& b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
            a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
            a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }

    std::mutex mutex_; // guards everything below; taken alone
    std::string path_;
    bool present_ = false;
    bool recent_ = false;
    struct stat seen_ = {};
    std::shared_ptr<const std::string> text_;
};

GreetingText greetingText;

} // namespace

Server::Server(int fd, const char* pending, int pendingLength, const char* peerName, Socket* socket)
    : thread_(0), connectionNo_(0), connectedAt_(0), sessionStart_(0), bytesAnnounced_(0), fd_(fd),
      input_(nullptr), openCommands_(0), linePending_(false), silent_(false),
      systemName_("unknown"), systemInfo_("unknown"), userWord1_("unknown"), userWord2_("unknown"),
      userID_("unknown"), credential_("unknown"), showCdrecord_(false), showMkisofs_(false),
      session_(nullptr), projectFile_(nullptr), finished_(false), peerName_("unknown"),
      dead_(false), admitted_(false), tooLong_(false), failedLogins_(0)
{
    std::memset(lineStr_, 0, sizeof lineStr_);
    bool inet = false;
    int port = 0;
    if (socket && socket->hasListenerOptions()) {
        // accept told the address, and the listener's options are the connection's.
        const String& name = socket->getPeerName();
        inet = socket->getPeerPort() != 0;
        if (inet)
            peerName_ = name;
        port = socket->getPeerPort();
    } else {
        struct sockaddr_storage address;
        socklen_t length = sizeof address;
        std::memset(&address, 0, sizeof address);
        inet = getpeername(fd_, (struct sockaddr*)&address, &length) == 0 &&
            address.ss_family == AF_INET;
        const struct sockaddr_in* in = (const struct sockaddr_in*)&address;
        char text[INET_ADDRSTRLEN];
        if (inet && inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            peerName_ = text;
        port = ntohs(in->sin_port);
        if (inet) {
            int on = 1;
            if (setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
                Log::instance().log(
                    1, String::EMPTY + "setsockopt SO_KEEPALIVE: " + strerror(errno));
            // Every line is one write and the client waits for the final reply: small
            // lines must not wait for the acknowledgement of the one before.
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
    }
    if (peerName && *peerName)
        peerName_ = peerName;
    int open = 0;
    connectionNo_ = ConnectionRegistry::instance().open(peerName_.cText(), &open);
    thread_ = currentThreadId();
    connectedAt_ = (int)time(nullptr);
    options_.reset();

    Log& log = Log::instance();
    if (log.accepts(4)) {
        char stamp[64];
        localStamp(stamp, sizeof stamp);
        log.log(4, String::EMPTY + "Server::Server started " + stamp);
    }
    if (inet && !peerName_.equals("unknown") && log.accepts(4))
        log.log(4, String::EMPTY + "peerName <" + peerName_.cText() + "> port = " + port);
    input_ = new ClientStream(fd_, pending, pendingLength);
}

Server::~Server()
{
    // Before the registry lets a pending reload run, which may move the log directory.
    RecordPlaces places;
    places.logDir = Config::instance().getSessionSettings().logDir;
    UsageRecords::instance().recordConnection(places, requester());
    delete input_;
    input_ = nullptr;
    ConnectionRegistry::instance().close(peerName_.cText());
    if (admitted_)
        ReloadControl::instance().sessionEnded();
    if (Log::instance().accepts(2)) {
        char stamp[64];
        localStamp(stamp, sizeof stamp);
        Log::instance().log(2, String::EMPTY + "Server::~Server terminated " + stamp);
    }
    options_.reset();
    closeProjectFile();
    if (session_)
        releaseProjectSession();
}

// Returns when the client is refused, leaves, stays idle too long or a command ends the session.
// Failures of single commands are caught in executeLine and do not end this loop.
void Server::run()
{
    try {
        if (!greetAndAdmit())
            return;
    } catch (Exception* e) {
        Log::instance().log(1, String::EMPTY + "exception: " + e->getMessage());
        delete e;
        finished_ = true;
        return;
    }
    while (!finished_) {
        if (!readCommand())
            break;
        executeLine();
    }
}

bool Server::greetAndAdmit()
{
    // The greeting and the reply of the admission go out in one write, whatever ends
    // them.
    std::string lines;
    gathering_ = &lines;
    bool admitted;
    try {
        admitted = greetAndAdmitGathered();
    } catch (...) {
        // gathering_ must be cleared before writeAll: while it is set, writeAll would add the
        // bytes to lines again instead of sending them. It would also be left pointing to a local
        // string that is gone after the return.
        gathering_ = nullptr;
        writeAll(lines.data(), (int)lines.size());
        throw;
    }
    gathering_ = nullptr;
    writeAll(lines.data(), (int)lines.size());
    return admitted;
}

void Server::sendGreetingFile()
{
    std::shared_ptr<const std::string> kept =
        greetingText.current(Config::instance().getGreetingFile().cText());
    std::string text = *kept;
    // Only complete lines; a line is sent up to a NUL byte in it.
    size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        text[nl] = '\0';
        sendLine("INFO", "%s", text.c_str() + start);
        start = nl + 1;
    }
}

bool Server::greetAndAdmitGathered()
{
    sendLine("INFO", "Pyxserver %s", PYX_VERSION);
    sendFeatures();
    sendGreetingFile();
    Config& config = Config::instance();
    openCommands_ = 1; // the greeting counts as an open command
    // The session counts as live before the error record is read: a reload that runs
    // now either ends first (and its record is seen here) or waits for this session.
    ReloadControl::instance().sessionStarted();
    admitted_ = true;
    if (ConfigErrorRecord::instance().errorRecorded()) {
        char host[256];
        if (gethostname(host, sizeof host) != 0)
            std::strcpy(host, "localhost");
        host[sizeof host - 1] = '\0';
        ConnectionRegistry::instance().countRefused();
        replyERR("Server Configuration Error - see http://%s:%d/ for details", host,
            config.getSessionSettings().portNo);
        finished_ = true;
        return false;
    }
    int maximum = config.getSessionSettings().maxOpenConnections;
    if (ConnectionRegistry::instance().openCount() > maximum) {
        ConnectionRegistry::instance().countRefused();
        replyERR("%d users (the maximum) are already connected", maximum);
        finished_ = true;
        return false;
    }
    int perAddress = config.getSessionSettings().maxConnectionsPerAddress;
    if (perAddress > 0 &&
        ConnectionRegistry::instance().openCount(peerName_.cText()) > perAddress) {
        ConnectionRegistry::instance().countRefused();
        replyERR(
            "%d users from %s (the maximum) are already connected", perAddress, peerName_.cText());
        finished_ = true;
        return false;
    }
    ConnectionRegistry::instance().countAdmitted();
    replyOK("connected");
    return true;
}

Server::LineRead Server::readClientLine(int idleMillis)
{
    // Two bytes more than a command may hold: room for its "\r\n", and one byte
    // that shows a longer line.
    char line[LineBytes + 2];
    int n = input_->readLine(line, sizeof line, idleMillis);
    // Emptied before the result is looked at, so that no earlier command is left in the buffer
    // after a time-out, an end or an overlong line.
    lineStr_[0] = '\0';
    if (n == ClientStream::TimedOut)
        return LineRead::Idle;
    if (n < 0)
        return LineRead::End;
    const char* nl = (const char*)std::memchr(line, '\n', n);
    // Without a newline all n bytes count as characters of the line, and a "\r" at the end is then
    // kept.
    int length = nl ? (int)(nl - line) : n;
    if (nl && length > 0 && line[length - 1] == '\r')
        length--;
    // 1023 characters with "\r\n" are 1025 bytes read and pass with length 1023; 1024 characters
    // with "\n" have length 1024 and are too long. What passes leaves room for the terminator in
    // lineStr_.
    if (length > LineBytes - 1) {
        tooLong_ = true;
        return LineRead::TooLong;
    }
    std::memcpy(lineStr_, line, length);
    lineStr_[length] = '\0';
    return LineRead::Line;
}

bool Server::readCommand()
{
    if (linePending_) {
        linePending_ = false;
        return true;
    }
    bool holding = holdsSomething();
    int limit = holding ? idleMillis() : idleMillisHoldingNothing();
    switch (readClientLine(limit)) {
    case LineRead::Line:
    case LineRead::TooLong:
        return true;
    case LineRead::Idle:
        Log::instance().log(3,
            String::EMPTY + "connection idle for " + limit / 1000 + " seconds" +
                (holding ? "" : ", holding nothing") + ": closed");
        break;
    case LineRead::End:
        Log::instance().log(3, "fgets(..., inStream) == NULL");
        break;
    }
    finished_ = true;
    return false;
}

void Server::executeLine()
{
    if (tooLong_) {
        // The rest of that line is still on its way: nothing after it can be read as
        // a command.
        openCommands_++;
        Log::instance().log(3, "command too long: connection closed");
        replyERR("command too long");
        finished_ = true;
        return;
    }
    lineStr_[strcspn(lineStr_, "\n\r")] = '\0';
    openCommands_++;
    // A raw DEL is let through as it always was (the log writes it escaped); decoded
    // from an escape it is refused with the others (CommandSet).
    for (const unsigned char* p = (const unsigned char*)lineStr_; *p; p++) {
        if (*p < 0x20) {
            refuseControlCharacters(true);
            return;
        }
    }
    try {
        CommandSet::execute(*this);
    } catch (Exception* e) {
        Log::instance().log(1, String::EMPTY + "exception: " + e->getMessage());
        replyERR("%s", e->getMessage().cText());
        delete e;
    } catch (const char* text) {
        Log::instance().log(1, String::EMPTY + "msg: " + text);
        replyERR("%s", text);
    } catch (NoSuchElementException* e) {
        delete e;
        replyERR("error in command");
    }
}

void Server::requireLogin() const
{
    if (!isLoggedIn())
        throw new Exception("Not logged in.");
}

void Server::requireSession() const
{
    if (!session_)
        throw new Exception("no open session");
}

void Server::saveLineStr()
{
    Log::instance().saveLineStr(lineStr_);
}

void Server::decodeArgument(char* word) const
{
    // The UTF-8 argument matters only above level 3, where "%uXXXX" exists, so mkisofs support is
    // asked for only there.
    decodeArgument(
        word, options_.protocol, options_.protocol > 3 && SessionWriters::mkisofsWithUTF8());
}

String* Server::textHook(const String& text)
{
    return new String(text);
}

void Server::checkDVDSize() { }

void Server::selectMedium(const char* type)
{
    // Always throws, so commandMedium stops before it stores the type. A session class that
    // supports more media replaces this method.
    throw new Exception("%s support disabled!", type);
}

void Server::prepareMedium() { }

void Server::sendFeatures()
{
    Config& config = Config::instance();
    const Config::SessionSettings& s = config.getSessionSettings();
    // Sends a word only when its feature is on: the client has to take a missing line as "not
    // available".
    auto flag = [this](bool on, const char* word) {
        if (on)
            sendLine("HINT", "%s", word);
    };
    flag(s.anonymousUse, "anonymousUse");
    flag(s.audioCDSupport, "audioCDSupport");
    flag(s.cdrdao, "cdrdao");
    // Needs a reader drive as well as the setting, and the drive is asked about only when the
    // setting is on.
    flag(s.copySupport && SessionWriters::cdReaderAvailable(), "copySupport");
    sendLine(
        "HINT", "defaultSpeed %d %d %d", s.defaultSpeed, s.defaultSpeedAudio, s.defaultSpeedCDRW);
    // The same value to which setSpeed lowers a request, so a client that respects it gets the
    // speed it asks for.
    sendLine("HINT", "maxSpeed %d", SessionWriters::maxWriteSpeed());
    sendLine("HINT", "maxMBTransferPerProject %d", config.getMaxMBytesPerSession());
    flag(s.MP3decoding, "mp3");
    flag(s.oggDecoding, "ogg");
    flag(s.overburnSupport, "overburnSupport");
    flag(s.verify, "verify");
    sendLine("HINT", "maxCopies %d", config.getMaxCopies());
}

void Server::sendWriterStatus() { }

void Server::reloadMedium(int writer)
{
    WriterClaim::reloadReservedMedium(
        *this, writer, Config::instance().getSessionSettings().logDir);
}
