// The reload against the drive simulator (a reader and a CD writer), the real mkisofs
// and the real audio tools. How long it takes is measured by bench/reload.
#include "checks/ConfigReload.h"
#include "config/Config.h"

#include "ChecksSandbox.h"
#include "config/ConfigErrorRecord.h"
#include "queues/WriterTable.h"

#include <cstdlib>
#include <unistd.h>

#ifndef PYX_BIN_DIR
#error "PYX_BIN_DIR must name the build's bin folder"
#endif

namespace {

// The same simulated pair of drives is loaded twice. The second round reloads over a table that is
// already filled, so a reload that appended its entries would give 4 writers, and one that did not
// fill it again would give 0.
TEST(ReloadSimulator, TwoSimulatedDrivesFillTheWriterTableAgainOnEveryReload)
{
    std::string bin = PYX_BIN_DIR;
    for (const char* p : {"Pyxsim", "cdrecord-dummy", "cdrdao-dummy", "growisofs-dummy",
             "dvd+rw-format-dummy", "Pyxverify-dummy", "PyxrootGate", "setScheduler"})
        if (access((bin + "/" + p).c_str(), X_OK) != 0)
            GTEST_SKIP() << "needs " << p << " of the simulator and helpers in " << bin;
    for (const char* p : {"/usr/bin/mkisofs", "/usr/bin/mpg123", "/usr/bin/ogg123", "/usr/bin/sox",
             "/usr/bin/dvd+rw-mediainfo"})
        if (access(p, X_OK) != 0)
            GTEST_SKIP() << "needs " << p;
    if (geteuid() != 0)
        GTEST_SKIP() << "the run-as-root checks want root";

    ChecksSandbox box;
    for (const char* d : {"logs", "projects", "spool", "sim"})
        mkdir(box.path(d).c_str(), 0755);
    // Set before the Pyxsim commands and before the reload, because child processes inherit it:
    // the drives added here and the tools the reload starts then share one directory inside the
    // sandbox.
    setenv("PYXSIM_DIR", box.path("sim").c_str(), 1);
    std::string pyxsim = bin + "/Pyxsim";
    for (const char* cmd : {" reset", " add reader", " add cd-writer", " autoload 1 CD-R"})
        ASSERT_EQ(0, system((pyxsim + cmd + " >/dev/null").c_str())) << cmd;
    setenv("BINDIR", bin.c_str(), 1);
    EXPECT_EQ(0, symlink("/usr/bin/mkisofs", box.path("tools/mkisofs").c_str()));
    box.loadConfig({"simulation on", "logDir " + box.path("logs"),
                       "projectsDir " + box.path("projects"), "spoolDir " + box.path("spool")},
        {"user root", "group root"});
    Config& config = Config::instance();

    for (int round = 0; round < 2; round++) {
        ConfigReload::run(config);
        // A recorded error ends the test here with its own text. Otherwise it would show up only
        // as a wrong count or a bad entry index below.
        ASSERT_FALSE(ConfigErrorRecord::instance().errorRecorded())
            << ConfigErrorRecord::instance().getFirstError().cText();
        ASSERT_EQ(2, WriterTable::instance().getNumWriters()) << "round " << round;
        EXPECT_STREQ("0,0,0", WriterTable::instance().getEntry(0).devArg.cText())
            << "the reader first";
        // Entry 1 is the CD writer, whose image file lies in the configured spool directory.
        EXPECT_EQ(box.path("spool") + "/cdimage1.iso",
            WriterTable::instance().getEntry(1).imageFile.cText());
    }
    // The environment and the writer table belong to the process, not to the sandbox, so both are
    // put back for the tests that follow.
    unsetenv("PYXSIM_DIR");
    WriterTable::instance().clear();
}

} // namespace
