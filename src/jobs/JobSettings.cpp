// Taking a job's settings from the configuration.
#include "jobs/JobSettings.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "queues/WriterTable.h"

#include <cstdlib>
#include <memory>

namespace {

// The item's value; `otherwise` for an item the configuration does not know.
template<typename Read, typename Value> Value readItem(Read read, Value otherwise)
{
    try {
        return read();
    } catch (Exception* e) {
        // Exceptions arrive here as pointers, so the handler has to delete the object before it
        // returns the fallback. An exception of another type passes through.
        delete e;
        return otherwise;
    }
}

} // namespace

// Fills the record through four small readers that send a Config getter through readItem, each
// with the value to use when the getter throws an Exception*. Items with a getter of their own,
// such as the laser setting, are taken from it directly.
JobSettings JobSettings::read(const Config& config)
{
    JobSettings s;
    // The fallback is a String, not a bare literal, because readItem returns the type of its
    // fallback.
    auto text = [&](const char* item) {
        return readItem([&] { return config.getActiveValue(item); }, String(""));
    };
    auto flag = [&](const char* item, bool otherwise) {
        return readItem([&] { return config.getActiveBoolean(item); }, otherwise);
    };
    auto number = [&](const char* item, int otherwise) {
        return readItem([&] { return config.getActiveInt(item); }, otherwise);
    };
    auto tool = [&](const char* name) {
        return readItem([&] { return config.getToolPath(name); }, String(""));
    };

    s.cdrecord = tool("cdrecord");
    s.cdrdao = tool("cdrdao");
    s.mkisofs = tool("mkisofs");
    s.growisofs = tool("growisofs");
    s.mediainfo = tool("dvd+rw-mediainfo");
    s.format = tool("dvd+rw-format");
    s.verify = tool("verify");
    s.setSchedulerPath = text("setSchedulerPath");

    s.mkisofsArgs = text("mkisofsArgs");
    s.cdrecordArgs = text("cdrecordArgs");
    s.cdrdaoArgs = text("cdrdaoArgs");
    s.overburnSupportArgs = text("overburnSupportArgs");
    s.defaultFilesDir = text("defaultFilesDir");
    s.organization = config.getOrganization();
    s.defaultSpeed = number("defaultSpeed", 1);
    // Older cdrecords know no "gracetime="; their default is the item's.
    int gracetime = number("gracetime", -1);
    // Falls back to gracetime itself, so a default that cannot be read compares as equal below and
    // yields -1.
    int standard = readItem(
        [&] {
            return std::atoi(config.getValueText("gracetime", ConfigItem::DefaultSlot).cText());
        },
        gracetime);
    // With a default of 9, a configured 5 stays 5, while a configured 9 becomes -1, just like an
    // item left alone.
    s.gracetime = gracetime != standard ? gracetime : -1;
    s.laser = config.getLaser();
    s.useBurnFree = flag("useBurnFree", false);
    s.overburnSupport = flag("overburnSupport", false);
    s.imageOnTheFly = config.getImageOnTheFly();
    s.simulation = flag("simulation", false);
    WriterTable& table = WriterTable::instance();
    int writers = table.getNumWriters();
    // The second bound keeps w inside cdReadSpeed, which has MaxWriters elements; elements past
    // the last writer keep their 0.
    for (int w = 0; w < writers && w < WriterTable::MaxWriters; w++) {
        String item;
        item.take(String::EMPTY + table.getEntry(w).configKey + ".CD");
        s.cdReadSpeed[w] = number(item.cText(), 0);
    }

    s.ejectOnDone = flag("ejectOnDone", false);
    s.ejectOnReservation = flag("ejectOnReservation", false);
    s.dvdSupport = flag("DVDSupport", false);
    s.writeProtection = flag("writeProtection", false);
    // Shares its name with the tool path read above, but is a separate boolean lookup.
    s.useCdrdao = flag("cdrdao", false);
    s.removeSessions = config.getRemoveSessions();
    s.waitForCD = config.getWaitForCD();
    s.waitForCDFile = config.getWaitForCDFile();
    s.copyRetries = number("copyRetries", 1);
    s.writerFailuresToPause = number("writerFailuresToPause", 3);

    s.records.logDir = config.getSessionSettings().logDir;
    // Assigning to a std::string copies the characters, so the record keeps its own text.
    s.records.eMailOnError = config.getEMailOnError().cText();
    return s;
}
