// The commands of Pyxclient, each run on the options that the command line gathered.
// Every command returns the exit status; failures are ClientErrors caught by main.
#pragma once

#include "Display.h"
#include "ServerAddress.h"

#include <memory>
#include <string>
#include <vector>

class Connection;
class ProtocolSession;

// What every command shares: the server, the account and the display.
struct ClientSettings {
    std::string server; // --server; empty: PYXSERVER or localhost
    std::string user; // --user; empty: anonymous
    std::string passwordFile; // --password-file
    Display::Mode mode = Display::Plain;
    bool verbose = false;
};

struct BurnSettings {
    std::vector<std::string> paths;
    std::string medium;
    int copies = 1;
    int speed = 0;
    bool verify = false;
    bool multi = false;
    std::string volumeID;
    bool noJoliet = false;
    bool noRockRidge = false;
    bool hfs = false;
    std::string boot;
    std::string key;
    std::string acceptKey;
    bool acceptMedium = false;
    bool dummy = false;
    bool offline = false;
    bool detach = false; // the job goes on offline; its number and key are printed
    std::string project;
};

struct BlankSettings {
    std::string mode = "fast";
    std::string medium;
};

struct CopySettings {
    int copies = 1;
    std::string medium;
    bool verify = false; // each copy compared with the master (a data disc)
};

// A connected and (when a user is given) logged-in protocol session.
class ClientContext {
public:
    explicit ClientContext(const ClientSettings& settings);
    ~ClientContext();

    // Connects, reads the greeting and logs in. Throws ClientError(ExitNoConnection).
    ProtocolSession& connect();
    // Connects and reads the greeting only (the login comes with login()).
    ProtocolSession& greet();
    void login();
    // A second connection to the same server, logged in as the first (a password asked
    // for is not asked again), for a command while the first one follows a job; made on
    // first use and kept until the context goes. Throws as connect does.
    ProtocolSession& side();

    Display& display() { return *display_; }
    const ClientSettings& settings() const { return settings_; }
    const ServerAddress& address() const { return address_; }

private:
    // Logs session in as settings_ say, with the password of the first login.
    void loginOn(ProtocolSession& session);

    ClientSettings settings_;
    ServerAddress address_;
    std::unique_ptr<Display> display_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<ProtocolSession> session_;
    std::string password_; // of the first login, for the side connection
    bool passwordKnown_ = false;
    std::unique_ptr<Connection> sideConnection_;
    std::unique_ptr<ProtocolSession> sideSession_;
};

namespace Commands {

int burn(ClientContext& context, const BurnSettings& burn);
int blank(ClientContext& context, const BlankSettings& blank);
int copy(ClientContext& context, const CopySettings& copy);
int list(ClientContext& context, const std::string& dir);
int stat(ClientContext& context, const std::string& path);
int projects(ClientContext& context);
// Removes a project of the account from the server's spool ("removeSession").
int remove(ClientContext& context, const std::string& project);
int passwd(ClientContext& context);
int status(ClientContext& context, bool watch, bool json);
// The jobs the server shows this user ("listJobs"), as a table or JSON lines.
int jobs(ClientContext& context);
// Follows job number to its end ("followJob"), with the bars and exit statuses of burn.
int follow(ClientContext& context, int number);
// Cancels job number ("cancelJob").
int cancel(ClientContext& context, int number);
// Sends "cancelJob number key" on the context's side connection, for a job that the
// main connection follows; the job's end comes there. Throws ClientError when the
// connection cannot be made or the server refuses at once.
void sendCancelJob(ClientContext& context, int number, const std::string& key);
// The last line of a job that ended after a Ctrl-C, and its exit status: 0 when it
// ended done after all, else 130.
int finishCancelled(Display& display, const std::string& note, bool done);
// "HOST:PORT" of the server, as the key file names it.
std::string serverName(const ClientContext& context);

} // namespace Commands
