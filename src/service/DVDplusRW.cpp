// The DVD session: which DVD types can be chosen, from the writers' speeds.
#include "service/DVDplusRW.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "queues/WriterEntry.h"
#include "service/SessionWriters.h"

// Builds a blank-separated text of type names from each writer's speeds, and answers a medium
// request by searching that text. selectMedium() has the list built anew on every call, and it
// only accepts or throws: it stores no choice here.
DVDplusRW::DVDplusRW(
    int fd, const char* pending, int pendingLength, const char* peerName, Socket* socket)
    : Server(fd, pending, pendingLength, peerName, socket)
{
}

DVDplusRW::~DVDplusRW() { }

String* DVDplusRW::getSupportedMedia()
{
    static const int types[] = {
        WriterEntry::DVD_R, WriterEntry::DVD_RW, WriterEntry::DVD_PLUS_R, WriterEntry::DVD_PLUS_RW};
    String* list = new String();
    int writers = SessionWriters::count();
    for (int w = 0; w < writers; w++) {
        for (int type : types) {
            if (SessionWriters::maxSpeed(w, type) != 0) {
                *list + WriterEntry::mediumTypeNames[type] + " ";
            }
        }
    }
    if (Log::instance().accepts(5))
        Log::instance().log(5, String::EMPTY + "getSupportedMedia(): <" + *list + ">");
    // Drops the blank after the last name; an empty list has none, and its range would start at
    // -1.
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
    // Gives the last name its blank back: "DVD-R DVD+R" becomes "DVD-R DVD+R ", where "DVD+R " is
    // found at 6.
    padded + " ";
    String wanted(type);
    wanted + " ";
    // The trailing blank keeps "DVD-R" from matching inside "DVD-RW ".
    if (padded.indexOf(wanted.cText()) < 0)
        throw new Exception("No %s writer available!", type);
}
