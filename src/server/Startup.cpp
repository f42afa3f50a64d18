// The start-up sequence of the daemon and its accept loop.
#include "server/Startup.h"

#include "checks/ConfigReload.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Version.h"
#include "net/LingeringClose.h"
#include "net/ServerSocket.h"
#include "server/Lobby.h"
#include "server/OrderlyStop.h"
#include "server/ProcessObjects.h"
#include "server/ServiceNotify.h"
#include "server/SignalHandlers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <string>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const Startup::DefaultPidFile = "/var/run/Pyxserver.pid";

const char* Startup::pidFilePath()
{
    const char* p = getenv("pidFile");
    return p ? p : DefaultPidFile;
}

int Startup::bindAttempts()
{
    const char* p = getenv("PYX_BIND_ATTEMPTS");
    if (p) {
        char* end = nullptr;
        long n = strtol(p, &end, 10);
        if (end != p && *end == '\0' && n > 0 && n <= ServerSocket::BindAttempts)
            return int(n);
    }
    return ServerSocket::BindAttempts;
}

namespace {

void writePidFile(pid_t pid)
{
    FILE* f = fopen(Startup::pidFilePath(), "w");
    if (!f)
        return;
    fprintf(f, "%d\n", int(pid));
    fclose(f);
}

void chownLogFiles()
{
    Config& config = Config::instance();
    String logDir = config.getActiveValue("logDir");
    const char* names[] = {"connects", "log"};
    for (const char* name : names) {
        std::string path = std::string(logDir.cText()) + "/" + name;
        // lchown: the folder belongs to the server user, who may have put a link there;
        // root must not give the file it points to away.
        if (lchown(path.c_str(), config.getUid(), config.getGid()) != 0) {
            // Reported nowhere: the file may not exist yet.
        }
    }
}

void switchIdentity()
{
    Config& config = Config::instance();
    // A root start would otherwise keep root's supplementary groups after the switch.
    gid_t gid = config.getGid();
    if (geteuid() == 0 && setgroups(1, &gid) != 0) {
    }
    if (setgid(gid) != 0) {
        // Not checked: an unprivileged start keeps its own identity.
    }
    if (setuid(config.getUid()) != 0) {
    }
    umask(077);
    unsetenv("HOME");
}

void logIdentity()
{
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
        t.tm_mday, t.tm_hour, t.tm_min);
    Log::instance().log(
        1, String::EMPTY + "*** " + CommandLine::ProgramName + " " + PYX_VERSION + ", " + stamp);
    Log::instance().log(1,
        String::EMPTY + "uid = " + int(getuid()) + ", euid = " + int(geteuid()) +
            ", gid = " + int(getgid()) + ", egid = " + int(getegid()));
}

} // namespace

int Startup::runServer(const CommandLine& options)
{
    // A page is built in texts of some 100 KiB that are freed at its end: with the
    // allocator's defaults (a text from 128 KiB mapped on its own, a thread's heap
    // trimmed beyond 128 KiB free) every page gave its memory back to the system and
    // faulted it in again for the next.
    mallopt(M_MMAP_THRESHOLD, MallocMapThreshold);
    mallopt(M_TRIM_THRESHOLD, MallocTrimThreshold);
    Config::load(options.getConfigFileName());
    ConfigReload::configureTools(Config::instance());
    Log& log = Log::instance();

    if (!options.getForeground()) {
        fflush(stdout);
        fflush(stderr);
        pid_t child = fork();
        if (child > 0)
            exit(0);
        // A failed fork leaves the server in the foreground.
    }
    SignalHandlers::setMainPid(getpid());
    writePidFile(getpid());
    chownLogFiles();

    std::unique_ptr<ServerSocket> listener;
    try {
        listener.reset(new ServerSocket(Config::instance().getActiveInt("portNo"), bindAttempts()));
    } catch (Exception* e) {
        fprintf(stderr, "%s: %s\n", CommandLine::ProgramName, e->getMessage().cText());
        fflush(stderr);
        delete e;
        return 1;
    }

    switchIdentity();
    log.open(options.getToStdout());
    logIdentity();
    listener->logSetup();
    ProcessObjects::initialise();
    if (!LingeringClose::instance().start())
        log.log(1, "cannot start the lingering-close thread: connections are closed at once");
    SignalHandlers::install();
    // Connections that arrive from here on are served; a service manager may now start
    // what depends on the server.
    ServiceNotify::ready();
    // A failed accept that is not a passing condition ends the process through the
    // abort path, like any other fault of the main thread.
    Lobby(*listener).run();
    // A stop was asked for: nobody new gets in while the discs are finished.
    listener.reset();
    OrderlyStop::finish();
    return 0;
}
