// Readers on many threads while another thread reads the files again and again: every
// value read is one of the values the files held, never freed or torn memory. Meant
// to run under ThreadSanitizer too (-DPYX_TSAN=ON).
#include "config/CheckResults.h"
#include "config/Config.h"

#include "ConfigSandbox.h"
#include "config/ConfigErrorRecord.h"
#include "config/EditorValues.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

const int Readers = 8;
const int Reloads = 150;
// The two texts differ in length as well as content, so a value caught halfway through a change
// would equal neither of them.
const char* const ArgsA = "-r -J";
const char* const ArgsB = "-r -J -l -V a rather long volume name";

// The flag b picks one of two complete sets of values. The round only adds drives: rounds 0 to 9
// write one, round 149 writes 15, numbered 0 to 14.
std::string fileText(bool b, int round)
{
    std::string text = std::string("portNo=") + (b ? "5000" : "4000") +
        "\nmkisofsArgs=" + (b ? ArgsB : ArgsA) + "\nverify=" + (b ? "off" : "on") + "\n";
    // New per-drive items shift the table under the readers.
    for (int i = 0; i <= round / 10; i++)
        text += "device.Drive-" + std::to_string(i) + ".CD=16\n";
    return text;
}

struct Shared {
    Config* config;
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<int> bad{0};
};

void* readerThread(void* argument)
{
    Shared& s = *static_cast<Shared*>(argument);
    long n = 0;
    while (!s.stop.load()) {
        Config& c = *s.config;
        try {
            int port = c.getActiveInt("portNo");
            String args = c.getActiveValue("MKISOFSARGS");
            if ((port != 4000 && port != 5000) || (!args.equals(ArgsA) && !args.equals(ArgsB)))
                s.bad++;
            String tool = c.getToolPath("cdrecord");
            if (!tool.endsWith("/cdrecord"))
                s.bad++;
            c.getActiveBoolean("verify");
            EditorValues::instance().getBoolean("verify");
            String text = c.getValueText("device.drive-0.cd", ConfigItem::ActiveSlot);
            if (!text.equals("16"))
                s.bad++;
            if (n % 50 == 0 && c.getItems().size() < 70)
                s.bad++;
            c.getUserName();
            c.getDebug();
            ConfigErrorRecord::instance().getFirstError();
            c.getLogLevel();
            CheckResults::instance().getNumWriters();
        } catch (Exception* e) {
            delete e;
            s.bad++;
        }
        n++;
    }
    s.reads += n;
    return nullptr;
}

} // namespace

TEST(ConfigConcurrency, ReadersSeeWholeValuesWhileTheFilesAreReadAgain)
{
    ConfigSandbox box;
    box.write("etc/config", fileText(false, 0));
    box.load();
    Shared shared;
    shared.config = &Config::instance();

    std::vector<pthread_t> threads(Readers);
    for (pthread_t& t : threads)
        ASSERT_EQ(0, pthread_create(&t, nullptr, readerThread, &shared));

    auto started = std::chrono::steady_clock::now();
    int rounds = 0;
    std::string failure;
    try {
        for (; rounds < Reloads; rounds++) {
            box.write("etc/config", fileText(rounds % 2 == 1, rounds));
            Config& c = *shared.config;
            c.readConfigFiles();
            EditorValues::instance().setValue("verify", rounds % 2 ? "on" : "off");
            EditorValues::instance().startFrom(c);
            c.commitFileValues();
            // 69 items, 15 drives of the files and these stay below the 200 places.
            if (rounds < 100)
                c.ensureIntegerItem(("device.Extra-" + std::to_string(rounds) + ".CD").c_str(), 16);
            ConfigErrorRecord::instance().setError(ConfigErrorRecord::NotePriority,
                String("Reload config pending"), String("Close all connections!"));
            ConfigErrorRecord::instance().clearError();
            if (std::chrono::steady_clock::now() - started > std::chrono::seconds(20))
                break;
        }
    } catch (Exception* e) {
        failure = e->getMessage().cText();
        delete e;
    }
    shared.stop = true;
    for (pthread_t t : threads)
        pthread_join(t, nullptr);

    EXPECT_EQ("", failure);
    EXPECT_EQ(0, shared.bad.load());
    EXPECT_GT(rounds, 10);
    EXPECT_GT(shared.reads.load(), Readers);
    EXPECT_FALSE(ConfigErrorRecord::instance().errorRecorded());
}
