// A configuration in simulation mode whose cdrecord is the drive simulator's (or a
// script of the test), a machine room of virtual drives, a writer table that names
// them, and a clock whose sleeps move its time on instead of waiting.
#pragma once

#include "../config/ConfigSandbox.h"

#include "checks/ConfigReload.h"
#include "config/Config.h"
#include "foundation/Clock.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "support/PyxsimCommands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef SIM_BINDIR
#error SIM_BINDIR must name the folder of the simulator programs
#endif

// Time that passes only when someone sleeps (or the test moves it on).
class SteppingClock : public Clock {
public:
    time_t now() const override { return start_ + passed_.load(); }
    void sleep(int seconds) const override
    {
        if (seconds > 0) {
            passed_ += seconds;
            slept_ += seconds;
            sleeps_++;
        }
        // Others that poll in a loop get their turn.
        std::this_thread::yield();
    }
    void pass(int seconds) { passed_ += seconds; }
    int slept() const { return slept_.load(); }
    int sleeps() const { return sleeps_.load(); }

private:
    time_t start_ = 1700000000;
    mutable std::atomic<int> passed_{0};
    mutable std::atomic<int> slept_{0};
    mutable std::atomic<int> sleeps_{0};
};

class DriveSandbox : public ConfigSandbox {
public:
    // extra: more configuration lines.
    explicit DriveSandbox(const std::vector<std::string>& extra = {})
    {
        mkdir(path("sim").c_str(), 0755);
        setenv("PYXSIM_DIR", path("sim").c_str(), 1);
        setenv("PYXSIM_SPEEDUP", "0", 1);
        setenv("BINDIR", SIM_BINDIR, 1);
        // cdrecord is a wrapper: it notes its arguments in calls.txt and runs the
        // simulator's cdrecord, or prints out.txt when a test wrote one.
        write("bin/cdrecord",
            "#!/bin/sh\necho \"$*\" >> '" + path("bin/calls.txt") + "'\n" + "if [ -f '" +
                path("bin/out.txt") + "' ]; then cat '" + path("bin/out.txt") +
                "'; exit 0; fi\nexec " SIM_BINDIR "/cdrecord-dummy \"$@\"\n");
        chmod(path("bin/cdrecord").c_str(), 0755);
        std::string text = "simulation on\nlogDir " + path("log") +
            "\nlogLevel 5\ncdrecordSimulationPath " + path("bin/cdrecord") + "\n";
        for (const std::string& line : extra)
            text += line + "\n";
        write("etc/config", text);
        write("etc/config-root", "");
        load();
        ConfigReload::configureTools(Config::instance());
        Log::instance().configure(5, "Server::noDisc()", false, path("log").c_str());
        Clock::install(&clock);
        for (int i = 0; i < WriterTable::MaxWriters; i++)
            freeSlot(i);
    }
    ~DriveSandbox()
    {
        Clock::install(nullptr);
        WriterTable::instance().clear();
        for (int i = 0; i < WriterTable::MaxWriters; i++)
            freeSlot(i);
        unsetenv("PYXSIM_DIR");
        unsetenv("PYXSIM_SPEEDUP");
    }

    static void freeSlot(int i)
    {
        WriterStatus& slot = WriterStatus::slot(i);
        slot.state = WriterStatus::Free;
        slot.ownerPid = 0;
        slot.reservedUntil = 0;
        slot.burnFree = 1;
        slot.disc.reset();
    }

    // Runs Pyxsim commands separated by ";" ("add cd-writer; insert 0 CD-R").
    void room(const std::string& commands) { runPyxsimCommands(SIM_BINDIR, commands); }
    // What Pyxsim show prints.
    std::string show()
    {
        std::string text;
        FILE* p = popen(SIM_BINDIR "/Pyxsim show", "r");
        char buffer[1024];
        while (p && fgets(buffer, sizeof buffer, p))
            text += buffer;
        if (p)
            pclose(p);
        return text;
    }
    // The line of drive n in Pyxsim show.
    std::string driveLine(int n)
    {
        std::string text = show();
        std::string start = "\n" + std::to_string(n) + " ";
        size_t at = text.find(start);
        if (at == std::string::npos)
            return "";
        size_t end = text.find('\n', at + 1);
        return text.substr(at + 1, end - at - 1);
    }

    // The writer table: n simulated CD writers at 0,0,0, 0,1,0, ... named "SIM " + i.
    void writers(int n)
    {
        std::vector<WriterEntry> entries(n);
        for (int i = 0; i < n; i++) {
            entries[i].devArg = ("0," + std::to_string(i) + ",0").c_str();
            entries[i].blockDevice = ("/dev/scd" + std::to_string(i)).c_str();
            entries[i].typeName = ("SIM " + std::to_string(i)).c_str();
            entries[i].imageFile = path("cdimage" + std::to_string(i) + ".iso").c_str();
            entries[i].maxSpeed[WriterEntry::CD_R] = 8;
            entries[i].maxSpeed[WriterEntry::CD_RW] = 4;
        }
        WriterTable::instance().publish(entries.data(), n, false, 8);
    }

    // From now on cdrecord only prints text (and exits with 0).
    void fakeCdrecord(const std::string& text) { write("bin/out.txt", text); }
    // The argument lines of the cdrecord runs so far, without the device argument;
    // forgets them.
    std::vector<std::string> calls()
    {
        std::vector<std::string> lines;
        if (!exists("bin/calls.txt"))
            return lines;
        std::string text = read("bin/calls.txt");
        unlink(path("bin/calls.txt").c_str());
        size_t from = 0;
        while (from < text.size()) {
            size_t end = text.find('\n', from);
            std::string line = text.substr(from, end - from);
            size_t blank = line.find(' ');
            lines.push_back(blank == std::string::npos ? "" : line.substr(blank + 1));
            from = end + 1;
        }
        return lines;
    }

    // The log lines so far that contain text.
    std::vector<std::string> logLines(const std::string& text)
    {
        std::vector<std::string> found;
        std::string log = read("log/log");
        size_t from = 0;
        while (from < log.size()) {
            size_t end = log.find('\n', from);
            if (end == std::string::npos)
                end = log.size();
            std::string line = log.substr(from, end - from);
            if (line.find(text) != std::string::npos)
                found.push_back(line);
            from = end + 1;
        }
        return found;
    }

    SteppingClock clock;
};
