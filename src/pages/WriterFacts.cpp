// A snapshot of the writers for the status page and the JSON status.
#include "pages/WriterFacts.h"

#include "config/Config.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "jobs/WriterHealth.h"
#include "queues/WriterTable.h"

#include <memory>

// Joins three sources by the same index i: the table entry, the live status slot and the writer's
// health. They are read one after the other, so the parts of one row can differ by a moment.
std::vector<WriterFacts> WriterFacts::all()
{
    std::vector<WriterFacts> writers;
    bool showUsers = Config::instance().getActiveBoolean("showUsers");
    WriterTable& table = WriterTable::instance();
    int n = table.getNumWriters();
    // Read once, so that all reservations are measured against the same moment.
    time_t now = Clock::current().now();
    for (int i = 0; i < n; i++) {
        WriterFacts w;
        try {
            WriterEntry entry = table.getEntry(i);
            w.typeName = entry.typeName.cText();
            w.mediaText = entry.mediaText.cText();
            w.reader = !entry.canWrite();
        } catch (Exception* e) {
            // The exception arrives as a pointer, so it is freed here. The rows already pushed
            // stay; the half-filled w is dropped.
            delete e; // the table shrank under a reload: show what is left
            break;
        }
        WriterStatus& slot = WriterStatus::slot(i);
        w.number = i + 1;
        w.state = slot.state;
        w.percent = slot.percent;
        w.showUsers = showUsers;
        // Loaded once, so the test and the subtraction see the same value: until 1060 at now 1000
        // gives 60, until 990 gives 0.
        long long until = slot.reservedUntil.load();
        w.reservedSeconds = until > now ? int(until - now) : 0;
        if (showUsers && w.state != WriterStatus::Free) {
            // The unique_ptr frees the String; a null one leaves holder empty.
            std::unique_ptr<String> user(slot.holder());
            if (user)
                w.holder = user->cText();
        }
        WriterHealth::State health = WriterHealth::instance().state(i);
        w.paused = health.paused;
        w.pausedSince = health.since;
        w.pauseReason = health.reason;
        w.failuresInARow = health.failuresInARow;
        writers.push_back(w);
    }
    return writers;
}

std::string WriterFacts::stateText(int state)
{
    switch (state) {
    case WriterStatus::Blanking:
        return "<i18n>blanking CD-RW</i18n> (cdrecord)";
    case WriterStatus::CreatingImage:
        return "<i18n>creating image</i18n> (mkisofs)";
    case WriterStatus::Writing:
        return "<i18n>writing</i18n> (cdrecord)";
    case WriterStatus::Fixating:
        return "<i18n>fixating</i18n> (cdrecord)";
    case WriterStatus::Verifying:
        return "<i18n>verifying</i18n>";
    case WriterStatus::Reading:
        return "<i18n>reading</i18n>";
    // Free and Reserved have no case above and end here too.
    default:
        return "<i18n>unknown</i18n>";
    }
}
