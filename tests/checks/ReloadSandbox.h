// A machine room of fake tools for the reload tests: a simulated CD reader and CD
// writer behind a fake cdrecord, fake DVD and audio tools, helpers and directories, and
// a configuration in simulation mode that points every tool item at them.
#pragma once

#include "ChecksSandbox.h"

#include <sys/stat.h>

class ReloadSandbox : public ChecksSandbox {
public:
    ReloadSandbox()
    {
        for (const char* d : {"logs", "projects", "spool"})
            mkdir(path(d).c_str(), 0755);
        const std::string reader =
            "\t0,0,0\t  0) 'LITEON  ' 'DVD-ROM LTD163  ' 'GHR3' Removable CD-ROM\n";
        const std::string writer =
            "\t0,1,0\t  1) 'PLEXTOR ' 'CD-R   PX-W1610A' '1.04' Removable CD-ROM\n";
        tools_ = {
            "cdrecordSimulationPath " +
                fakeTool("cdrecord-dummy",
                    {{"-version", {"Cdrecord 2.01 (sim)\n", 0}},
                        {"-help",
                            {"\tgracetime=#\tset the grace time before starting to write to #.\n",
                                0}},
                        {"-scanbus", {"scsibus0:\n" + reader + writer, 0}},
                        {"dev=0,0,0 -inq",
                            {"Vendor_info    : 'LITEON  '\nIdentification : 'DVD-ROM LTD163  '\n",
                                0}},
                        {"dev=0,1,0 -inq",
                            {"Vendor_info    : 'PLEXTOR '\nIdentification : 'CD-R   PX-W1610A'\n",
                                0}}}),
            "cdrdaoSimulationPath " + fakeTool("cdrdao-dummy", {}),
            "dvd+rw-formatSimulationPath " + fakeTool("dvd+rw-format-dummy", {}),
            "dvd+rw-mediainfoPath " + fakeTool("dvd+rw-mediainfo", {}),
            "growisofsSimulationPath " +
                fakeTool(
                    "growisofs-dummy", {{"-version", {"* growisofs by <sim>, version 7.1,\n", 0}}}),
            "mkisofsInternalPath " +
                fakeTool("mkisofs", {{"-version", {"mkisofs 2.01 (sim)\n", 0}}}),
            "mpg123Path " +
                fakeTool("mpg123", {{"--longhelp", {"\tversion 1.31.2; written by\n", 0}}}),
            "ogg123Path " +
                fakeTool("ogg123", {{"--version", {"ogg123 from vorbis-tools 1.4.2\n", 0}}}),
            "soxPath " + fakeTool("sox", {{"-h", {"sox:      SoX v14.4.2\n", 0}}}),
            "setSchedulerPath " + fakeTool("setScheduler", {}),
            "verifySimulationPath " + fakeTool("Pyxverify-dummy", {}),
            "rootGatePath " + fakeTool("PyxrootGate", {}),
            "logDir " + path("logs"),
            "projectsDir " + path("projects"),
            "spoolDir " + path("spool"),
            "simulation on",
            "logLevel 5",
        };
    }

    // The configuration lines of the machine room; a line of extra replaces the line
    // of the same item, or is added.
    std::vector<std::string> lines(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> all = tools_;
        auto name = [](const std::string& l) { return l.substr(0, l.find(' ')); };
        for (const std::string& e : extra) {
            bool replaced = false;
            for (std::string& l : all)
                if (name(l) == name(e)) {
                    l = e;
                    replaced = true;
                }
            if (!replaced)
                all.push_back(e);
        }
        return all;
    }

    void loadRoom(const std::vector<std::string>& extra = {},
        const std::vector<std::string>& root = {"user root", "group root"})
    {
        loadConfig(lines(extra), root);
    }

    // Rewrites the configuration files without loading them (a reload reads them).
    void rewrite(const std::vector<std::string>& extra = {},
        const std::vector<std::string>& root = {"user root", "group root"})
    {
        writeConfig(lines(extra), root);
    }

private:
    std::vector<std::string> tools_;
};
