// Test access to the configuration's private parts: building one without reading the
// files, and feeding it lines from memory.
#pragma once

#include "config/Config.h"

#include <cstdio>
#include <cstring>

class ConfigTestAccess {
public:
    // A configuration built from the environment and fileName (construction only).
    static Config* build(const char* fileName) { return new Config(fileName); }

    // Reads text as the lines of a file called name; mainFile as for the main file.
    static void readText(
        Config& config, const char* text, size_t n, const char* name, bool mainFile)
    {
        FILE* in = fmemopen(const_cast<char*>(text), n, "r");
        if (!in)
            return;
        config.readingMainFile_ = mainFile;
        if (mainFile)
            config.startMainFile();
        config.readLines(in, Path(name));
        std::fclose(in);
    }
};
