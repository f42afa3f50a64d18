// The dispatcher: splitting, decoding, password hiding, the login rule, project
// recording and the table lookup.
#include "service/CommandSet.h"

#include "accounts/Accounts.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "service/CommandTable.h"
#include "service/Server.h"

#include <cstring>
#include <strings.h>

namespace {

// The commands a project file records instead of executing them.
const char* const recordedCommands[] = {"add", "boot", "medium", "mkdir", "mv", "rm", "type"};

// The commands whose line announces bytes that follow it.
const char* const uploadCommands[] = {"putFile", "putFileContinue", "putTrack"};

bool isRecorded(const char* command)
{
    for (const char* name : recordedCommands)
        if (strcasecmp(command, name) == 0)
            return true;
    return false;
}

const CommandEntry* findCommand(const char* command)
{
    typedef const CommandEntry* (*TableAccessor)();
    static const TableAccessor tables[] = {sessionCommandTable, optionCommandTable,
        projectCommandTable, jobCommandTable, jobListCommandTable};
    for (TableAccessor table : tables)
        for (const CommandEntry* e = table(); e->name; e++)
            if (strcasecmp(e->name, command) == 0)
                return e;
    return nullptr;
}

} // namespace

void CommandSet::execute(Server& server)
{
    char copy[Server::LineBytes];
    // memcpy rather than strncpy: in the ThreadSanitizer build GCC warns
    // (-Wstringop-truncation) about the cut, which is meant.
    size_t taken = strnlen(server.commandLine(), sizeof copy - 1);
    std::memcpy(copy, server.commandLine(), taken);
    copy[taken] = '\0';
    CommandWords words;
    std::memset(&words, 0, sizeof words);
    int count = 0;
    char* save = nullptr;
    for (char* w = strtok_r(copy, " ", &save); w && count < MaxWords;
         w = strtok_r(nullptr, " ", &save))
        words.word[count++] = w;
    // A control byte decoded from an escape is refused as one sent raw: names, ids
    // and log lines get none. The session goes on, unless bytes were announced.
    for (int i = 1; i < count; i++) {
        server.decodeArgument(words.word[i]);
        if (Server::hasControlBytes(words.word[i])) {
            bool upload = false;
            for (const char* name : uploadCommands)
                upload = upload || strcasecmp(words.word[0], name) == 0;
            server.refuseControlCharacters(upload);
            return;
        }
    }
    words.n = count > 0 ? count - 1 : 0;
    const char* command = count > 0 ? words.word[0] : "";

    // The clear password never reaches the log or the handlers.
    int passwordWord = 0;
    if (strcasecmp(command, "changePassword") == 0)
        passwordWord = 1;
    else if (strcasecmp(command, "login") == 0)
        passwordWord = 2;
    char hash[64];
    // Nor does a job's key reach the log: the logged line shows "…" in its place.
    int keyWord = -1;
    if (strcasecmp(command, "followJob") == 0 || strcasecmp(command, "cancelJob") == 0)
        keyWord = 2;
    if ((passwordWord > 0 && passwordWord < count) || (keyWord > 0 && keyWord < count)) {
        if (passwordWord > 0 && passwordWord < count) {
            String* h = Accounts::passwordHash(words.word[passwordWord]);
            std::strncpy(hash, h->cText(), sizeof hash - 1);
            hash[sizeof hash - 1] = '\0';
            delete h;
            words.word[passwordWord] = hash;
        }
        char rebuilt[Server::LineBytes];
        size_t at = 0;
        for (int i = 0; i < count; i++) {
            const char* word = i == keyWord ? "\u2026" : words.word[i];
            size_t length = std::strlen(word);
            if (at + length + 2 > sizeof rebuilt)
                break;
            if (i > 0)
                rebuilt[at++] = ' ';
            std::memcpy(rebuilt + at, word, length);
            at += length;
        }
        rebuilt[at] = '\0';
        server.replaceCommandLine(rebuilt);
    }
    words.line = server.commandLine();

    bool upload = strcasecmp(command, "mkdir") == 0 || strncasecmp(command, "putFile", 7) == 0;
    if (Log::instance().accepts(upload ? 4 : 3))
        Log::instance().log(
            upload ? 4 : 3, String::EMPTY + "command: <" + server.commandLine() + ">");

    const CommandEntry* entry = findCommand(command);
    if (!server.isLoggedIn() && (!entry || entry->needsLogin) &&
        !Config::instance().getSessionSettings().anonymousUse)
        throw new Exception("Anonymous use is not permitted.");

    if (server.isRecordingProject()) {
        if (count > 0 && isRecorded(command)) {
            server.recordProjectLine(server.commandLine());
            server.replyOK();
            return;
        }
        if (strcasecmp(command, "list") != 0)
            server.closeProjectFile();
    }

    if (count == 0)
        throw new Exception("empty command");
    if (!entry) {
        server.saveLineStr();
        throw new Exception("unknown command");
    }
    words.entry = entry;
    if (words.n < entry->minArgs || words.n > entry->maxArgs)
        words.fail();
    entry->handler(server, words);
}
