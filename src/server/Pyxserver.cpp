// The connection thread: web or protocol, decided by the peer's first 10 seconds.
#include "server/Pyxserver.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/NoSuchElementException.h"
#include "net/InputStream.h"
#include "net/LingeringClose.h"
#include "net/Socket.h"
#include "pages/HTTPServer.h"
#include "pages/ProtocolSessionFactory.h"
#include "server/Lobby.h"

#include "service/ServerPro.h"

namespace {

// The protocol session of a "PyxP" request, built on the connection's own thread.
class ProtocolSessions : public ProtocolSessionFactory {
public:
    // Blocks until the session is over. The session only borrows the socket, which the Pyxserver
    // still owns afterwards.
    void runSession(Socket& socket) override
    {
        ServerPro session(socket);
        session.run();
    }
};

} // namespace

Pyxserver::Pyxserver(Socket* socket, int connection, int silenceMillis)
    : socket_(socket), connection_(connection), silenceMillis_(silenceMillis)
{
}

// With decided_ set, serve() goes by spoke and never waits, so the silence limit of 0 is not used.
Pyxserver::Pyxserver(Socket* socket, int connection, bool spoke, long long firstByteMillis,
    int requestsBefore, std::shared_ptr<LobbyReturns> returns)
    : socket_(socket), connection_(connection), silenceMillis_(0), decided_(true), spoke_(spoke),
      firstByteMillis_(firstByteMillis), requestsBefore_(requestsBefore),
      returns_(std::move(returns))
{
}

Pyxserver::~Pyxserver()
{
    // Null once serveRequest() has given the connection back; there is then nothing to close here.
    if (socket_) {
        int linger = socket_->getLingerMillis();
        // The descriptor is taken out of the socket first, so deleting the object leaves the
        // closing to LingeringClose.
        LingeringClose::instance().take(socket_->release(), linger);
        delete socket_;
    }
}

void Pyxserver::run()
{
    try {
        serve();
    } catch (Exception* e) {
        Log::instance().log(1, String::EMPTY + "Exception: " + e->getMessage());
        // Exceptions are thrown as pointers, so the handler that catches one must delete it.
        delete e;
    } catch (const char* text) {
        Log::instance().log(1, String::EMPTY + "Catched: " + text);
    } catch (NoSuchElementException* e) {
        delete e;
        Log::instance().log(1, "Catched: NoSuchElementException");
    } catch (...) {
        // Whatever escaped must not end the other connections with the process.
        Log::instance().log(1, "Catched: unknown exception");
    }
    Log::instance().debug("threads", "terminated");
}

void Pyxserver::serve()
{
    // An undecided connection waits here for up to silenceMillis_; no data in that time means a
    // protocol client.
    bool spoke = decided_ ? spoke_ : socket_->getInputStream().waitForData(silenceMillis_);
    if (spoke)
        serveRequest();
    else
        runProtocol();
}

void Pyxserver::serveRequest()
{
    ProtocolSessions sessions;
    RequestLimits limits;
    limits.sinceMillis = firstByteMillis_;
    HTTPServer server(*socket_, connection_, &sessions, limits, requestsBefore_);
    // Without returns_ there is nowhere to wait for a next request; the giveBack() call below
    // relies on KeptAlive not coming back in that case.
    server.allowKeepAlive(returns_ != nullptr);
    if (server.run() == HTTPServer::KeptAlive &&
        returns_->giveBack(socket_, connection_, server.requestsServed(), server.unread()))
        socket_ = nullptr;
}

void Pyxserver::runProtocol()
{
    ProtocolSessions().runSession(*socket_);
    Log::instance().log(5, "~ServerPro()");
}
