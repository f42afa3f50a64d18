// A configuration sandbox for the checks, detection and reload tests: fake tools that
// print fixed output (a capture of the real tool, or hand-made text) and exit with a
// fixed status, and a configuration file that points the tool items at them.
#pragma once

#include "../config/ConfigSandbox.h"

#include "checks/ConfigReload.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#ifndef REAL_TOOLS_DIR
#error "REAL_TOOLS_DIR must name the folder of the captures of the real tools"
#endif

// The merged output and the exit status of a capture of the real tools.
inline std::string captureOutput(const std::string& name, int* status = nullptr)
{
    std::string text = TempDir::readFile(std::string(REAL_TOOLS_DIR) + "/" + name);
    const std::string start = "=== stdout+stderr merged (2>&1) ===\n";
    const std::string end = "=== exit status: ";
    size_t a = text.find(start);
    if (a == std::string::npos)
        return "";
    a += start.size();
    size_t b = text.find(end, a);
    if (status)
        *status = atoi(text.c_str() + b + end.size());
    return text.substr(a, b - a);
}

class ChecksSandbox : public ConfigSandbox {
public:
    // A fake tool at bin/name: for each argument line (all arguments joined by blanks)
    // in outputs it prints the text and exits with the status; any other arguments
    // print nothing and exit 0. The key "*" matches every argument line.
    struct Reply {
        std::string text;
        int status = 0;
    };
    std::string fakeTool(const std::string& name, const std::map<std::string, Reply>& replies,
        const std::string& extra = "")
    {
        std::string script = "#!/bin/sh\n" + extra + "case \"$*\" in\n";
        int k = 0;
        for (const auto& r : replies) {
            std::string data = "bin/" + name + ".out" + std::to_string(k++);
            write(data, r.second.text);
            std::string pattern = r.first == "*" ? "*" : "'" + r.first + "'";
            script += pattern + ") cat '" + path(data) + "'; exit " +
                std::to_string(r.second.status) + ";;\n";
        }
        script += "esac\nexit 0\n";
        write("bin/" + name, script);
        chmod(path("bin/" + name).c_str(), 0755);
        return path("bin/" + name);
    }

    // Writes etc/config and etc/config-root from the lines, without loading them.
    void writeConfig(
        const std::vector<std::string>& lines, const std::vector<std::string>& rootLines = {})
    {
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        write("etc/config", text);
        text.clear();
        for (const std::string& l : rootLines)
            text += l + "\n";
        write("etc/config-root", text);
    }

    // Writes etc/config from the lines and loads it.
    void loadConfig(
        const std::vector<std::string>& lines, const std::vector<std::string>& rootLines = {})
    {
        writeConfig(lines, rootLines);
        load();
        // As start-up does after Config::load: the tool runs get their settings.
        ConfigReload::configureTools(Config::instance());
    }
};
