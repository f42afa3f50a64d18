// Pyxpasswd and Pyxuseradd: prompt, read the password, hash it and change the accounts file.
#include "server/PasswordTool.h"

#include "accounts/Accounts.h"
#include "config/Config.h"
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

// One line from in into line (at most size - 1 characters, the line end included),
// without echo when in is a terminal; the line end the terminal did not show is then
// written to out. False at end of input before anything was read.
bool readQuietLine(FILE* in, FILE* out, char* line, int size)
{
    int fd = fileno(in);
    struct termios saved;
    bool terminal = fd >= 0 && isatty(fd) && tcgetattr(fd, &saved) == 0;
    if (terminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    bool got = fgets(line, size, in) != nullptr;
    if (terminal) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        fputc('\n', out);
    }
    return got;
}

// Echo off on a terminal for as long as it lives, turned off before any prompt is
// shown, so that nothing typed after the prompt is shown.
class QuietTerminal {
public:
    explicit QuietTerminal(int fd) : fd_(fd)
    {
        active_ = fd >= 0 && isatty(fd) && tcgetattr(fd, &saved_) == 0;
        if (active_) {
            struct termios quiet = saved_;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            tcsetattr(fd, TCSAFLUSH, &quiet);
        }
    }
    ~QuietTerminal()
    {
        if (active_)
            tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;
    bool active() const { return active_; }

private:
    int fd_;
    bool active_ = false;
    struct termios saved_;
};

// Asks with prompt (on a terminal only) and reads one line into line, without its line
// end; false at end of input. tooLong: the line did not fit.
bool askLine(
    FILE* in, FILE* out, bool terminal, const char* prompt, char* line, int size, bool& tooLong)
{
    if (terminal) {
        fputs(prompt, out);
        fflush(out);
    }
    line[0] = '\0';
    bool got = fgets(line, size, in) != nullptr;
    if (terminal) {
        fputc('\n', out);
        fflush(out);
    }
    size_t n = strlen(line);
    tooLong = false;
    if (n > 0 && line[n - 1] == '\n')
        line[--n] = '\0';
    else if (n == size_t(size - 1))
        tooLong = true;
    return got;
}

} // namespace

const char* const PasswordTool::AdminOption = "--admin";

bool PasswordTool::readPassword(FILE* in, FILE* out, char* password)
{
    // Room for 18 characters and the newline.
    char line[PasswordTool::MaxPasswordLength + 2];
    if (!readQuietLine(in, out, line, sizeof line))
        return false;
    size_t n = strlen(line);
    // The last character is the newline, or the 19th of a longer line, which is cut;
    // a last line without newline keeps all its characters.
    if (n > 0 && (line[n - 1] == '\n' || n == sizeof line - 1))
        line[--n] = '\0';
    memcpy(password, line, n + 1);
    explicit_bzero(line, sizeof line);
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

int PasswordTool::runAdmin(FILE* in, FILE* out)
{
    // Room for one character more than the longest password, its line end and the end
    // of the text: a line of MaxAdminPasswordLength + 1 characters is too long.
    char first[MaxAdminPasswordLength + 3];
    char second[MaxAdminPasswordLength + 3];
    const char* refusal = nullptr;
    {
        QuietTerminal quiet(fileno(in));
        bool tooLong = false;
        if (!askLine(in, out, quiet.active(), "New administrator password: ", first, sizeof first,
                tooLong) ||
            first[0] == '\0')
            refusal = "No password given.";
        else if (tooLong || strlen(first) > size_t(MaxAdminPasswordLength))
            refusal = "The password is too long.";
        else if (quiet.active() &&
            (!askLine(in, out, true, "Retype the administrator password: ", second, sizeof second,
                 tooLong) ||
                strcmp(first, second) != 0))
            refusal = "The passwords do not match.";
    }
    int status = 1;
    if (refusal) {
        fprintf(out, "%s\n", refusal);
    } else {
        try {
            Config& config = Config::instance();
            config.setAdminPassword(first);
            fprintf(out, "Administrator password stored in %s\n", config.getPasswordFile().cText());
            status = 0;
        } catch (Exception* e) {
            fprintf(out, "%s\n", e->getMessage().cText());
            delete e;
        }
    }
    explicit_bzero(first, sizeof first);
    explicit_bzero(second, sizeof second);
    fflush(out);
    return status;
}

int PasswordTool::run(CommandLine::Mode mode, int argc, char** argv, FILE* in, FILE* out)
{
    if (mode == CommandLine::PasswdMode && argc == 2 && strcmp(argv[1], AdminOption) == 0)
        return runAdmin(in, out);
    // "--help" asks for the usage; an id never starts with "-", so no other option is
    // taken for one (and asked a password for).
    bool help = argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
    if (argc < 2 || argv[1][0] == '-') {
        fprintf(out, "Usage: %s <userid>\n", argv[0]);
        fflush(out);
        return help ? 0 : 1;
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
    String* hash = nullptr;
    try {
        String path = accountsFilePath();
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
