// The DVD session: which DVD types can be chosen, from the writers' speeds.
#include "service/DVDplusRW.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "queues/WriterEntry.h"
#include "queues/WriterStatus.h"
#include "service/SessionWriters.h"

#include <cstdio>
#include <cstring>

DVDplusRW::DVDplusRW(int fd, const char* pending, int pendingLength)
    : Server(fd, pending, pendingLength)
{
}

DVDplusRW::~DVDplusRW()
{
}

String* DVDplusRW::getSupportedMedia()
{
    static const int types[] = {WriterEntry::DVD_R, WriterEntry::DVD_RW, WriterEntry::DVD_PLUS_R,
                                WriterEntry::DVD_PLUS_RW};
    String* list = new String();
    int writers = SessionWriters::count();
    for (int w = 0; w < writers; w++) {
        for (int type : types) {
            if (SessionWriters::maxSpeed(w, type) != 0) {
                *list + WriterEntry::mediumTypeNames[type] + " ";
            }
        }
    }
    Log::instance().log(5, String::EMPTY + "getSupportedMedia(): <" + *list + ">");
    if (!list->isEmpty())
        list->buffer()->deleteRange(list->length() - 1, list->length());
    return list;
}

void DVDplusRW::selectMedium(const char* type)
{
    if (!Config::instance().getActiveBoolean("DVDSupport"))
        throw new Exception("%s support disabled!", type);
    String* media = getSupportedMedia();
    String padded(*media);
    delete media;
    padded + " ";
    String wanted(type);
    wanted + " ";
    // The trailing blank keeps "DVD-R" from matching inside "DVD-RW ".
    if (padded.indexOf(wanted.cText()) < 0)
        throw new Exception("No %s writer available!", type);
}

void DVDplusRW::sendNumbered(int code, const char* text, int logLevel)
{
    char line[MaxTextBytes + 64];
    int length = snprintf(line, sizeof line, "%03d ", code);
    if (options_.protocol > 4) {
        int tid = currentThreadId();
        for (int i = 0; i < WriterStatus::MaxWriters; i++) {
            const WriterStatus& slot = WriterStatus::slot(i);
            if (slot.state != WriterStatus::Free && slot.ownerPid == tid) {
                length += snprintf(line + length, sizeof line - length, "W%d ", i);
                break;
            }
        }
    }
    size_t textLength = std::strcspn(text, "\n");
    if (textLength > (size_t)MaxTextBytes)
        textLength = MaxTextBytes;
    std::memcpy(line + length, text, textLength);
    length += (int)textLength;
    line[length] = '\0';
    if (logLevel < 10)
        Log::instance().log(logLevel, line);
    if (currentThreadId() != thread_ || silent_)
        return;
    line[length++] = '\n';
    writeLine(line, length);
}
