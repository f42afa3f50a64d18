// The session's look at its client while a job runs: cancel, answers (the table of
// AnswerTable.cpp), forwarding.
#include "service/Server.h"

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "queues/WriterStatus.h"
#include "service/AnswerTable.h"
#include "service/SessionWriters.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

int Server::waitForClient(int seconds)
{
    // A worker of parallel copies that waits for a writer or a medium must not read
    // the connection beside the session's thread.
    if (currentThreadId() != thread_) {
        Clock::current().sleep(seconds);
        return 0;
    }
    return input_->waitForLine(LineBytes + 1, seconds * 1000);
}

bool Server::isCommandCancelled()
{
    // A line read ahead earlier still waits for the loop: reading on would lose it.
    if (currentThreadId() != thread_ || linePending_)
        return false;
    if (input_->waitForLine(LineBytes + 1, 0) <= 0)
        return false;
    LineRead read = readClientLine(-1);
    if (read == LineRead::End)
        return false;
    if (read == LineRead::TooLong) {
        // The job stops; the command loop answers the line and ends the session.
        linePending_ = true;
        return true;
    }
    char word[8];
    size_t length = std::strcspn(lineStr_, "\n\r");
    if (length < 7) {
        std::memcpy(word, lineStr_, length);
        word[length] = '\0';
        Log::instance().log(5, String::EMPTY + "* isCommandCancelled: <" + word + ">");
    } else {
        std::memcpy(word, lineStr_, 6);
        word[6] = '\0';
    }
    if (strcasecmp(word, "cancel") == 0)
        return true;
    // The whole line, not the part compared, runs after the job.
    linePending_ = true;
    return false;
}

namespace {

// "W", the writer number, the command word and its argument.
const int MaxWords = 4;

// Splits a copy of line at blanks, tabs and newlines into at most MaxWords words.
int splitWords(char* copy, char** words)
{
    int n = 0;
    char* save = nullptr;
    for (char* w = strtok_r(copy, " \t\n\r", &save); w && n < MaxWords;
         w = strtok_r(nullptr, " \t\n\r", &save))
        words[n++] = w;
    return n;
}

} // namespace

bool Server::filterCancel(bool readFromClient, int mySlot)
{
    char line[LineBytes];
    bool fromEntry = mySlot >= 0 && SessionWriters::takePendingLine(mySlot, line, sizeof line);
    if (!fromEntry) {
        if (!readFromClient || currentThreadId() != thread_)
            return readFromClient;
        if (linePending_) {
            // A line read ahead during an earlier step still waits for the command
            // loop, so nothing more can be read here: the client speaking again (or
            // leaving) ends the wait, and its line runs after the pending one.
            return input_->lineReady(LineBytes + 1);
        }
        if (!input_->lineReady(LineBytes + 1))
            return false; // no whole line yet: the rest is taken at a later call
        LineRead read = readClientLine(-1);
        if (read == LineRead::End)
            return true; // the client has gone
        linePending_ = true;
        if (read == LineRead::TooLong)
            return true; // the command loop answers it and ends the session
        std::memcpy(line, lineStr_, sizeof line);
    }

    char* words[MaxWords];
    int n = splitWords(line, words);
    if (n == 0) {
        if (!fromEntry)
            linePending_ = false; // an empty line answers nothing and asks nothing
        return false;
    }
    int first = 0;
    if (std::strcmp(words[0], "W") == 0 && n > 1) {
        char* end = nullptr;
        long target = strtol(words[1], &end, 10);
        bool another = end != words[1] && *end == '\0' && target >= 0 &&
            target < WriterTable::MaxWriters && target != mySlot;
        if (another) {
            if (!fromEntry) {
                SessionWriters::placePendingLine((int)target, lineStr_);
                linePending_ = false;
            }
            return false;
        }
        first = 2;
    }
    if (first < n && strcasecmp(words[first], "cancel") == 0) {
        // The word is used up, as the command set would take it without a reply.
        if (!fromEntry)
            linePending_ = false;
        return true;
    }
    const AnswerEntry* entry = first < n ? findAnswer(words[first]) : nullptr;
    if (!entry) {
        // Any other line ends the wait as a cancel does: the job answers its command
        // and frees its writer and queue places, and the command loop then runs the
        // line (one from the client stays pending for it).
        return true;
    }
    AnswerWords answer = {words[first], first + 1 < n ? words[first + 1] : nullptr, mySlot};
    entry->handler(*this, answer);
    if (entry->rule == AnswerRule::Kept)
        return false;
    if (!fromEntry)
        linePending_ = false;
    reloadMedium(mySlot);
    return false;
}
