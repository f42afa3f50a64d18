// The install step that makes the helpers set-user-id root for the server's group.
#include "ProgramRun.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the install script on three dummy programs in a temporary folder and checks owner, group
// and mode of each. It then checks that the script fails for an unknown group and for a missing
// program. Changing owners needs root, so the test is skipped for other users.
TEST(InstallTest, SetUidScriptGivesRootGroupAndMode4750)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change owners";
    struct group* g = getgrnam("nogroup");
    if (!g)
        GTEST_SKIP() << "no group nogroup";
    TempDir tmp("pyx-install");
    ASSERT_TRUE(tmp.ok());
    std::string dir = tmp.path();
    // The unnamed stream is closed at the end of each statement, so the files are complete before
    // the script runs.
    for (const char* program : {"PyxrootGate", "Pyxverify", "setScheduler"})
        std::ofstream(dir + "/" + program) << "#!/bin/sh\n";
    ProgramResult r = ProgramRun::run({"/bin/sh", INSTALL_SETUID_SCRIPT, "nogroup", dir});
    EXPECT_EQ(0, r.status) << r.err;
    for (const char* program : {"PyxrootGate", "Pyxverify", "setScheduler"}) {
        struct stat st;
        ASSERT_EQ(0, stat((dir + "/" + program).c_str(), &st));
        EXPECT_EQ(0u, st.st_uid) << program;
        EXPECT_EQ(g->gr_gid, st.st_gid) << program;
        // The mask drops the file type; 04750 is set-user-id plus full access for the owner, read
        // and execute for the group, nothing for others.
        EXPECT_EQ(mode_t(04750), st.st_mode & 07777) << program;
    }
    ProgramResult unknown =
        ProgramRun::run({"/bin/sh", INSTALL_SETUID_SCRIPT, "no-such-group-xyz", dir});
    EXPECT_NE(0, unknown.status);
    // With one of the three programs gone the script must report failure.
    unlink((dir + "/Pyxverify").c_str());
    ProgramResult missing = ProgramRun::run({"/bin/sh", INSTALL_SETUID_SCRIPT, "nogroup", dir});
    EXPECT_NE(0, missing.status);
}

} // namespace
