// The connection and login shared by the commands.
#include "Commands.h"

#include "Interrupt.h"
#include "Password.h"
#include "ServerChoice.h"
#include "protocol/ClientError.h"
#include "protocol/Connection.h"
#include "protocol/ProtocolSession.h"
#include "protocol/ProtocolWords.h"

#include <pwd.h>

#include <unistd.h>

namespace {

// Ten seconds, for the main connection in open() and the second one in side() alike.
const int ConnectMillis = 10000;

} // namespace

// Members are initialised in the order the class declares them, so servers_ must stay declared
// before address_, which is taken from its front. The list must hold at least one address. The
// first one is only a start: choose(), next() and use() can replace it.
ClientContext::ClientContext(const ClientSettings& settings)
    : settings_(settings), servers_(ServerAddress::chooseList(settings.server)),
      address_(servers_.front()), display_(Display::create(settings.mode, settings.verbose))
{
}

// Gives "job 12" with one server and "job alpha#12" with several, the SERVER#N form that follow
// and cancel take on the command line.
std::string ClientContext::jobName(int number) const
{
    return "job " + (severalServers() ? address_.name() + "#" : std::string()) +
        std::to_string(number);
}

// Moves to another server without connecting to it; the next greet() or side() does that. The
// address in use already changes nothing and keeps its open session.
void ClientContext::use(const ServerAddress& address)
{
    if (address == address_)
        return;
    if (session_ && !connection_->closed()) {
        // The connection is dropped in any case, so a failed "quit" is ignored.
        try {
            connection_->sendLine("quit", 1000);
        } catch (const ClientError&) {
        }
    }
    // Each session holds a reference to its connection and therefore goes first.
    session_.reset();
    connection_.reset();
    sideSession_.reset();
    sideConnection_.reset();
    address_ = address;
}

// With a single server this returns early and leaves ranked_ empty, which next() and login() take
// to mean that there is nowhere else to go. Only the address changes here, so the call belongs
// before greet().
void ClientContext::choose(const std::string& medium, bool copy)
{
    if (!severalServers())
        return;
    ServerRanking ranking = ServerChoice::rank(ServerChoice::fetchAll(servers_), medium, copy);
    // Kept beyond this call: next() appends its own failures, so the last error can name every
    // reason.
    reasons_ = ranking.leftOut;
    for (const std::string& reason : ranking.leftOut)
        display_->warning("left out " + reason);
    if (ranking.order.empty())
        throw ClientError(
            ExitNoConnection, "no server can take the job: " + [&] {
                std::string all;
                for (const std::string& r : reasons_)
                    all += (all.empty() ? "" : "; ") + r;
                return all;
            }());
    ranked_ = ranking.order;
    rankedAt_ = 0;
    address_ = ranked_.front();
    display_->step("server", "chose " + address_.name() + ": " + ranking.why.front());
}

// Gives up on the current server and moves to the next in the ranking, or throws when none is
// left. With three ranked servers and rankedAt_ at 2, 2 + 1 >= 3 ends the search. Without a
// ranking the plain reason is thrown, with no list around it.
void ClientContext::next(const std::string& reason)
{
    reasons_.push_back(address_.name() + ": " + reason);
    if (ranked_.empty() || rankedAt_ + 1 >= ranked_.size()) {
        if (ranked_.empty())
            throw ClientError(ExitNoConnection, reason);
        std::string all;
        for (const std::string& r : reasons_)
            all += (all.empty() ? "" : "; ") + r;
        throw ClientError(ExitNoConnection, "no server took the job: " + all);
    }
    // An empty session_ is what makes greet() open a connection again, now to the new address.
    session_.reset();
    connection_.reset();
    address_ = ranked_[++rankedAt_];
    display_->step("server", "chose " + address_.name() + " instead: " + reason);
}

ClientContext::~ClientContext()
{
    // A polite end lets the server log that the client left; nobody waits for its reply.
    for (auto* c : {sideConnection_.get(), connection_.get()}) {
        if (c && !c->closed()) {
            // A destructor must not let an exception out, as that would end the program.
            try {
                c->sendLine("quit", 1000);
            } catch (const ClientError&) {
            }
        }
    }
}

// The session is built on the connection, so the connection comes first, with its interrupt
// descriptor already set when the session's constructor runs.
void ClientContext::open()
{
    connection_ = std::make_unique<Connection>(address_.host, address_.port, ConnectMillis);
    connection_->setInterrupt(Interrupt::fd());
    session_ = std::make_unique<ProtocolSession>(*connection_);
}

// Returns the open session or tries servers until one answers. The loop ends because next() throws
// after the last one. Errors with a status other than ExitNoConnection pass through at once, since
// another server would not cure them.
ProtocolSession& ClientContext::greet()
{
    while (!session_) {
        try {
            open();
        } catch (const ClientError& e) {
            session_.reset();
            if (e.status() != ExitNoConnection)
                throw;
            next(e.what());
        }
    }
    return *session_;
}

// Needs a greet() before it, because session_ is used unchecked. When a ranked server fails with
// ExitNoConnection, next() empties session_ and greet() must fill it again before the loop comes
// round.
ProtocolSession& ClientContext::login()
{
    for (;;) {
        try {
            loginOn(*session_);
            return *session_;
        } catch (const ClientError& e) {
            if (e.status() != ExitNoConnection || ranked_.empty())
                throw;
            next(e.what());
            greet();
        }
    }
}

void ClientContext::loginOn(ProtocolSession& session)
{
    // ExitNoConnection lets login() go on to a ranked server that does allow anonymous use.
    if (settings_.user.empty() && !session.features().has("anonymousUse"))
        throw ClientError(
            ExitNoConnection, "the server does not allow anonymous use: give --user NAME");
    // The password is obtained once and kept, so a change of server or the login of side() does
    // not ask for it again.
    if (!settings_.user.empty() && !passwordKnown_) {
        password_ = Password::forLogin(settings_.user, settings_.passwordFile);
        if (password_.empty())
            throw ClientError(ExitNoConnection, "the password of " + settings_.user + " is empty");
        passwordKnown_ = true;
    }
    session.start(settings_.user, password_);
    if (settings_.user.empty()) {
        // An anonymous client is named after the local user in the server's records.
        const passwd* account = getpwuid(getuid());
        // getpwuid() returns null for a user id without an account entry; "unknown" is sent then.
        session.command("system Pyxclient");
        session.command(
            "user noID " + ProtocolWords::encode(account ? account->pw_name : "unknown"));
    }
}

// Opens a second connection to the same server on first use and keeps it.
ProtocolSession& ClientContext::side()
{
    if (!sideSession_) {
        sideConnection_ = std::make_unique<Connection>(address_.host, address_.port, ConnectMillis);
        std::unique_ptr<ProtocolSession> session =
            std::make_unique<ProtocolSession>(*sideConnection_);
        // The session is stored only after its login, so a failure leaves sideSession_ empty and
        // the next call starts afresh.
        loginOn(*session);
        sideSession_ = std::move(session);
    }
    return *sideSession_;
}

// Does both steps in one go. burn() calls them apart, to check its paths against the server's
// features before it logs in.
ProtocolSession& ClientContext::connect()
{
    greet();
    login();
    return *session_;
}
