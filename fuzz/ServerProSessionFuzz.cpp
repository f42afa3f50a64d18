// Fuzz target: a whole protocol session over a socketpair, fed the input as what the
// client sends (greeting, admission, the command loop and every command handler).
#include "FuzzCheck.h"
#include "accounts/Accounts.h"
#include "config/Config.h"
#include "foundation/Log.h"
#include "queues/WriterTable.h"
#include "service/ServerPro.h"

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string sandbox;

void removeSandbox()
{
    // A sandbox left behind is only litter in /tmp.
    if (!sandbox.empty() && std::system(("rm -rf '" + sandbox + "'").c_str()) != 0) {
    }
}

// A configuration in a temporary folder, so sessions write (lineStr dumps, projects)
// only there.
void setUp()
{
    char pattern[] = "/tmp/pyx-session-fuzz-XXXXXX";
    sandbox = mkdtemp(pattern);
    atexit(removeSandbox);
    for (const char* sub : {"/log", "/projects"})
        mkdir((sandbox + sub).c_str(), 0700);
    FILE* config = fopen((sandbox + "/config").c_str(), "w");
    fputs("maxOpenConnections 10\nmanagedAccounts off\n", config);
    fclose(config);
    // The account "fuzz" with the password "x" lets a session log in.
    String* hash = Accounts::passwordHash("x");
    FILE* accounts = fopen((sandbox + "/accounts").c_str(), "w");
    fprintf(accounts, "fuzz:%s:\n", hash->cText());
    fclose(accounts);
    delete hash;
    setenv("PyxserverConfig", (sandbox + "/config").c_str(), 1);
    setenv("LOGDIR", (sandbox + "/log").c_str(), 1);
    setenv("PROJECTSDIR", (sandbox + "/projects").c_str(), 1);
    setenv("PYX_MAIL", "/bin/false", 1);
    Config::load(String((sandbox + "/config").c_str()));
    Log::instance().configure(0, "", false, (sandbox + "/log").c_str());
    Accounts::create();
    WriterEntry entries[1];
    entries[0].maxSpeed[WriterEntry::CD_R] = 16;
    entries[0].maxSpeed[WriterEntry::DVD_PLUS_RW] = 4;
    WriterTable::instance().publish(entries, 1, true, 16);
}

// Words that random bytes rarely spell: bytes from 0xE0 on stand for one of them, so
// generated inputs reach the handlers and not only the control-character rule.
const char* const words[] = {
    "noop\n",
    "quit\n",
    "setProtocol ",
    "login ",
    "changePassword ",
    "newAccount ",
    "system ",
    "user ",
    "setMedium ",
    "DVD+RW",
    "CD-R",
    "setCopies ",
    "setSpeed ",
    "setVolumeID ",
    "setAcceptKey ",
    "setBootImage ",
    "saveProject ",
    "loadProject ",
    "listProjects\n",
    "add ",
    "cancel\n",
    "setAcceptMedium\n",
    "resetOptions\n",
    "newSession ",
    "putFile ",
    "fuzz x\n",
    "setProtocol 3\nlogin fuzz x\n",
    "setProtocol 4\n",
    "putFileStart ",
    "putFileContinue ",
    "putFileEnd ",
    "%u00e4",
    "%41",
    "\\_",
    "../",
};

// The input as the client's bytes. With the first byte below 0x80 control bytes other
// than the line end become blanks (the line goes on to the dispatcher), and bytes from
// 0xE0 on become words of the protocol; otherwise the input is sent as it is.
std::string clientBytes(const uint8_t* data, size_t size)
{
    if (size == 0 || data[0] >= 0x80)
        return std::string(reinterpret_cast<const char*>(data), size);
    std::string out;
    for (size_t i = 1; i < size; i++) {
        uint8_t b = data[i];
        if (b >= 0xE0)
            out += words[(b - 0xE0) % (sizeof words / sizeof words[0])];
        else if (b < 0x20 && b != '\n')
            out += ' ';
        else
            out += char(b);
    }
    return out;
}

bool startsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t rawSize)
{
    std::string input = clientBytes(raw, rawSize);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(input.data());
    size_t size = input.size();
    static bool ready = false;
    static unsigned runs = 0;
    if (!ready) {
        setUp();
        ready = true;
    }
    // The session's command dumps pile up; a failed removal only leaves them there.
    if (++runs % 2000 == 0 && std::system(("rm -rf '" + sandbox + "/log/lineStr'").c_str()) != 0) {
    }

    int fds[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    std::string replies;
    // Part of the input may arrive as bytes the connection read ahead.
    size_t ahead = rawSize > 0 ? raw[0] % 8 : 0;
    if (ahead > size)
        ahead = size;
    // The client: sends everything, hangs up its sending side and reads to the end.
    std::thread client([&] {
        size_t done = ahead;
        while (done < size) {
            ssize_t n = send(fds[0], data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += n;
        }
        shutdown(fds[0], SHUT_WR);
        char chunk[4096];
        ssize_t n;
        while ((n = recv(fds[0], chunk, sizeof chunk, 0)) > 0)
            replies.append(chunk, n);
    });
    {
        ServerPro session(fds[1], reinterpret_cast<const char*>(data), (int)ahead);
        session.run();
        shutdown(fds[1], SHUT_RDWR);
    }
    client.join();
    close(fds[0]);
    close(fds[1]);

    // Every line the server sent is complete and of a known kind; the final replies
    // are at most one per command line read, plus the greeting.
    size_t lines = 0, finals = 0, start = 0;
    size_t commandLines = 1;
    for (size_t i = 0; i < size; i++)
        if (data[i] == '\n' || data[i] == '\r')
            commandLines++;
    commandLines += size / 1023 + 1;
    while (start < replies.size()) {
        size_t nl = replies.find('\n', start);
        FUZZ_CHECK(nl != std::string::npos);
        std::string line = replies.substr(start, nl - start);
        FUZZ_CHECK(line.size() <= 8191 + 16);
        bool final = startsWith(line, "OK ") || startsWith(line, "ERR ");
        FUZZ_CHECK(final || startsWith(line, "INFO ") || startsWith(line, "HINT ") ||
            startsWith(line, "CDRECORD ") || startsWith(line, "MKISOFS "));
        finals += final;
        lines++;
        start = nl + 1;
    }
    FUZZ_CHECK(finals >= 1);
    FUZZ_CHECK(finals <= commandLines);
    return 0;
}
