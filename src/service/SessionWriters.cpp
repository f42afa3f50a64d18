// The session's view of the writer table, the status slots and the check results.
#include "service/SessionWriters.h"

#include "config/CheckResults.h"
#include "config/Config.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"

#include <cstring>

// Forwards each question to the shared instance or status slot that holds the answer and keeps no
// state of its own, so callers need not know where a value lives. Only the pending line needs more
// work: it is copied into the caller's buffer and its heap String is freed.
int SessionWriters::count()
{
    return WriterTable::instance().getNumWriters();
}

int SessionWriters::maxSpeed(int writer, int medium)
{
    return WriterTable::instance().getMaxSpeed(writer, medium);
}

int SessionWriters::maxWriteSpeed()
{
    return WriterTable::instance().getMaxWriteSpeed();
}

bool SessionWriters::cdReaderAvailable()
{
    return WriterTable::instance().isCdReaderAvailable();
}

bool SessionWriters::mkisofsWithUTF8()
{
    return CheckResults::instance().getMkisofsWithUTF8();
}

bool SessionWriters::takePendingLine(int slot, char* out, int size)
{
    String* line = WriterStatus::slot(slot).takePendingLine();
    if (!line)
        return false;
    // Null and an empty line both mean there is none. Taking happens before copying, so what does
    // not fit into size - 1 characters is lost.
    bool found = !line->isEmpty();
    if (found && size > 0) {
        std::strncpy(out, line->cText(), size - 1);
        out[size - 1] = '\0';
    }
    delete line;
    return found;
}

void SessionWriters::placePendingLine(int slot, const char* line)
{
    WriterStatus::slot(slot).setPendingLine(String(line));
}

String* SessionWriters::mediumTypeOf(int slot)
{
    return WriterStatus::slot(slot).mediumType();
}
