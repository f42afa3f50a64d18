// Benchmark of a configuration reload against the drive simulator (a reader and a CD
// writer), the real mkisofs and the real audio tools, beside its baseline: the same
// tool runs (noted by one reload through scripts that note and run each tool), one after
// another by a plain fork and exec.
// What the reload adds to its tools is the ratio; the figure to watch is the reload's
// time (it runs before every start and after every change of the configuration).
//
// Usage: ReloadBench [--rounds N]. Needs root (the run-as-root checks), the simulator
// and the helpers in the build's bin folder, and mkisofs, mpg123, ogg123, sox and
// dvd+rw-mediainfo in /usr/bin. Works in a temporary folder it removes.
#include "checks/ConfigReload.h"
#include "config/Config.h"
#include "config/ConfigErrorRecord.h"
#include "foundation/Log.h"
#include "queues/WriterTable.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef PYX_BIN_DIR
#error "PYX_BIN_DIR must name the build's bin folder"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs f with standard output going to /dev/null (the load prints its notes there).
template<typename F> void quietly(F f)
{
    std::fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    f();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

// The tool items of the configuration and the programs they name in this room.
struct Tool {
    const char* item;
    std::string program;
};

std::vector<Tool> toolsOf(const std::string& bin, const std::string& mkisofs)
{
    return {{"cdrecordSimulationPath", bin + "/cdrecord-dummy"},
        {"cdrdaoSimulationPath", bin + "/cdrdao-dummy"},
        {"dvd+rw-formatSimulationPath", bin + "/dvd+rw-format-dummy"},
        {"growisofsSimulationPath", bin + "/growisofs-dummy"},
        {"verifySimulationPath", bin + "/Pyxverify-dummy"}, {"rootGatePath", bin + "/PyxrootGate"},
        {"setSchedulerPath", bin + "/setScheduler"}, {"mkisofsInternalPath", mkisofs},
        {"dvd+rw-mediainfoPath", "/usr/bin/dvd+rw-mediainfo"}, {"mpg123Path", "/usr/bin/mpg123"},
        {"ogg123Path", "/usr/bin/ogg123"}, {"soxPath", "/usr/bin/sox"}};
}

// Configuration lines that point every tool item at a script in dir that notes its
// command line in list (the program, then each argument after a tab) and runs the tool.
std::string wrapperItems(
    const std::vector<Tool>& tools, const TempDir& root, const std::string& list)
{
    std::string lines;
    for (size_t i = 0; i < tools.size(); i++) {
        std::string script = root.path("wrap/tool" + std::to_string(i));
        root.writeFile(script,
            "#!/bin/sh\nprintf '%s' '" + tools[i].program + "' >> " + list +
                "\nfor a in \"$@\"; do printf '\\t%s' \"$a\" >> " + list + "; done\necho >> " +
                list + "\nexec '" + tools[i].program + "' \"$@\"\n");
        chmod(script.c_str(), 0755);
        lines += std::string(tools[i].item) + " " + script + "\n";
    }
    return lines;
}

std::vector<std::vector<std::string>> commandsIn(const std::string& list)
{
    std::vector<std::vector<std::string>> commands;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> words;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            words.push_back(line.substr(from, tab - from));
        words.push_back(line.substr(from));
        commands.push_back(words);
    }
    return commands;
}

// Seconds for running every command once, one after another, without a shell.
double runAll(const std::vector<std::vector<std::string>>& commands)
{
    Clock::time_point t = Clock::now();
    for (const std::vector<std::string>& c : commands) {
        std::vector<char*> argv;
        for (const std::string& a : c)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status;
        waitpid(pid, &status, 0);
    }
    return secondsSince(t);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--rounds") == 0)
            rounds = atoi(argv[i + 1]);
    std::string bin = PYX_BIN_DIR;
    for (const char* p : {"Pyxsim", "cdrecord-dummy", "cdrdao-dummy", "growisofs-dummy",
             "dvd+rw-format-dummy", "Pyxverify-dummy", "PyxrootGate", "setScheduler"})
        if (access((bin + "/" + p).c_str(), X_OK) != 0) {
            fprintf(stderr, "ReloadBench: needs %s in %s\n", p, bin.c_str());
            return 2;
        }
    for (const char* p : {"/usr/bin/mkisofs", "/usr/bin/mpg123", "/usr/bin/ogg123", "/usr/bin/sox",
             "/usr/bin/dvd+rw-mediainfo"})
        if (access(p, X_OK) != 0) {
            fprintf(stderr, "ReloadBench: needs %s\n", p);
            return 2;
        }
    if (geteuid() != 0) {
        fprintf(stderr, "ReloadBench: the run-as-root checks want root\n");
        return 2;
    }

    TempDir root("pyxreloadbench");
    for (const char* d : {"etc", "tools", "log", "logs", "projects", "spool", "sim"})
        mkdir(root.path(d).c_str(), 0755);
    setenv("PyxserverConfig", root.path("etc/config").c_str(), 1);
    setenv("BINDIR", bin.c_str(), 1);
    setenv("TOOLSDIR", root.path("tools").c_str(), 1);
    setenv("LOGDIR", root.path("log").c_str(), 1);
    setenv("PYXSIM_DIR", root.path("sim").c_str(), 1);
    std::string pyxsim = bin + "/Pyxsim";
    for (const char* cmd : {" reset", " add reader", " add cd-writer", " autoload 1 CD-R"})
        if (system((pyxsim + cmd + " >/dev/null").c_str()) != 0) {
            fprintf(stderr, "ReloadBench: Pyxsim%s failed\n", cmd);
            return 1;
        }
    if (symlink("/usr/bin/mkisofs", root.path("tools/mkisofs").c_str()) != 0) {
        perror("ReloadBench: symlink mkisofs");
        return 1;
    }
    std::string settings = "simulation on\nlogLevel 1\nlogDir " + root.path("logs") +
        "\nprojectsDir " + root.path("projects") + "\nspoolDir " + root.path("spool") + "\n";
    root.write("etc/config-root", "user root\ngroup root\n");
    Log::instance().configure(1, "", false, root.path("log").c_str());
    Log::instance().open(false);

    // One reload through the noting scripts gives the baseline's tool runs.
    mkdir(root.path("wrap").c_str(), 0755);
    std::string list = root.path("commands");
    root.write("etc/config", settings + wrapperItems(toolsOf(bin, "/usr/bin/mkisofs"), root, list));
    quietly([] { Config::load(String("")); });
    Config& config = Config::instance();
    ConfigReload::run(config);
    std::vector<std::vector<std::string>> commands = commandsIn(TempDir::readFile(list));
    if (ConfigErrorRecord::instance().errorRecorded() || commands.empty()) {
        fprintf(stderr, "ReloadBench: the noting reload failed: %s\n",
            ConfigErrorRecord::instance().getFirstError().cText());
        return 1;
    }
    // The timed reloads find the tools themselves, as a server does.
    root.write("etc/config", settings);

    double best = 1e9;
    for (int round = 0; round < rounds; round++) {
        Clock::time_point t = Clock::now();
        ConfigReload::run(config);
        double seconds = secondsSince(t);
        if (ConfigErrorRecord::instance().errorRecorded()) {
            fprintf(stderr, "ReloadBench: the reload failed: %s\n",
                ConfigErrorRecord::instance().getFirstError().cText());
            return 1;
        }
        if (seconds < best)
            best = seconds;
        printf("reload %d with two simulated drives: %.3f s\n", round + 1, seconds);
    }
    double plain = 1e9;
    for (int round = 0; round < rounds; round++) {
        double seconds = runAll(commands);
        if (seconds < plain)
            plain = seconds;
    }
    printf("tool runs of one reload:\n");
    for (const std::vector<std::string>& c : commands) {
        std::string line;
        for (const std::string& w : c)
            line += " " + w;
        printf("  %s\n", line.c_str() + 1);
    }
    printf("writers found: %d\n", WriterTable::instance().getNumWriters());
    printf("reload, best of %d: %.3f s\n", rounds, best);
    printf("the same %zu tool runs by fork and exec, best of %d: %.3f s\n", commands.size(), rounds,
        plain);
    printf("reload / plain tool runs: %.2f\n", best / plain);
    WriterTable::instance().clear();
    Config::destroy();
    Log::instance().close();
    return 0;
}
