// The connection and login shared by the commands.
#include "Commands.h"

#include "Interrupt.h"
#include "Password.h"
#include "protocol/ClientError.h"
#include "protocol/Connection.h"
#include "protocol/ProtocolSession.h"
#include "protocol/ProtocolWords.h"

#include <pwd.h>

#include <unistd.h>

namespace {

const int ConnectMillis = 10000;

} // namespace

ClientContext::ClientContext(const ClientSettings& settings)
    : settings_(settings), address_(ServerAddress::choose(settings.server)),
      display_(Display::create(settings.mode, settings.verbose))
{
}

ClientContext::~ClientContext()
{
    // A polite end lets the server log that the client left; nobody waits for its reply.
    for (auto* c : {sideConnection_.get(), connection_.get()}) {
        if (c && !c->closed()) {
            try {
                c->sendLine("quit", 1000);
            } catch (const ClientError&) {
            }
        }
    }
}

ProtocolSession& ClientContext::greet()
{
    if (!session_) {
        connection_ = std::make_unique<Connection>(address_.host, address_.port, ConnectMillis);
        connection_->setInterrupt(Interrupt::fd());
        session_ = std::make_unique<ProtocolSession>(*connection_);
    }
    return *session_;
}

void ClientContext::login()
{
    loginOn(*session_);
}

void ClientContext::loginOn(ProtocolSession& session)
{
    if (settings_.user.empty() && !session.features().has("anonymousUse"))
        throw ClientError(
            ExitNoConnection, "the server does not allow anonymous use: give --user NAME");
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
        session.command("system Pyxclient");
        session.command(
            "user noID " + ProtocolWords::encode(account ? account->pw_name : "unknown"));
    }
}

ProtocolSession& ClientContext::side()
{
    if (!sideSession_) {
        sideConnection_ = std::make_unique<Connection>(address_.host, address_.port, ConnectMillis);
        std::unique_ptr<ProtocolSession> session =
            std::make_unique<ProtocolSession>(*sideConnection_);
        loginOn(*session);
        sideSession_ = std::move(session);
    }
    return *sideSession_;
}

ProtocolSession& ClientContext::connect()
{
    greet();
    login();
    return *session_;
}
