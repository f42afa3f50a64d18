// The password sources.
#include "Password.h"

#include "protocol/ClientError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string firstLine(const std::string& text)
{
    // Without a newline, find() gives npos and the whole text is taken. A file with CRLF line ends
    // loses the carriage return as well: "abc\r\n" becomes "abc".
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

namespace Password {

std::string readFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ClientError(
            ExitUsage, "cannot read the password file " + path + ": " + std::strerror(errno));
    struct stat st;
    // The mode is read from the open descriptor, so it belongs to the very file that is read
    // below. Any permission for group or others refuses it: 0640 leaves 040 under the mask, 0600
    // leaves 0.
    if (fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) {
        ::close(fd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
        throw ClientError(ExitUsage,
            "the password file " + path + " may be read by others (mode " + mode +
                "); make it private with: chmod 600 " + path);
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    // The size limit stops the reading of an endless source; just the first line is used anyway.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return firstLine(text);
}

bool ask(const std::string& prompt, std::string& answer)
{
    // The terminal is opened directly, so the prompt does not end up in redirected standard
    // output.
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    termios saved;
    bool restore = tcgetattr(fd, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards what was typed before the prompt, so it cannot become part of
        // the password.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    ssize_t ignored = ::write(fd, prompt.data(), prompt.size());
    std::string line;
    char c;
    ssize_t n;
    while ((n = ::read(fd, &c, 1)) == 1 && c != '\n')
        line += c;
    // Ctrl-C ends the read: no half-typed password is taken.
    bool interrupted = n < 0 && errno == EINTR;
    // The echo comes back before the throw below, or the shell would be left without it. errno was
    // tested earlier because these calls may change it.
    if (restore)
        tcsetattr(fd, TCSAFLUSH, &saved);
    ignored = ::write(fd, "\n", 1);
    (void)ignored;
    ::close(fd);
    if (interrupted)
        throw ClientError(ExitCancelled, "cancelled");
    answer = firstLine(line);
    return true;
}

std::string forLogin(const std::string& user, const std::string& passwordFile)
{
    // The first source present wins: the file, then the environment, then the prompt.
    if (!passwordFile.empty())
        return readFile(passwordFile);
    const char* env = std::getenv("PYXSERVER_PASSWORD");
    if (env)
        return env;
    std::string answer;
    // Both tests are needed: a script may have a terminal at /dev/tty while its standard input is
    // redirected, and must not be stopped by a prompt.
    if (isatty(STDIN_FILENO) && ask("Password for " + user + ": ", answer))
        return answer;
    throw ClientError(ExitNoConnection,
        "a password is needed for " + user + ": set PYXSERVER_PASSWORD or give --password-file");
}

std::string newPassword()
{
    std::string first, second;
    if (isatty(STDIN_FILENO) && ask("New password: ", first)) {
        // A second prompt that cannot be shown counts as a mismatch, so an unconfirmed password is
        // not taken.
        if (!ask("New password again: ", second) || first != second)
            throw ClientError(ExitUsage, "the two passwords differ");
    } else {
        // At end of input, first stays empty and the check below refuses it.
        std::getline(std::cin, first);
        first = firstLine(first);
    }
    if (first.empty())
        throw ClientError(ExitUsage, "the new password is empty");
    return first;
}

} // namespace Password
