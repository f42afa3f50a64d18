// The commands of the session itself: greeting words, login and accounts, protocol
// level, and the saved projects.
#include "accounts/Accounts.h"
#include "accounts/Mailer.h"
#include "config/Config.h"
#include "config/RandomSource.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "service/CommandTable.h"
#include "service/LoginThrottle.h"
#include "service/Server.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

void commandOK(Server& server, CommandWords&)
{
    server.replyOK();
}

void commandQuit(Server& server, CommandWords&)
{
    Log::instance().log(3, "connection terminated by client");
    // The reply comes before finish(), so the client's answer is issued while the session is still
    // going.
    server.replyOK();
    server.finish();
}

// Consumed without any reply: no job is running that could take the word.
void commandConsumed(Server& server, CommandWords&)
{
    server.consumeCommand();
}

void commandSystem(Server& server, CommandWords& words)
{
    // Without a second argument info is null, and setSystem then keeps the info it had.
    server.setSystem(words.word[1], words.n > 1 ? words.word[2] : nullptr);
    server.replyOK();
}

void commandUser(Server& server, CommandWords& words)
{
    // The word "noID" stands for no first word: setUser gets null, keeps the stored one and leaves
    // it out of the ID.
    bool first = words.n >= 1 && std::strcmp(words.word[1], "noID") != 0;
    server.setUser(first ? words.word[1] : nullptr, words.n >= 2 ? words.word[2] : nullptr);
    server.replyOK();
}

void commandLogin(Server& server, CommandWords& words)
{
    // Below level 3 the old clients send no real password: nothing is checked or kept.
    if (server.options().protocol >= 3) {
        LoginThrottle& throttle = LoginThrottle::instance();
        // A peer the throttle refuses is turned away before its password is looked at. The attempt
        // still raises this session's own failure count, which sets the length of the pause, but
        // is not reported to the throttle again.
        if (!throttle.allowed(server.peerName())) {
            server.pauseAfterFailedLogin();
            throw new Exception("Too many failed logins, try again later.");
        }
        try {
            Accounts::instance().checkPassword(words.word[1], words.word[2]);
        } catch (Exception*) {
            // Whatever Exception checkPassword throws counts as a failed login. The bare throw
            // passes the same heap object on, so it must not be deleted here.
            throttle.failed(server.peerName());
            server.pauseAfterFailedLogin();
            throw;
        }
        // Reached only when checkPassword returned normally. logIn replaces the user ID and sets
        // the session's failure count back to 0.
        server.logIn(words.word[1], words.word[2]);
    }
    server.replyOK("LOGIN completed");
}

void commandChangePassword(Server& server, CommandWords& words)
{
    // Needed first, because without a login the user ID is just text built from the client's own
    // words and not an account name.
    server.requireLogin();
    // The word is handed on as the hash itself; unlike commandNewAccount, nothing here computes
    // one from a password.
    Accounts::instance().setPasswordHash(server.userID().cText(), words.word[1]);
    server.replyOK();
}

// Compared with the whole name and with case: "bin" is refused, "binary" is not.
const char* const reservedNames[] = {"CDinfos", "archive", "bin", "config", "connects", "lineStr",
    "log", "projects", "root", "sessions", "vlog"};
// Refused anywhere in the name, so "a.log.b" fails while "a.b" passes. setUser puts a "-" into
// each ID it builds, so a new account's name cannot equal the ID of a client that has not logged
// in.
const char* const invalidParts[] = {".log", ".vlog", "-", ":", "/", "\\", ".."};

// Eight letters A to Z from the random source (the kernel's generator, or what a test
// installed); throws when it cannot be read.
void generatePassword(char* out)
{
    const int letters = 8;
    // The largest multiple of 26 below 2^32: values from it on would favour the first
    // letters.
    const uint32_t limit = 0xFFFFFFFFu - 0xFFFFFFFFu % 26;
    int stored = 0;
    while (stored < letters) {
        uint32_t value = RandomSource::current().next();
        // limit is 4294967274, so the 22 values from there up to 4294967295 are drawn again. Below
        // it each letter has equally many values; 27, for example, gives 27 % 26 = 1 and so 'B'.
        if (value < limit)
            out[stored++] = (char)('A' + value % 26);
    }
    out[letters] = '\0';
}

void commandNewAccount(Server& server, CommandWords& words)
{
    const char* name = words.word[1];
    const char* address = words.word[2];
    if (!Config::instance().getActiveBoolean("managedAccounts"))
        throw new Exception("Ask the admin for an account!");
    for (const char* reserved : reservedNames)
        if (std::strcmp(name, reserved) == 0)
            throw new Exception("reserved user name");
    for (const char* part : invalidParts)
        if (std::strstr(name, part))
            throw new Exception("invalid user name");
    // A decoded argument may hold a line feed, which would add a line of its own to
    // the accounts file.
    if (Server::hasControlBytes(name))
        throw new Exception("invalid user name");
    if (Server::hasControlBytes(address))
        throw new Exception("Sending an eMail to %s failed.", address);
    // Eight letters and the terminator that generatePassword writes; the two sizes must change
    // together.
    char password[9];
    generatePassword(password);
    String* hash = Accounts::passwordHash(password);
    String hashText(hash);
    // The account is entered before the mail goes out and taken back if sending fails. Otherwise
    // the name would stay occupied by an account whose password nobody received.
    Accounts::instance().addAccount(name, hashText.cText(), address);
    String text("User: ");
    text + name + ", Password: " + password;
    std::memset(password, 0, sizeof password);
    if (!Mailer::send("Ferrule Account", address, text.cText())) {
        Accounts::instance().removeAccount(name);
        throw new Exception("Sending an eMail to %s failed.", address);
    }
    server.replyOK("added");
}

void commandSetProtocol(Server& server, CommandWords& words)
{
    server.setProtocol(words.decimal(1));
    server.replyOK();
}

void commandShowCdrecord(Server& server, CommandWords&)
{
    server.setShowCdrecord();
    server.replyOK();
}

void commandShowMkisofs(Server& server, CommandWords&)
{
    server.setShowMkisofs();
    server.replyOK();
}

// projectsDir + "/" + userID (+ "/" + name). Client words must not lead out of the
// projects folder.
String projectPath(Server& server, const char* name)
{
    // The ID is checked as well as the name, since for a client without a login it consists of
    // words the client sent.
    Server::checkFileName(server.userID().cText());
    if (name)
        Server::checkFileName(name);
    String path(Config::instance().getActiveValue("projectsDir"));
    // With projectsDir "/p", user "ann" and name "x" the path becomes "/p/ann/x"; a null name
    // gives the user's folder "/p/ann".
    path + "/" + server.userID();
    if (name)
        path + "/" + name;
    return path;
}

void commandSaveProject(Server& server, CommandWords& words)
{
    server.requireLogin();
    String path = projectPath(server, words.word[1]);
    // fopen creates the file but no folders, so this has to come before it, above all for an
    // account's first project.
    makeDirectories(path.cText());
    // Mode "w" empties an existing project of the same name.
    FILE* file = fopen(path.cText(), "w");
    if (!file)
        throw new Exception(String::EMPTY + "Cannot open " + path);
    // From here the session owns the file. A recording still open is closed first, and
    // recordProjectLine adds the lines that follow.
    server.startProjectFile(file);
    Log::instance().log(3, String::EMPTY + "project " + words.word[1] + " started");
    server.replyOK();
}

void commandLoadProject(Server& server, CommandWords& words)
{
    server.requireLogin();
    String path = projectPath(server, words.word[1]);
    FILE* file = fopen(path.cText(), "r");
    if (!file)
        throw new Exception(String::EMPTY + "Cannot open " + path);
    char line[Server::LineBytes];
    // The line goes out through "%s" so that a percent sign in a project is not taken as a format.
    // A line longer than the buffer is sent as several HINT replies.
    while (fgets(line, sizeof line, file))
        server.sendLine("HINT", "%s", line);
    fclose(file);
    server.replyOK();
}

void commandListProjects(Server& server, CommandWords&)
{
    String path = projectPath(server, nullptr);
    DIR* dir = opendir(path.cText());
    // The account's folder comes with its first saved project: without it there is none.
    if (!dir && errno == ENOENT) {
        server.replyOK();
        return;
    }
    if (!dir)
        throw new Exception(String::EMPTY + "Cannot open the directory " + path);
    while (struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Set to 0 so that a count getProjectCounts does not fill in is still a defined number in
        // the reply.
        int files = 0, tracks = 0, sizeKB = 0;
        server.getProjectCounts(server.userID().cText(), entry->d_name, &files, &tracks, &sizeKB);
        String file(path);
        file + "/" + entry->d_name;
        struct stat st;
        // An entry that cannot be examined, perhaps because it has just been removed, is still
        // listed, with time 0.
        long modified = stat(file.cText(), &st) == 0 ? (long)st.st_mtime : 0;
        // The encoded name is a heap String owned here, hence the delete once the line is sent.
        String* encoded = Server::encodeName(entry->d_name, server.options().protocol);
        server.sendLine(
            "HINT", "%s %d %d %d %ld", encoded->cText(), files, tracks, sizeKB, modified);
        delete encoded;
    }
    closedir(dir);
    server.replyOK();
}

// The numbers are the fewest and most arguments. Handlers such as commandLogin read word[1] and
// word[2] without looking at words.n, so lowering a minimum here needs a check in the handler. The
// optional words of "system" and "user" are tested there. The row of nulls marks the end and must
// stay last.
const CommandEntry table[] = {
    {"client", commandOK, false, 0, AnyArgs, nullptr},
    {"vm", commandOK, false, 0, AnyArgs, nullptr},
    {"noop", commandOK, true, 0, AnyArgs, nullptr},
    {"quit", commandQuit, true, 0, AnyArgs, nullptr},
    {"system", commandSystem, false, 1, 2, nullptr},
    {"user", commandUser, false, 0, 2, nullptr},
    {"login", commandLogin, false, 2, 2, nullptr},
    {"changePassword", commandChangePassword, true, 1, 1, nullptr},
    {"newAccount", commandNewAccount, false, 2, 2, nullptr},
    {"setProtocol", commandSetProtocol, false, 1, 1, "invalid"},
    {"setShowCdrecord", commandShowCdrecord, true, 0, AnyArgs, nullptr},
    {"setShowMkisofs", commandShowMkisofs, true, 0, AnyArgs, nullptr},
    {"saveProject", commandSaveProject, true, 1, 1, nullptr},
    {"loadProject", commandLoadProject, true, 1, 1, nullptr},
    {"listProjects", commandListProjects, true, 0, 0, nullptr},
    {"cancel", commandConsumed, true, 0, AnyArgs, nullptr},
    {"setAcceptEmptyCD", commandConsumed, true, 0, AnyArgs, nullptr},
    {"setAcceptKey2", commandConsumed, true, 0, AnyArgs, nullptr},
    {"setAcceptMedium", commandConsumed, true, 0, AnyArgs, nullptr},
    {"setAcceptWithoutUserID", commandConsumed, true, 0, AnyArgs, nullptr},
    {nullptr, nullptr, false, 0, 0, nullptr},
};

} // namespace

const CommandEntry* sessionCommandTable()
{
    return table;
}
