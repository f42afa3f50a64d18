// Pyxpasswd and Pyxuseradd: prompt, read the password, hash it and change the accounts file.
#include "server/PasswordTool.h"

#include "accounts/Accounts.h"
#include "foundation/Exception.h"
#include "foundation/Path.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace {

// Sets the password of one account from a prompt. run() checks for the user id, has readPassword()
// fetch the line, and only then opens the accounts file named by accountsFilePath() and stores the
// hash, so a missing id or password leaves the accounts untouched. Failures of the accounts calls
// arrive as thrown Exception pointers, which run() prints, deletes and turns into status 1.
const char DefaultConfigDir[] = "/etc/Pyxserver";

} // namespace

bool PasswordTool::readPassword(FILE* in, FILE* out, char* password)
{
    // Room for 18 characters and the newline.
    char line[PasswordTool::MaxPasswordLength + 2];
    int fd = fileno(in);
    struct termios saved;
    // saved is filled only when all three tests hold, so terminal also tells whether there are
    // settings to restore.
    bool terminal = fd >= 0 && isatty(fd) && tcgetattr(fd, &saved) == 0;
    if (terminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also discards input typed before the echo went off.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    bool got = fgets(line, sizeof line, in) != nullptr;
    // The settings come back before the result is looked at, so the echo returns at end of input
    // too; the line feed stands in for the Enter key that was not echoed.
    if (terminal) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        fputc('\n', out);
    }
    if (!got)
        return false;
    size_t n = strlen(line);
    // The last character is the newline, or the 19th of a longer line, which is cut;
    // a last line without newline keeps all its characters.
    if (n > 0 && (line[n - 1] == '\n' || n == sizeof line - 1))
        line[--n] = '\0';
    // n + 1 takes the terminating zero along: at most 18 characters and the zero, 19 bytes.
    memcpy(password, line, n + 1);
    return true;
}

String PasswordTool::accountsFilePath()
{
    const char* configFile = getenv("PyxserverConfig");
    String dir(DefaultConfigDir);
    // An unset and an empty variable both leave the default directory; "/opt/p/server.conf" gives
    // "/opt/p/accounts".
    if (configFile && *configFile) {
        Path file(configFile);
        dir = file.getParent();
    }
    Path path(dir);
    std::unique_ptr<Path> joined(path.join("accounts"));
    return String(*joined);
}

int PasswordTool::run(CommandLine::Mode mode, int argc, char** argv, FILE* in, FILE* out)
{
    if (argc < 2) {
        fprintf(out, "Usage: %s <userid>\n", argv[0]);
        fflush(out);
        return 1;
    }
    const char* id = argv[1];
    fprintf(out,
        mode == CommandLine::PasswdMode ? "Enter new password for %s: " : "Enter password for %s: ",
        id);
    fflush(out);
    char password[MaxPasswordLength + 2];
    if (!readPassword(in, out, password)) {
        fprintf(out, "No password given.\n");
        fflush(out);
        return 1;
    }
    int status = 0;
    // Declared outside the try block so that the delete below is reached on both paths; it is
    // still null when the failure came before the hashing.
    String* hash = nullptr;
    try {
        String path = accountsFilePath();
        // Comes before the instance() calls below, which work on the accounts set up here.
        Accounts::create(path.cText());
        hash = Accounts::passwordHash(password);
        if (mode == CommandLine::PasswdMode)
            Accounts::instance().setPasswordHash(id, hash->cText());
        else
            Accounts::instance().addAccount(id, hash->cText(), "");
    } catch (Exception* e) {
        fprintf(out, "%s\n", e->getMessage().cText());
        delete e;
        status = 1;
    }
    delete hash;
    memset(password, 0, sizeof password);
    fflush(out);
    return status;
}
