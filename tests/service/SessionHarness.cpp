// Sandbox and client for the session tests.
#include "SessionHarness.h"

#include "accounts/Accounts.h"
#include "config/Config.h"
#include "foundation/Log.h"

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Shared by the static methods below: configure() sets it, the file helpers build their paths from
// it, and it stays empty until the first configure(), so there is nothing to delete then.
std::string sandbox;

void removeSandbox()
{
    // A sandbox left behind is only litter in /tmp.
    if (!sandbox.empty() && std::system(("rm -rf '" + sandbox + "'").c_str()) != 0) {
    }
}
} // namespace

void SessionHarness::configure(const std::string& configText)
{
    // The exit handler is registered once however often configure() runs. It reads sandbox at
    // exit, so it removes the last folder; each earlier one goes at the next configure().
    static bool registered = false;
    if (!registered) {
        atexit(removeSandbox);
        registered = true;
    }
    removeSandbox();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/pyx-service-XXXXXX";
    sandbox = mkdtemp(pattern);
    for (const char* sub : {"/log", "/projects", "/spool", "/export", "/jobs"})
        mkdir((sandbox + sub).c_str(), 0700);
    writeFile("config", configText);
    writeFile("accounts", "");
    // The final 1 overwrites values from an earlier configure(), whose folder is already deleted.
    setenv("PyxserverConfig", (sandbox + "/config").c_str(), 1);
    setenv("LOGDIR", (sandbox + "/log").c_str(), 1);
    setenv("PROJECTSDIR", (sandbox + "/projects").c_str(), 1);
    setenv("SPOOLDIR", (sandbox + "/spool").c_str(), 1);
    setenv("EXPORTDIR", (sandbox + "/export").c_str(), 1);
    setenv("JOBDIR", (sandbox + "/jobs").c_str(), 1);
    Config::load(String((sandbox + "/config").c_str()));
    Log::instance().configure(5, "", false, (sandbox + "/log").c_str());
    Accounts::create();
    if (getenv("PYX_TEST_LOG"))
        Log::instance().open(true);
}

const std::string& SessionHarness::dir()
{
    return sandbox;
}

void SessionHarness::writeFile(const std::string& name, const std::string& text)
{
    std::ofstream out(sandbox + "/" + name, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string SessionHarness::readFile(const std::string& name)
{
    std::ifstream in(sandbox + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

SessionClient::SessionClient(const std::string& pending, bool readGreeting, int socketType)
{
    socketpair(AF_UNIX, socketType, 0, fds_);
    std::mutex m;
    std::condition_variable built;
    bool ready = false;
    // pending is copied so the thread owns its bytes. The other locals are captured by reference
    // and must not be touched after the locked block.
    thread_ = std::thread([&, pending] {
        // Built on its own thread: information lines go out only from there.
        ServerPro* s = new ServerPro(fds_[1], pending.data(), (int)pending.size());
        {
            // Notified under the lock: once the constructor sees ready it returns and
            // the condition variable on its stack is gone.
            std::lock_guard<std::mutex> lock(m);
            server_ = s;
            ready = true;
            built.notify_one();
        }
        s->run();
        // What the connection's socket does when the session is over.
        shutdown(fds_[1], SHUT_WR);
    });
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers a notification sent before this wait begins, as well as spurious
    // wakeups.
    built.wait(lock, [&] { return ready; });
    if (readGreeting) {
        greetingReply = finalReply();
        // Copied because the next finalReply() clears info.
        greeting = info;
    }
}

SessionClient::~SessionClient()
{
    // Shutting down first gives the session end of input; the join must precede the delete because
    // the thread still uses the server.
    shutdown(fds_[0], SHUT_RDWR);
    thread_.join();
    delete server_;
    close(fds_[0]);
    close(fds_[1]);
}

void SessionClient::send(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an error
        // return instead of a SIGPIPE that would kill the test process.
        ssize_t n = ::send(fds_[0], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

std::string SessionClient::line(int ms)
{
    for (;;) {
        // With "OK 1\nab" buffered, this returns "OK 1" and keeps "ab" for the next call.
        size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            std::string l = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return l;
        }
        struct pollfd p = {fds_[0], POLLIN, 0};
        // The limit applies to each wait, so a line arriving in pieces can take longer than ms.
        if (poll(&p, 1, ms) <= 0)
            return "<timeout>";
        char chunk[4096];
        ssize_t n = recv(fds_[0], chunk, sizeof chunk, 0);
        if (n <= 0)
            return "<eof>";
        buffered_.append(chunk, n);
    }
}

std::string SessionClient::finalReply()
{
    info.clear();
    for (;;) {
        std::string l = line();
        // The '<' test stops on "<eof>" and "<timeout>", which would otherwise repeat without end.
        if (l.rfind("OK ", 0) == 0 || l.rfind("ERR ", 0) == 0 || l[0] == '<')
            return l;
        info.push_back(l);
    }
}

std::string SessionClient::command(const std::string& text)
{
    send(text + "\n");
    return finalReply();
}

bool SessionClient::closed(int ms)
{
    // A line still unread is consumed here and gives false, so read expected replies first.
    return line(ms) == "<eof>";
}
