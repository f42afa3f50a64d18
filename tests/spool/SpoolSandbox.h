// A throw-away spool for the store and session tests: a temporary folder with the
// spool, log and export directories, a configuration that points at them, and the
// recount of the spool that the store's counters must always agree with.
#pragma once

#include "config/Config.h"
#include "foundation/Log.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "spool/Session.h"
#include "spool/SessionWaiter.h"
#include "spool/Store.h"
#include "support/Handshake.h"

#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sys/time.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class SpoolSandbox {
public:
    // extraConfig: further configuration lines ("name value\n" each).
    explicit SpoolSandbox(const std::string& extraConfig = "")
    {
        char pattern[] = "/tmp/pyxspool-XXXXXX";
        root_ = mkdtemp(pattern);
        for (const char* dir : {"etc", "spool", "log", "export", "projects"})
            mkdir(path(dir).c_str(), 0700);
        // The test's own lines replace the defaults of the same item.
        std::string config;
        const std::pair<const char*, std::string> defaults[] = {{"spoolDir", path("spool")},
            {"logDir", path("log")}, {"exportDir", path("export")},
            {"projectsDir", path("projects")}, {"logLevel", "5"}};
        for (const auto& item : defaults)
            if (("\n" + extraConfig).find(std::string("\n") + item.first + " ") ==
                std::string::npos)
                config += std::string(item.first) + " " + item.second + "\n";
        write("etc/config", config + extraConfig);
        write("etc/password", "spool-tests\n");
        setenv("PyxserverConfig", path("etc/config").c_str(), 1);
        Log::instance().configure(5, "", false, path("log").c_str());
        Log::instance().open(false);
        Config::load(String(path("etc/config").c_str()));
        WriterTable::instance().clear();
        for (int i = 0; i < WriterTable::MaxWriters; i++) {
            WriterStatus::slot(i).state = WriterStatus::Free;
            WriterStatus::slot(i).fifo = 100;
        }
    }

    ~SpoolSandbox()
    {
        Store::destroyCurrent();
        WriterTable::instance().clear();
        Config::destroy();
        Log::instance().close();
        unsetenv("PyxserverConfig");
        nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    std::string path(const std::string& name) const { return root_ + "/" + name; }
    std::string spool(const std::string& name = "") const
    {
        return name.empty() ? path("spool") : path("spool/" + name);
    }

    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // What the store logged so far.
    std::string logText() const { return read("log/log"); }

    bool exists(const std::string& name) const
    {
        struct stat st;
        return lstat(path(name).c_str(), &st) == 0;
    }

    // A session directory as an earlier run left it.
    void makeSessionDir(
        const std::string& id, int sizeKB, int files, int tracks, time_t mtime = 0) const
    {
        mkdir(spool(id).c_str(), 0700);
        write("spool/" + id + "/Pyxserver.info",
            "sizeInKBytes=" + std::to_string(sizeKB) + "\nfiles=" + std::to_string(files) +
                "\ntracks=" + std::to_string(tracks) + "\n");
        if (mtime > 0) {
            struct timeval t[2] = {{mtime, 0}, {mtime, 0}};
            utimes(spool(id).c_str(), t);
        }
    }

    // What a fresh build of the store would count: session directories and KB.
    void recount(int* sessions, int* sizeKB) const
    {
        *sessions = 0;
        *sizeKB = 0;
        DIR* d = opendir(spool().c_str());
        struct dirent* e;
        while (d && (e = readdir(d)) != nullptr) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (!Store::hasInfoFile(spool(name).c_str()))
                continue;
            (*sessions)++;
            int files = 0, tracks = 0, size = 0;
            Session::readInfo(spool(name).c_str(), &files, &tracks, &size);
            *sizeKB += size;
        }
        if (d)
            closedir(d);
    }

private:
    static int removeEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        ::remove(path);
        return 0;
    }

    std::string root_;
};

// A waiter that polls the queue like the protocol session does, without a client.
// `waiting` is signalled once the first look at the queue is recorded.
class PollingWaiter : public SessionWaiter {
public:
    int waitForSlot(Queue& queue, int limit, int id) override
    {
        lastLimit = limit;
        firstRank = queue.getRank(id);
        waiting.signal();
        while (queue.getRank(id) > limit) {
            if (cancel)
                return 1;
            usleep(5000);
        }
        return 0;
    }
    volatile bool cancel = false;
    int lastLimit = -99;
    int firstRank = -1;
    Handshake waiting;
};
