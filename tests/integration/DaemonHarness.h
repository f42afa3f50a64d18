// Runs the real daemon in a throw-away root on a free port, and talks to it as a client.
//
// A test builds a DaemonHarness (optionally changing its Options), calls start(), and
// talks to 127.0.0.1:port() through TestClient. The destructor stops the daemon (by
// its pid only) and removes the root; when the test has failed it prints the daemon's
// standard output and error and keeps the root for a look.
//
// The port stays reserved from the constructor until the daemon listens on it: the
// harness holds a socket bound to it (with SO_REUSEADDR, not listening), which the
// daemon's own SO_REUSEADDR bind may share, while a search for a free port (bind to
// port 0) in a parallel test run never picks it.
//
// The root holds: etc/config (portNo, logLevel, simulation and the test's items), etc/config-root
// (user and group of the test process, so the identity switch keeps our own), the
// accounts file etc/accounts (hashed with crypt and the salt "Qv"), spool, log,
// projects, export, http, tools and sim directories, and the pid file. The daemon's
// environment: PyxserverConfig, BINDIR (the build's bin folder), TOOLSDIR, HTTPDIR,
// LOGDIR, PROJECTSDIR, SPOOLDIR, EXPORTDIR, PYXSIM_DIR and pidFile point into it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class DaemonHarness {
public:
    struct Options {
        // Items of etc/config, one "name value" line each; portNo, logLevel and
        // stopGraceSeconds (0: SIGTERM ends the daemon at once) are set by default
        // (the port is the free one picked).
        std::map<std::string, std::string> items;
        // Simulation mode (the default): the item simulation on, the simulator's
        // mkisofs wrapper (the real mkisofs, "-M" reading virtual discs) linked into the
        // tools directory as mkisofsInternalPath, and the simulator's drives made with
        // "Pyxsim add" (drives: "reader", "cd-writer", "dvd-writer") before the start.
        // Without the simulator in BINDIR no drives are made.
        bool simulation = true;
        std::vector<std::string> drives = {"reader", "dvd-writer"};
        // The medium the autoloader of every simulated writer feeds ("Pyxsim autoload");
        // empty: no autoloader.
        std::string autoloadMedium = "CD-R";
        // Further lines of etc/config, written after the items as they are.
        std::vector<std::string> configLines;
        // Further lines of etc/config-root (after "user" and "group").
        std::vector<std::string> rootConfigLines;
        // Accounts made in etc/accounts: id and clear password.
        std::vector<std::pair<std::string, std::string>> accounts;
        // Environment variables for the daemon and its tools (added or replacing).
        std::map<std::string, std::string> env;
        // Arguments after the program name.
        std::vector<std::string> args = {"--fg", "--stdout"};
        // Runs after the root is built and before the daemon starts (make simulated
        // drives, copy tools, write files...). May change the Options' env.
        std::function<void(DaemonHarness&)> beforeStart;
        // How long start() waits for the port to listen.
        int startMillis = 30000;
    };

    struct Result {
        int status = -1; // exit status, or 128 + signal, or -1 when it did not end
        std::string out;
        std::string err;
    };

    DaemonHarness();
    explicit DaemonHarness(Options options);
    ~DaemonHarness();
    DaemonHarness(const DaemonHarness&) = delete;
    DaemonHarness& operator=(const DaemonHarness&) = delete;

    // Starts the daemon and waits until its port listens (true), or until it ended
    // or the time ran out (false; see exitStatus()). After the daemon ended (stop(),
    // waitExit()) it starts it again on the same root and port.
    bool start();
    // SIGTERM, then SIGKILL after killMillis; returns the exit status as in Result.
    int stop(int killMillis = 5000);
    // Waits up to millis for the daemon to end by itself; its status, or -1.
    int waitExit(int millis);
    bool running();
    pid_t pid() const { return pid_; }
    int exitStatus() const { return status_; }

    int port() const { return port_; }
    const std::string& root() const { return root_; }
    // root() + "/" + relative.
    std::string path(const std::string& relative) const;
    Options& options() { return options_; }

    // What the daemon wrote so far.
    std::string output() const;
    std::string errorOutput() const;
    // Waits up to millis until output() contains text (at least times times).
    bool waitForOutput(const std::string& text, int millis, size_t times = 1);
    // How often output() contains text.
    size_t countInOutput(const std::string& text) const;

    // Runs a program of the build's bin folder (the daemon's environment, stdin from
    // input), waits at most millis; argv[0] is the program name as given.
    Result runProgram(const std::string& name, const std::vector<std::string>& args,
        const std::string& input, int millis = 10000);
    // Runs path with argv (argv[0] included) and the daemon's environment.
    Result runPath(const std::string& path, const std::vector<std::string>& argv,
        const std::string& input, int millis = 10000);

    // The crypt(3) hash the accounts file keeps: salt "Qv", without the salt.
    static std::string passwordHash(const std::string& password);
    // A port on 127.0.0.1 that was free a moment ago (nothing holds it: for a port that
    // no daemon is meant to listen on).
    static int freePort();
    static std::string readFile(const std::string& path);
    static void writeFile(const std::string& path, const std::string& text);

    static const char* daemonPath();
    static const char* binDir();
    static const char* sourceDir();

private:
    void buildRoot();
    std::vector<std::string> environment() const;
    bool portListens() const;
    // Binds reservation_ to port_ (to a new free port when port_ is 0), SO_REUSEADDR
    // set; false when that fails.
    bool reservePort();
    void releasePort();

    Options options_;
    std::string root_;
    int port_ = 0;
    // The socket that holds port_ until the daemon listens; -1 when none.
    int reservation_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
};

// A client on one TCP connection to 127.0.0.1.
class TestClient {
public:
    explicit TestClient(int port, int connectMillis = 5000);
    // The same from the loopback address source ("127.0.0.2" and so on: the server
    // sees another peer address), bound before the connect.
    TestClient(int port, const std::string& source, int connectMillis = 5000);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Sends text + "\n" / text as it is; false when the connection is gone.
    bool sendLine(const std::string& text);
    bool sendRaw(const std::string& bytes);
    // The next line without its "\n" (and "\r"); false on time-out or end of stream.
    bool readLine(std::string& line, int millis);
    // The next n bytes; false on time-out or end of stream before them.
    bool readBytes(std::string& bytes, size_t n, int millis);
    // Lines up to and including the first that starts with "OK" or "ERR" (a final
    // reply); false when none came within millis (the lines read are kept in lines).
    bool readReply(std::vector<std::string>& lines, int millis);
    // Sends "PyxP" and reads the greeting to its final reply (as readReply).
    bool openProtocol(std::vector<std::string>& greeting, int millis = 10000);
    // Sends line (and then bytes as they are) and returns the final reply, or "<no
    // reply>"; the lines before it go to info when given.
    std::string ask(const std::string& line, std::vector<std::string>* info = nullptr,
        int millis = 20000, const std::string& bytes = "");
    // Everything the server sends until it closes the connection, waiting at most
    // millis; true when it closed in time (bytes then hold all it sent).
    bool readAll(std::string& bytes, int millis);
    // True when the server closed the connection within millis (data before the end
    // is read and dropped).
    bool waitClosed(int millis);
    // Closes our side.
    void close();

private:
    // Waits at most millis for bytes and adds them to pending_ (at the end of the stream
    // sets ended_); true when the caller should look again, false on time-out or a
    // failed poll.
    bool receive(long millis);

    int fd_ = -1;
    std::string pending_;
    bool ended_ = false;
};

// A client of the daemon on port at protocol level 3 with one project, name, of one file
// "name.txt" holding bytes, and the option lines given, ready for "burnSession". Each
// step that is not answered OK is a test failure.
std::unique_ptr<TestClient> oneFileProject(int port, const std::string& name,
    const std::vector<std::string>& options, const std::string& bytes);

// True when the shell finds the program name on the PATH.
bool haveTool(const char* name);
// The output of a shell command line, standard error merged (empty when it cannot run).
std::string shell(const std::string& command);
