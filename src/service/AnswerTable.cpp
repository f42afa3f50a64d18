// The answers a client gives while a job waits: offline, an empty disc, a key, the
// medium in the writer, a disc without user ID.
#include "service/AnswerTable.h"

#include "foundation/Log.h"
#include "jobs/JobRegistry.h"
#include "service/Server.h"
#include "service/SessionWriters.h"

#include <cstring>
#include <strings.h>

namespace {

void logAnswer(const AnswerWords& answer)
{
    Log::instance().log(3, String::EMPTY + "Server::filterCancel: " + answer.word);
}

// The rest of the job goes on without the client; the line stays so that the option
// is also set the ordinary way once the job is over.
void answerBurnOffline(Server& server, const AnswerWords& answer)
{
    logAnswer(answer);
    server.goOffline();
    server.options().burnOffline = true;
    // From now on a restart runs the job again rather than ending it.
    if (JobEntry* job = server.job())
        JobRegistry::instance().setOffline(*job);
}

void answerAcceptEmptyCD(Server& server, const AnswerWords& answer)
{
    logAnswer(answer);
    server.options().rejectEmptyCD = false;
}

// The key of the disc in the writer; "default" when the client names none.
void answerAcceptKey(Server& server, const AnswerWords& answer)
{
    char key[BurnOptions::MaxKeyLength + 1];
    std::strncpy(key, answer.argument ? answer.argument : "default", BurnOptions::MaxKeyLength);
    key[BurnOptions::MaxKeyLength] = '\0';
    server.options().acceptKey = key;
    Log::instance().log(
        3, String::EMPTY + "Server::filterCancel: setAcceptKey2" + " <" + key + ">");
}

// Whatever medium the writer holds now is the one the job is to write; a job still in
// the queues holds no writer and no medium to take.
void answerAcceptMedium(Server& server, const AnswerWords& answer)
{
    logAnswer(answer);
    if (answer.slot < 0)
        return;
    String* type = SessionWriters::mediumTypeOf(answer.slot);
    server.options().medium = *type;
    delete type;
}

void answerAcceptWithoutUserID(Server& server, const AnswerWords& answer)
{
    logAnswer(answer);
    server.options().rejectWithoutUserID = false;
}

const AnswerEntry table[] = {
    {"setBurnOffline", answerBurnOffline, AnswerRule::Kept},
    {"setAcceptEmptyCD", answerAcceptEmptyCD, AnswerRule::Consumed},
    {"setAcceptKey", answerAcceptKey, AnswerRule::Consumed},
    {"setAcceptKey2", answerAcceptKey, AnswerRule::Consumed},
    {"setAcceptMedium", answerAcceptMedium, AnswerRule::Consumed},
    {"setAcceptWithoutUserID", answerAcceptWithoutUserID, AnswerRule::Consumed},
    {nullptr, nullptr, AnswerRule::Kept},
};

} // namespace

const AnswerEntry* answerTable()
{
    return table;
}

const AnswerEntry* findAnswer(const char* word)
{
    for (const AnswerEntry* e = table; e->word; e++)
        if (strcasecmp(e->word, word) == 0)
            return e;
    return nullptr;
}
