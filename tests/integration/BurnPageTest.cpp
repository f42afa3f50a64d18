// The burn page in a real browser (headless chromium driven through Selenium by
// BurnPageDriver.py) against the running daemon in simulation: a folder of 300 files
// with odd names and a .wav is chosen, written and followed to its end in English and
// in German, and the disc read back with Pyxsim and isoinfo holds the tree; a cancel
// from the page frees the writer. A screenshot in the middle of the job stays in the
// build folder (burn-page.png, burn-page-de.png).
#include "DaemonHarness.h"
#include "WebClient.h"
#include "support/PollUntil.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

namespace {

const char Python[] = "/usr/bin/python3";
const char Driver[] = PYX_SOURCE_DIR "/tests/integration/BurnPageDriver.py";
// The driver's exit status when it cannot run (no Selenium, no chromedriver).
const int DriverSkipped = 77;

// Names a person's folders hold: blanks, umlauts, other scripts, signs that mean
// something in a URL, a shell or the protocol, and a leading dash.
const char* const oddNames[] = {"plain", "with blank",
    "Gr\xc3\xbc\xc3\x9f"
    "e",
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "100% sure", "a#b", "q?uery", "amp & and", "semi;colon",
    "plus+equal=", "quote'single", "brackets [1] (2) {3}", "-dash", "comma, period.",
    "tilde~and!bang", "dollar$ back`tick", "\xf0\x9f\x8e\xb5 note"};

class BurnPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTool("mkisofs") || !haveTool("isoinfo"))
            GTEST_SKIP() << "needs mkisofs and isoinfo (genisoimage)";
        if (access(Python, X_OK) != 0 || access("/usr/bin/chromedriver", X_OK) != 0)
            GTEST_SKIP() << "needs python3-selenium and chromium-driver";
    }

    void start(bool autoload)
    {
        DaemonHarness::Options o;
        o.drives = {"cd-writer"};
        o.autoloadMedium = autoload ? "CD-R" : "";
        o.items = {{"waitForCD", "5"}, {"ejectOnReservation", "off"}};
        // With the film of the folder the bar has a few seconds to move, and the
        // fixation does not take its real time.
        o.env["PYXSIM_SPEEDUP"] = "8";
        o.beforeStart = [](DaemonHarness& h) { copyShippedPages(h.path("http")); };
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    // The folder the person chooses: 300 files below it, a .wav and a film; the paths of the
    // disc, each from "/" + its name.
    std::set<std::string> makeFolder(const std::string& folder)
    {
        const std::string name = std::filesystem::path(folder).filename().string();
        std::set<std::string> paths;
        const char* const dirs[] = {"", "sub dir \xc3\xa4/", "deep/er/", "#hash/"};
        for (int i = 0; i < 300; i++) {
            const char* odd = oddNames[i % (sizeof oddNames / sizeof oddNames[0])];
            std::string relative =
                std::string(dirs[i % 4]) + odd + " " + std::to_string(i) + ".txt";
            std::filesystem::create_directories(
                std::filesystem::path(folder + "/" + relative).parent_path());
            DaemonHarness::writeFile(
                folder + "/" + relative, std::string(512 + i * 13, 'a' + i % 26));
            paths.insert("/" + name + "/" + relative);
        }
        DaemonHarness::writeFile(folder + "/tone.wav", audio::toneWAV(44100, 2, 0.5));
        paths.insert("/" + name + "/tone.wav");
        DaemonHarness::writeFile(folder + "/film.bin", std::string(24 << 20, 'f'));
        paths.insert("/" + name + "/film.bin");
        return paths;
    }

    // Runs the driver; its JSON (the test is skipped when it cannot run).
    nlohmann::json drive(const std::string& language, const std::string& mode,
        const std::string& folder, const std::string& screenshot)
    {
        DaemonHarness::Result r = daemon_->runPath(Python,
            {Python, Driver, std::to_string(daemon_->port()), language, mode, folder, screenshot},
            "", 240000);
        if (r.status == DriverSkipped)
            return nullptr;
        EXPECT_EQ(0, r.status) << r.out << r.err;
        return nlohmann::json::parse(r.out, nullptr, false);
    }

    // The files of the disc the autoloader of writer 0 took out first.
    std::set<std::string> discFiles()
    {
        std::string image = daemon_->path("disc.iso");
        EXPECT_EQ(0, daemon_->runProgram("Pyxsim", {"image", "0", image, "--out", "1"}, "").status);
        std::set<std::string> files;
        std::string list = shell("isoinfo -f -R -i '" + image + "'");
        for (size_t at = 0; at < list.size();) {
            size_t end = list.find('\n', at);
            std::string path = list.substr(at, end - at);
            for (const char* ending : {".txt", ".wav", ".bin"})
                if (path.size() > 4 && path.compare(path.size() - 4, 4, ending) == 0)
                    files.insert(path);
            at = end == std::string::npos ? list.size() : end + 1;
        }
        return files;
    }

    void writesTheFolder(const std::string& language, const std::string& files,
        const std::string& written, const std::string& screenshot)
    {
        start(true);
        std::string folder = daemon_->path("My Disc");
        std::set<std::string> paths = makeFolder(folder);
        nlohmann::json seen = drive(language, "write", folder, screenshot);
        if (seen.is_null())
            GTEST_SKIP() << "the driver cannot run here";
        ASSERT_TRUE(seen.is_object());
        std::cout << "the page showed: " << seen.dump() << "\n";
        EXPECT_NE(std::string::npos, seen.value("summary", "").find("302 " + files)) << seen.dump();
        EXPECT_NE(std::string::npos, seen.value("resultClass", "").find("good")) << seen.dump();
        EXPECT_EQ(0u, seen.value("result", "").find(written)) << seen.dump();
        // The bar moved: it stood between its ends on the way to 100.
        bool between = false;
        for (int p : seen["percents"])
            between = between || (p > 0 && p < 100);
        EXPECT_TRUE(between) << seen.dump();
        EXPECT_EQ(100, seen["percents"].back().get<int>()) << seen.dump();
        EXPECT_TRUE(seen.value("screenshot", false));
        EXPECT_TRUE(std::filesystem::exists(screenshot));
        EXPECT_GT(seen.value("lines", 0), 0);
        EXPECT_EQ(1, seen.value("jobsRows", 0));
        EXPECT_EQ(paths, discFiles());
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

TEST_F(BurnPage, WritesAFolderOfOddNames)
{
    writesTheFolder("en", "files", "Written.", PYX_BUILD_DIR "/burn-page.png");
}

TEST_F(BurnPage, WritesAFolderOfOddNamesInGerman)
{
    writesTheFolder("de", "Dateien", "Gebrannt.", PYX_BUILD_DIR "/burn-page-de.png");
}

TEST_F(BurnPage, ACancelFromThePageFreesTheWriter)
{
    start(false);
    std::string folder = daemon_->path("Waiting");
    makeFolder(folder);
    nlohmann::json seen = drive("en", "cancel", folder, daemon_->path("unused.png"));
    if (seen.is_null())
        GTEST_SKIP() << "the driver cannot run here";
    ASSERT_TRUE(seen.is_object());
    EXPECT_EQ("Cancelled.", seen.value("result", "")) << seen.dump();
    EXPECT_NE(std::string::npos, seen.dump().find("\"waiting\"")) << seen.dump();
    EXPECT_TRUE(pollUntil([&] { return busyWriters(daemon_->port()).empty(); }, 30000))
        << busyWriters(daemon_->port());
}

} // namespace
