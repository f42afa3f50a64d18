// The session every connection builds: DVD feature lines and the user ID of a disc.
#include "service/ServerPro.h"

#include "config/Config.h"
#include "server/Socket.h"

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

}  // namespace

ServerPro::ServerPro(Socket& socket)
    : ServerPro(socket.getFD(), takeBuffered(socket))
{
}

ServerPro::ServerPro(int fd, std::vector<char> pending)
    : DVDplusRW(fd, pending.data(), (int)pending.size())
{
}

ServerPro::ServerPro(int fd, const char* pending, int pendingLength)
    : DVDplusRW(fd, pending, pendingLength)
{
}

ServerPro::~ServerPro()
{
}

String* ServerPro::textHook(const String& text)
{
    if (options_.writeProtection.isEmpty())
        return new String(text);
    String* result = new String("Key: ");
    *result + options_.writeProtection + ", " + text;
    return result;
}

void ServerPro::sendFeatures()
{
    Server::sendFeatures();
    Config& config = Config::instance();
    if (config.getActiveBoolean("DVDSupport")) {
        String* media = getSupportedMedia();
        if (!media->isEmpty())
            sendLine("HINT", "%s", media->cText());
        delete media;
    }
    if (config.getActiveBoolean("managedAccounts"))
        sendLine("HINT", "managedAccounts");
    if (config.getActiveBoolean("writeProtection"))
        sendLine("HINT", "writeProtection");
}
