// A throw-away configuration tree for the configuration tests: a temporary folder with
// etc/, bin/, tools/ and log/, the environment pointing at it, the log written to it,
// and a fixed random source for generated passwords.
#pragma once

#include "config/Config.h"
#include "config/RandomSource.h"
#include "foundation/Log.h"

#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Hands out start, start + 1, ... so generated passwords are known in advance.
class CountingRandom : public RandomSource {
public:
    explicit CountingRandom(uint32_t start) : next_(start) { }
    uint32_t next() override { return next_++; }

private:
    uint32_t next_;
};

class ConfigSandbox {
public:
    ConfigSandbox() : root_("pyxconfig"), random_(26)
    {
        for (const char* dir : {"etc", "bin", "tools", "log"})
            mkdir(path(dir).c_str(), 0755);
        setenv("PyxserverConfig", path("etc/config").c_str(), 1);
        setenv("BINDIR", path("bin").c_str(), 1);
        setenv("TOOLSDIR", path("tools").c_str(), 1);
        setenv("LOGDIR", path("log").c_str(), 1);
        for (const char* name : {"EXPORTDIR", "HTTPDIR", "JOBDIR", "PROJECTSDIR", "SPOOLDIR"})
            setenv(name, path(name).c_str(), 1);
        Log::instance().configure(5, "", false, path("log").c_str());
        Log::instance().open(false);
        RandomSource::install(&random_);
    }

    ~ConfigSandbox()
    {
        Config::destroy();
        Log::instance().close();
        RandomSource::install(nullptr);
        for (const char* name : {"PyxserverConfig", "BINDIR", "TOOLSDIR", "LOGDIR", "EXPORTDIR",
                 "HTTPDIR", "JOBDIR", "PROJECTSDIR", "SPOOLDIR"})
            unsetenv(name);
    }

    std::string path(const std::string& name) const { return root_.path(name); }
    std::string configFile() const { return path("etc/config"); }

    void write(const std::string& name, const std::string& text) const { root_.write(name, text); }
    std::string read(const std::string& name) const { return root_.read(name); }
    bool exists(const std::string& name) const { return root_.exists(name); }

    // Config::load("") with standard output caught; returns what was printed.
    std::string load()
    {
        return captureStdout([] { Config::load(String("")); });
    }

    template<typename F> std::string captureStdout(F f)
    {
        std::fflush(stdout);
        std::string file = path("stdout.txt");
        int saved = dup(1);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
        f();
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        return read("stdout.txt");
    }

    std::string logText() const { return read("log/log"); }

private:
    TempDir root_;
    CountingRandom random_;
};

// Occurrences of needle in text.
inline int countOf(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}
