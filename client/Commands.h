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
    std::string server; // --server; empty: PYXSERVER, the servers file or localhost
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
    std::string notify; // --notify: the address mailed when the job ends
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

struct WriterSettings {
    std::string action; // "pause" or "resume"
    int number = 0; // the writer, from 1
    std::string adminPasswordFile; // --admin-password-file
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
    // Logs in; a server that refuses gives way to the next one chosen, so the session
    // returned may be another than greet() gave (that one is gone then).
    ProtocolSession& login();
    // A second connection to the same server, logged in as the first (a password asked
    // for is not asked again), for a command while the first one follows a job; made on
    // first use and kept until the context goes. Throws as connect does.
    ProtocolSession& side();

    Display& display() { return *display_; }
    const ClientSettings& settings() const { return settings_; }
    // The server the commands talk to: the first of the list until choose() picked one.
    const ServerAddress& address() const { return address_; }
    // Every server given (one unless a list was).
    const std::vector<ServerAddress>& servers() const { return servers_; }
    bool severalServers() const { return servers_.size() > 1; }
    // "job 7", or "job HOST:PORT#7" when several servers are given.
    std::string jobName(int number) const;
    // Talks to address from now on; a connection to another server is closed (the
    // password of its login is kept for the next).
    void use(const ServerAddress& address);

    // With several servers, the job goes to the best of them for medium (copy: a disc
    // copy); the choice is shown in one line, every server left out in a warning.
    // When the chosen one refuses the connection or the login, greet() and login()
    // go on to the next in the ranking, once each. Throws ClientError(ExitNoConnection)
    // with every server's reason when none can take the job. Nothing with one server.
    void choose(const std::string& medium, bool copy);

private:
    // Logs session in as settings_ say, with the password of the first login.
    void loginOn(ProtocolSession& session);
    // Connects to address_ and reads the greeting.
    void open();
    // After a refusal (reason) of address_: on to the next server of the choice, or
    // throws ClientError(ExitNoConnection) with every server's reason.
    void next(const std::string& reason);

    ClientSettings settings_;
    std::vector<ServerAddress> servers_;
    ServerAddress address_;
    std::vector<ServerAddress> ranked_; // the choice, best first; empty without one
    size_t rankedAt_ = 0;
    std::vector<std::string> reasons_; // "HOST:PORT: why" of every server that cannot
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
// Follows job to its end ("followJob"), with the bars and exit statuses of burn. job is
// "N", or "SERVER#N" (which a list of several servers needs).
int follow(ClientContext& context, const std::string& job);
// Cancels job ("cancelJob"), given as follow takes it.
int cancel(ClientContext& context, const std::string& job);
// Sends "cancelJob number key" on the context's side connection, for a job that the
// main connection follows; the job's end comes there. Throws ClientError when the
// connection cannot be made or the server refuses at once.
void sendCancelJob(ClientContext& context, int number, const std::string& key);
// The last line of a job that ended after a Ctrl-C, and its exit status: 0 when it
// ended done after all, else 130.
int finishCancelled(Display& display, const std::string& note, bool done);
// Pauses or resumes a writer with the administrator password (the status page's form).
int writer(ClientContext& context, const WriterSettings& writer);
// "HOST:PORT" of the server, as the key file names it.
std::string serverName(const ClientContext& context);

} // namespace Commands
