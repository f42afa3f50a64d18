// The wait in the writer queues, the claim, the reservation and the release.
#include "jobs/WriterClaim.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "jobs/JobContext.h"
#include "jobs/JobProbes.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSettings.h"
#include "queues/Queue.h"
#include "queues/WriterQueues.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"

#include <cstdio>
#include <string>

namespace {

// The medium type a request names; an empty one is "CD-R".
String requestedMedium(const JobReporter& session)
{
    const String& medium = session.options().medium;
    return medium.isEmpty() ? String("CD-R") : String(medium);
}

void replaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // The search goes on behind the inserted text, so a replacement that itself contains the
    // searched text is not replaced again and the loop ends.
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The slot becomes reserved for session's job on the calling thread (ownerPid) until
// `until`; the holder's user and address are copied in for the status lines.
void markReserved(WriterStatus& slot, const JobReporter& session, int ownerPid, int until)
{
    JobRequester who = session.requester();
    slot.reserve(&session, ownerPid, who.userWord2, who.peerName, until);
}

// Waits until the next look at a drive: MediumPollSeconds, or less when `until` comes
// first, taking the client's answers (for writer, -1: none). True when the user
// cancelled; an answer ends the wait early, so that the drive is looked at anew.
bool waitForNextLook(JobContext& context, int until, int writer)
{
    JobReporter& session = context.reporter();
    const Clock& clock = Clock::current();
    // The last wait ends with the reservation rather than up to a poll later.
    long left = (long)until - (long)clock.now() + 1;
    int wait = left < WriterClaim::MediumPollSeconds ? (left > 0 ? (int)left : 0)
                                                     : WriterClaim::MediumPollSeconds;
    // A job of the registry waits a second at a time, so that a cancel from another
    // connection ends the wait at once rather than a poll later.
    int piece = context.job() ? 1 : wait;
    bool cancelled = false;
    for (int waited = 0; waited < wait && !context.cancelRequested(); waited += piece) {
        if (session.isOffline()) {
            clock.sleep(piece);
            continue;
        }
        int ready = session.waitForClient(piece);
        cancelled = session.filterCancel(ready > 0, writer);
        if (ready != 0 || cancelled)
            break;
    }
    return cancelled || context.cancelRequested();
}

} // namespace

int WriterClaim::waitForService(JobReporter& session, Queue& queue, int limit, int id)
{
    Log& log = Log::instance();
    log.log(2, String::EMPTY + "Server::waitForService " + limit);
    int rank = queue.getRank(id);
    int last = rank + 1;
    int cancelled = 0;
    JobEntry* job = session.job();
    // Only the writer queues have writers that pause; the job's medium is what the id
    // was queued for (a copy's reader: any drive that reads CDs).
    WriterQueues* writers = dynamic_cast<WriterQueues*>(&queue);
    String medium = id < 0 ? String("CD") : requestedMedium(session);
    int speed = id < 0 ? 1 : session.options().speed;
    long pausedHintAt = -1;
    while (rank > limit) {
        JobRegistry::holdWhileStopping(session);
        if (writers && writers->allPaused(medium, speed)) {
            long now = (long)Clock::current().now();
            if (pausedHintAt < 0 || now - pausedHintAt >= PausedHintSeconds) {
                log.log(3,
                    String::EMPTY + "Server::waitForService all writers for " + medium +
                        " are paused");
                session.sendLine("HINT", "all writers for %s are paused", medium.cText());
                pausedHintAt = now;
            }
        } else {
            pausedHintAt = -1;
        }
        // Queue::Absent: in no queue of a writer that serves, so there is no rank to tell.
        if (rank < last && rank < Queue::Absent) {
            log.log(3,
                String::EMPTY + "Server::waitForService" + " until " + (limit + 1) + " now " +
                    (rank + 1));
            session.sendLine("HINT", "rank %d", rank - limit);
        }
        if (session.isOffline()) {
            Clock::current().sleep(1);
        } else {
            session.sendWriterStatus();
            int ready = session.waitForClient(1);
            cancelled = session.filterCancel(ready > 0, -1) ? 1 : 0;
        }
        if (job && job->cancelRequested())
            cancelled = 1;
        last = rank;
        rank = queue.getRank(id);
        if (rank <= limit)
            break;
        if (cancelled) {
            log.log(2, "Server::waitForService cancelled");
            return cancelled;
        }
    }
    if (cancelled) {
        log.log(2, "Server::waitForService cancelled");
        return cancelled;
    }
    // A job that reaches its writer once the server stops does not take it.
    JobRegistry::holdWhileStopping(session);
    log.log(2, String::EMPTY + "Server::waitForService " + rank + " <= " + limit);
    return 0;
}

int WriterClaim::acquireWriter(JobReporter& session, int id)
{
    // The shared pointer keeps this queues object alive for the whole wait, even if another one
    // becomes current meanwhile.
    std::shared_ptr<WriterQueues> queues = WriterQueues::current();
    if (!queues)
        throw new Exception("no writer queues");
    const char* what = id < 0 ? "reader" : "writer";
    if (waitForService(session, *queues, 0, id) != 0)
        throw new Exception(String::EMPTY + "waiting for " + what + " cancelled");
    int w = queues->takeWriter(id);
    // Only a concurrent remove of the id could leave it at no head.
    if (w < 0)
        throw new Exception(String::EMPTY + "waiting for " + what + " cancelled");
    WriterStatus& slot = WriterStatus::slot(w);
    // A slot that is already busy keeps its state and owner; only the index is handed back.
    if (slot.state != WriterStatus::Free)
        return w;
    int me = currentThreadId();
    // The deadline is passed as 0 here; reserveWriter marks the slot again with the real one once
    // it starts waiting for a medium.
    markReserved(slot, session, id < 0 ? -me : me, 0);
    return w;
}

std::string WriterClaim::mediumWanted(const String& medium, bool blanking, bool append)
{
    if (blanking)
        return "the " + std::string(medium.isEmpty() ? "CD-RW" : medium.cText()) + " to blank";
    if (append)
        return "the disc to add to";
    return "a blank " + std::string(medium.isEmpty() ? "CD-R" : medium.cText());
}

void WriterClaim::sendReservationMessage(JobReporter& session, const JobSettings& settings,
    int writer, const String& medium, bool blanking)
{
    FILE* file = fopen(settings.waitForCDFile.cText(), "re");
    if (!file) {
        session.sendLine("INFO", "Please insert a %s!", medium.cText());
        return;
    }
    std::string minutes = std::to_string(settings.waitForCD);
    std::string number = std::to_string(writer + 1);
    const WriterEntry& entry = WriterTable::instance().getEntry(writer);
    std::string type = entry.typeName.cText();
    std::string wanted =
        mediumWanted(session.options().medium, blanking, session.options().rejectEmptyCD);
    std::string kind = entry.canWriteDvd() ? "DVD writer" : "writer";
    bool dvd = medium.startsWith("DVD");
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, file)) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        replaceAll(line, "%d", minutes);
        replaceAll(line, "$reservedMinutes", minutes);
        replaceAll(line, "$writerNo", number);
        replaceAll(line, "$writerType", type);
        replaceAll(line, "$writerKind", kind);
        replaceAll(line, "$mediumWanted", wanted);
        if (dvd)
            replaceAll(line, "CD-R(W)", medium.cText());
        session.sendLine("INFO", "%s", line.c_str());
    }
    fclose(file);
}

void WriterClaim::reserveWriter(JobContext& context, bool blanking)
{
    JobReporter& session = context.reporter();
    const JobSettings& settings = context.settings();
    const Clock& clock = Clock::current();
    Log& log = Log::instance();
    WriterStatus& slot = context.slot();
    JobProbes probes(context);

    if (settings.ejectOnReservation)
        probes.eject();
    slot.resetDisc();
    context.enter(JobState::Waiting);
    String medium = requestedMedium(session);
    sendReservationMessage(session, settings, context.writer(), medium, blanking);
    bool offline = session.options().burnOffline;
    if (offline)
        session.replyOK("burning offline");
    else
        session.sendLine("HINT", "writer reserved");
    session.setOffline(offline);

    int until = (int)clock.now() + settings.waitForCD * 60;
    markReserved(slot, session, currentThreadId(), until);
    log.log(2, "writer reserved - waiting for CD");

    bool cancelled = false, timedOut = false;
    for (;;) {
        // Once the server stops, no copy begins.
        JobRegistry::holdWhileStopping(session);
        if (!probes.noDisc(true) && context.isMediumOK())
            break;
        if (cancelled || timedOut) {
            probes.load();
            slot.state = WriterStatus::Free;
            throw new Exception(cancelled ? "reservation cancelled" : "reservation timeout");
        }
        cancelled = waitForNextLook(context, until, context.writer());
        timedOut = until < clock.now();
    }
    JobRegistry::holdWhileStopping(session);
    session.sendLine("HINT", "CD detected");
}

void WriterClaim::waitForMaster(JobContext& context, int source)
{
    JobReporter& session = context.reporter();
    const Clock& clock = Clock::current();
    JobProbes probes(session, context.settings(), source);
    WriterStatus& slot = WriterStatus::slot(source);
    int until = (int)clock.now() + context.settings().waitForCD * 60;
    bool cancelled = false, timedOut = false;
    for (;;) {
        if (!probes.noDisc(false)) {
            probes.readTOC();
            if (slot.disc.isBlank != 1)
                break;
        }
        if (cancelled)
            throw new Exception("reservation cancelled");
        if (timedOut) {
            WriterEntry reader = WriterTable::instance().getEntry(source);
            throw new Exception(String::EMPTY + "no master CD in drive No. " + (source + 1) + " (" +
                reader.typeName + ")");
        }
        cancelled = waitForNextLook(context, until, -1);
        timedOut = until < clock.now();
    }
    session.sendLine("HINT", "master CD detected");
}

void WriterClaim::reloadReservedMedium(JobReporter& session, int writer, const std::string& logDir)
{
    if (writer < 0 || WriterStatus::slot(writer).state != WriterStatus::Reserved)
        return;
    JobProbes(session, logDir, writer).load();
}

void WriterClaim::releaseImageFile(const JobContext& context)
{
    const JobSettings& settings = context.settings();
    if (!settings.removeSessions || settings.imageOnTheFly)
        return;
    const String& image = context.entry().imageFile;
    if (image.isEmpty())
        return;
    if (FILE* file = fopen(image.cText(), "we"))
        fclose(file);
}
