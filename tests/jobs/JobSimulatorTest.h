// The base of the job tests that run the drive simulator's tools as the server runs
// them: a throw-away folder with the configuration (simulation mode, the simulator's
// tools of this build, the real mkisofs), an empty machine room and the session side.
#pragma once

#include "LineRecorder.h"
#include "config/Config.h"
#include "foundation/Log.h"
#include "jobs/JobSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#ifndef SIM_BINDIR
#error SIM_BINDIR must name the folder of the simulator programs
#endif

class JobSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (system("command -v mkisofs >/dev/null && command -v isoinfo >/dev/null") != 0)
            GTEST_SKIP() << "needs mkisofs and isoinfo (genisoimage)";
        ASSERT_TRUE(dir_.ok());
        setenv("PYXSIM_DIR", dir_.path("room").c_str(), 1);
        setenv("PYXSIM_SPEEDUP", "0", 1);
        setenv("PyxserverConfig", dir_.path("config").c_str(), 1);
        dir_.write("password", "dvd-tests\n");
        mkdir(dir_.path("log").c_str(), 0700);
        configure("simulation on\n");
        sim("reset");
        mkdir(dir_.path("data").c_str(), 0700);
        if (!HasFatalFailure())
            prepare();
    }
    // The test's own drives and files, after the common set-up succeeded.
    virtual void prepare() { }
    void TearDown() override
    {
        Config::destroy();
        Log::instance().close();
        unsetenv("PYXSIM_DIR");
        unsetenv("PYXSIM_SPEEDUP");
        unsetenv("PyxserverConfig");
    }
    // The configuration: simulation tools of the build, the real mkisofs, and extra lines.
    void configure(const std::string& extra, const std::string& mkisofs = "/usr/bin/mkisofs")
    {
        std::string bin = SIM_BINDIR;
        dir_.write("config",
            "logDir " + dir_.path("log") + "\nlogLevel 5\n" + "growisofsSimulationPath " + bin +
                "/growisofs-dummy\n" + "dvd+rw-formatSimulationPath " + bin +
                "/dvd+rw-format-dummy\n" + "dvd+rw-mediainfoPath " + bin +
                "/dvd+rw-mediainfo-dummy\n" + "cdrecordSimulationPath " + bin +
                "/cdrecord-dummy\n" + "cdrdaoSimulationPath " + bin + "/cdrdao-dummy\n" +
                "mkisofsInternalPath " + mkisofs + "\n" + extra);
        Log::instance().configure(5, "", false, dir_.path("log").c_str());
        Log::instance().open(false);
        Config::destroy();
        Config::load(String(dir_.path("config").c_str()));
        settings_ = JobSettings::read(Config::instance());
    }
    // Runs Pyxsim with the words of command.
    void sim(const std::string& command)
    {
        ASSERT_EQ(0, system((SIM_BINDIR "/Pyxsim " + command + " >/dev/null").c_str())) << command;
    }
    // Runs command in the test's folder; its output and error output.
    std::string sh(const std::string& command)
    {
        std::string out;
        FILE* p = popen(("cd '" + dir_.path("") + "' && (" + command + ") 2>&1").c_str(), "r");
        char buffer[4096];
        for (size_t n; p && (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        if (p)
            pclose(p);
        return out;
    }
    TempDir dir_{"pyx-jobs"};
    LineRecorder session_;
    JobSettings settings_; // as the last configure() left the configuration
};
