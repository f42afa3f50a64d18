// The connection thread: web or protocol, decided by the peer's first 10 seconds.
#include "server/Pyxserver.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/NoSuchElementException.h"
#include "net/InputStream.h"
#include "net/LingeringClose.h"
#include "net/Socket.h"

#include "service/ServerPro.h"

#include <string>

namespace {

const char ProtocolMethod[] = "PyxP";
const int MaxWord = 1024;

// The next byte, waiting at most millis for it; -1 at end of stream or time-out.
int nextByte(InputStream& in, int millis)
{
    if (!in.waitForData(millis))
        return -1;
    return in.read();
}

// The request's first word: blanks and other bytes up to 32 are skipped (a line end
// or end of stream before a word gives an empty word); the word ends before a byte
// up to 32, ":" or ",", which stays unread. Everything read goes to seen.
std::string firstWord(InputStream& in, std::string& seen)
{
    std::string word;
    for (;;) {
        in.mark(1);
        int c = nextByte(in, Pyxserver::RequestPauseMillis);
        if (c < 0)
            return word;
        if (c == '\r' || c == '\n') {
            in.reset();
            return word;
        }
        if (c > 32) {
            if (!word.empty() && (c == ':' || c == ',')) {
                in.reset();
                return word;
            }
            word += char(c);
            seen += char(c);
            if (c == ':' || c == ',' || int(word.size()) >= MaxWord)
                return word;
        } else if (!word.empty()) {
            in.reset();
            return word;
        } else {
            seen += char(c);
        }
    }
}

// Reads to the end of the line (its "\n" included) or until the peer ends or pauses
// too long; at most limit bytes. Returns the line's text without CR and LF.
std::string restOfLine(InputStream& in, int limit)
{
    std::string rest;
    for (int n = 0; n < limit; n++) {
        int c = nextByte(in, Pyxserver::RequestPauseMillis);
        if (c < 0 || c == '\n')
            break;
        if (c != '\r')
            rest += char(c);
    }
    return rest;
}

}  // namespace

Pyxserver::Pyxserver(Socket* socket, int connection, int silenceMillis)
    : socket_(socket), connection_(connection), silenceMillis_(silenceMillis)
{
}

Pyxserver::~Pyxserver()
{
    if (socket_) {
        int linger = socket_->getLingerMillis();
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
    if (socket_->getInputStream().waitForData(silenceMillis_))
        serveRequest();
    else
        runProtocol();
}

void Pyxserver::serveRequest()
{
    InputStream& in = socket_->getInputStream();
    std::string seen;
    std::string method = firstWord(in, seen);
    if (String(method.c_str()).equalsIgnoreCase(ProtocolMethod)) {
        restOfLine(in, MaxRequestLine);
        runProtocol();
        return;
    }
    // Until the web server serves it, a web request is read to the end of its line,
    // logged and closed without an answer.
    std::string line = seen + restOfLine(in, MaxRequestLine);
    Log::instance().log(6, String::EMPTY + socket_->getPeerName() + " <" + line.c_str() + ">");
}

void Pyxserver::runProtocol()
{
    {
        ServerPro session(*socket_);
        session.run();
    }
    Log::instance().log(5, "~ServerPro()");
}
