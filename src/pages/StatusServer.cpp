// The redirecting server of the status port.
#include "pages/StatusServer.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/PrintWriter.h"
#include "net/ServerSocket.h"
#include "net/Socket.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"

#include <memory>

// Answers each connection on the status port with a redirect to the main port. run() opens the
// listener, then accepts, reads, answers and closes one connection at a time. A failure to listen
// or accept ends run(), while a failure inside one request is logged and the loop continues.
// Exceptions arrive as pointers, so each handler deletes its own.
StatusServer::StatusServer(int port) : port_(port) { }

void StatusServer::run()
{
    Log& log = Log::instance();
    log.debug("StatusServer", "started");
    std::unique_ptr<ServerSocket> listener;
    try {
        listener.reset(new ServerSocket(port_));
    } catch (Exception* e) {
        log.debug("StatusServer", String::EMPTY + "Exception: " + e->getMessage());
        delete e;
        return;
    }
    for (int n = 1;; n++) {
        std::unique_ptr<Socket> socket;
        try {
            socket.reset(listener->accept());
        } catch (Exception* e) {
            log.debug("StatusServer", String::EMPTY + "Exception: " + e->getMessage());
            delete e;
            return;
        }
        // Set before the request is read, so the limit also holds for the close after a failed
        // request.
        socket->setLingerMillis(LingerMillis);
        log.debug("StatusServer", "Status-Request %d accepted", n);
        try {
            HTTPRequest request(socket->getInputStream());
            HTTPResponse response;
            response.redirect(std::string("http://") + request.host.cText() + ":" +
                std::to_string(Config::instance().getActiveInt("portNo")));
            PrintWriter out(socket->getFD());
            response.send(out);
        } catch (Exception* e) {
            log.debug("StatusServer", String::EMPTY + "Exception: " + e->getMessage());
            delete e;
        }
        // Destroyed here and not at the end of the loop body, so the close is over before the log
        // reports the end.
        socket.reset();
        log.debug("StatusServer", "Status-Request %d terminated", n);
    }
}
