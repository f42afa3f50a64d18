// The session every connection builds: DVD feature lines and the user ID of a disc.
#include "service/ServerPro.h"

#include "config/Config.h"
#include "foundation/Clock.h"
#include "jobs/JobMediumCheck.h"
#include "jobs/JobProbes.h"
#include "net/Socket.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"

#include <cstdio>

#include <vector>

namespace {

// The bytes the socket's stream read ahead of the session (after "PyxP" a client may
// send its commands at once); they are handed to the session's own reader.
std::vector<char> takeBuffered(Socket& socket)
{
    InputStream& in = socket.getInputStream();
    std::vector<char> bytes;
    int n = in.available();
    if (n > 0) {
        bytes.resize(n);
        int got = in.read(bytes.data(), n);
        bytes.resize(got > 0 ? got : 0);
    }
    return bytes;
}

} // namespace

ServerPro::ServerPro(Socket& socket) : ServerPro(socket, takeBuffered(socket)) { }

ServerPro::ServerPro(Socket& socket, std::vector<char> pending)
    : DVDplusRW(socket.getFD(), pending.data(), (int)pending.size(), nullptr, &socket)
{
}

ServerPro::ServerPro(int fd, const char* pending, int pendingLength)
    : DVDplusRW(fd, pending, pendingLength)
{
}

ServerPro::ServerPro(int fd, const char* peerName) : DVDplusRW(fd, nullptr, 0, peerName) { }

ServerPro::~ServerPro()
{
    // Released while this object is whole: finishing an open upload goes through this
    // class's upload hooks, which the base destructor could no longer reach.
    if (projectSession())
        releaseProjectSession();
}

String* ServerPro::textHook(const String& text)
{
    if (options().writeProtection.isEmpty())
        return new String(text);
    String* result = new String("Key: ");
    *result + options().writeProtection + ", " + text;
    return result;
}

void ServerPro::sendFeatures()
{
    Server::sendFeatures();
    const Config::SessionSettings& settings = Config::instance().getSessionSettings();
    if (settings.DVDSupport) {
        String* media = getSupportedMedia();
        if (!media->isEmpty())
            sendLine("HINT", "%s", media->cText());
        delete media;
    }
    if (settings.managedAccounts)
        sendLine("HINT", "managedAccounts");
    if (settings.writeProtection)
        sendLine("HINT", "writeProtection");
}

void ServerPro::sendWriterStatus()
{
    WriterTable& table = WriterTable::instance();
    int writers = table.getNumWriters();
    bool showUsers = Config::instance().getActiveBoolean("showUsers");
    for (int i = 0; i < writers; i++) {
        const WriterStatus& slot = WriterStatus::slot(i);
        WriterEntry entry = table.getEntry(i);
        String text;
        text + (i + 1) + " " + entry.typeName + " ";
        int state = slot.state.load();
        if (state == WriterStatus::Free) {
            text + "free";
        } else if (state == WriterStatus::Reserved) {
            text + "reserved";
            String* user = showUsers ? slot.holder() : nullptr;
            if (user) {
                text + " by " + *user;
                delete user;
            }
            long left = (long)slot.reservedUntil.load() - (long)Clock::current().now();
            if (left < 0)
                left = 0;
            char remaining[32];
            snprintf(remaining, sizeof remaining, " %02ld:%02ld:%02ld", left / 3600, left / 60 % 60,
                left % 60);
            text + remaining;
        } else if (state > WriterStatus::Reserved && state <= WriterStatus::Reading) {
            text + WriterStatus::stateName(state) + " " + slot.percent.load() + "%";
        } else {
            text + " " + slot.percent.load() + "%";
        }
        sendNumbered(-1, 199, text.cText(), 10);
    }
}
