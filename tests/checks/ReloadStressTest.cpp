// Web threads read items, tool paths, versions, the error record and the writer table
// while reloads replace them; run under ThreadSanitizer (-DPYX_TSAN=ON) to prove the
// values stay valid and the accesses race-free.
#include "checks/ConfigReload.h"
#include "config/CheckResults.h"
#include "config/Config.h"

#include "ReloadSandbox.h"
#include "config/ConfigErrorRecord.h"
#include "foundation/Exception.h"
#include "queues/WriterTable.h"

#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Eight readers loop until told to stop while this thread rewrites the configuration and reloads
// it 12 times. Readers only count bad values, and the counts are judged after they have been
// joined.
TEST(ReloadStress, ReadersStayValidWhileReloadsRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the reload checks want root";
    ReloadSandbox box;
    box.loadRoom({"portNo 12000"});
    Config& config = Config::instance();
    ConfigReload::run(config);
    ASSERT_FALSE(ConfigErrorRecord::instance().errorRecorded())
        << ConfigErrorRecord::instance().getFirstError().cText();

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; t++)
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                // The first load sets 12000 and the rounds alternate between 12000 and 12001, so
                // any other number was never configured.
                int port = config.getActiveInt("PortNo");
                if (port != 12000 && port != 12001)
                    bad++;
                String spool = config.getActiveValue("spoolDir");
                if (spool.length() == 0)
                    bad++;
                // The results of this and the next calls are dropped on purpose: the reads
                // themselves are what must not race with a reload.
                String tool = config.getToolPath("cdrecord");
                config.getActiveBoolean("simulation");
                String version =
                    CheckResults::instance().getToolVersion(CheckResults::CdrecordVersion);
                String error = ConfigErrorRecord::instance().getFirstError();
                ConfigErrorRecord::instance().errorRecorded();
                WriterTable& table = WriterTable::instance();
                int n = table.getNumWriters();
                for (int i = 0; i < n; i++) {
                    // The count n may be out of date by now. If a reload has published fewer
                    // entries, getEntry throws a pointer, which the reader must delete.
                    try {
                        WriterEntry e = table.getEntry(i);
                        if (e.devArg.length() == 0)
                            bad++;
                    } catch (Exception* ex) {
                        delete ex; // the table shrank meanwhile
                    }
                }
                if (t == 0)
                    config.getItems();
                reads++;
            }
        });
    for (int round = 0; round < 12; round++) {
        std::vector<std::string> extra = {"portNo " + std::to_string(12000 + round % 2)};
        // Rounds 2, 5, 8 and 11 name a directory this test does not create, and the other rounds
        // go back to the good one. Either way spoolDir is not empty, which is what readers check.
        if (round % 3 == 2)
            extra.push_back("spoolDir " + box.path("nospool"));
        box.rewrite(extra);
        ConfigReload::run(config);
    }
    // Must come before the joins, since readers leave their loop only when they see it.
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(0, bad.load());
    // Shows that the readers really ran beside the reloads; with no reads, bad would be 0 as well.
    EXPECT_GT(reads.load(), 100);
    WriterTable::instance().clear();
}

} // namespace
