// Audio test files for the spool tests: the WAV files of the shared support (in
// namespace audio too), tools run without a shell, and the checks of a stored CD-audio
// track.
#pragma once

#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace audio {

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool haveTool(const char* path)
{
    return access(path, X_OK) == 0;
}

// Runs argv[0] with argv (no shell), output to /dev/null; its exit status.
inline int run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int r = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The file is CD audio with the header our converter writes, and its data size is
// what the file holds after the header.
inline void expectCDTrack(const std::string& track, const std::string& label)
{
    ASSERT_GE(track.size(), 44u) << label;
    std::string expected = wavHeader(1, 2, 44100, 16, static_cast<uint32_t>(track.size() - 44));
    EXPECT_EQ(expected, track.substr(0, 44)) << label;
}

// Children of this process that have not been reaped.
inline int childCount()
{
    int n = 0;
    std::string self = std::to_string(getpid());
    DIR* d = opendir("/proc");
    struct dirent* e;
    while ((e = readdir(d)) != nullptr) {
        std::string stat = readFile(std::string("/proc/") + e->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self)
            n++;
    }
    closedir(d);
    return n;
}

} // namespace audio
