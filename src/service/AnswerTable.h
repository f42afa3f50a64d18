// The answers a client may give while a job waits for it (a medium, a key): word,
// handler and what becomes of the line.
//
// filterCancel looks the first word of the line up here, without regard to case (after
// "W" and a writer number, the word after them). A word that is no answer ends the
// wait as a cancel does and leaves the line to the command loop. The table is an array ended by an entry whose word is null.
#pragma once

class Server;

// One answer as the job's wait reads it.
struct AnswerWords {
    // The answer word as the client sent it, and the word after it or null.
    const char* word;
    const char* argument;
    // The writer slot of the waiting job, -1 while it holds none.
    int slot;
};

typedef void (*AnswerHandler)(Server& server, const AnswerWords& answer);

// What becomes of the line once its handler ran.
enum class AnswerRule {
    // Used up: the command loop does not run it after the job, and the medium is
    // loaded again so that the job looks at it anew.
    Consumed,
    // Kept: the command loop runs the line after the job as an ordinary command.
    Kept,
};

struct AnswerEntry {
    const char* word;
    AnswerHandler handler;
    AnswerRule rule;
};

// The table of the answers (AnswerTable.cpp).
const AnswerEntry* answerTable();
// The entry of word (case ignored), null when word is no answer.
const AnswerEntry* findAnswer(const char* word);
