// The command tables of the protocol: name, handler, login rule and argument counts.
//
// The dispatcher (CommandSet) searches the tables in order, without regard to case.
// A table is an array ended by an entry whose name is null. Each file of commands
// owns one table and gives it out through its accessor below.
#pragma once

class Server;
struct CommandEntry;

// One parsed command line: the command word and up to four decoded arguments.
struct CommandWords {
    // word[0] is the command; word[1] .. word[n] the arguments (decoded).
    char* word[5];
    // The number of arguments.
    int n;
    // The table entry being executed.
    const CommandEntry* entry;
    // The command line as logged (passwords hashed).
    const char* line;

    // The argument i (1 .. n) as a decimal int; throws new Exception with the entry's
    // argument message when it is not a number or does not fit.
    int decimal(int i) const;
    // The same in octal (modes).
    int octal(int i) const;
    // A byte count or size announced by the client: decimal, 64 bits, not negative
    // (a negative count cannot be honoured and fails like a word that is no number).
    long long size(int i) const;
    // Throws new Exception with the entry's argument message (a message holding "%s"
    // gets the command line there), "error in command" when the entry has none.
    [[noreturn]] void fail() const;
};

typedef void (*CommandHandler)(Server& server, CommandWords& words);

struct CommandEntry {
    const char* name;
    CommandHandler handler;
    // True: refused with "Anonymous use is not permitted." while nobody is logged in
    // and anonymousUse is off.
    bool needsLogin;
    // Allowed numbers of arguments; a line outside fails with argError.
    int minArgs;
    int maxArgs;
    // The message for a wrong count or a number that does not parse; null gives
    // "error in command".
    const char* argError;
};

// Any number of arguments.
const int AnyArgs = 4;

// The session, option and account commands (SessionCommands.cpp).
const CommandEntry* sessionCommandTable();
// The burn option commands (OptionCommands.cpp).
const CommandEntry* optionCommandTable();
// The project and file commands (ProjectCommands.cpp).
const CommandEntry* projectCommandTable();
// The commands that start writing jobs (JobCommands.cpp).
const CommandEntry* jobCommandTable();
// listJobs, followJob, cancelJob (JobListCommands.cpp).
const CommandEntry* jobListCommandTable();
