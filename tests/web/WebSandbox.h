// A throw-away configuration and HTTP directory for the template and page tests: the
// configuration loaded from etc/config with the given lines, the environment pointing
// into the folder, the log in its log/ folder.
#pragma once

#include "config/Config.h"
#include "foundation/Log.h"
#include "web/HTTPRequest.h"

#include "MemoryStream.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

class WebSandbox {
public:
    explicit WebSandbox(const std::string& configLines = "") : root_("pyx-web")
    {
        for (const char* dir :
            {"etc", "log", "http", "http/config", "http/Tessera", "http/Tessera/i18n", "spool"})
            mkdir(root_.path(dir).c_str(), 0755);
        root_.write("etc/config", configLines);
        setenv("PyxserverConfig", root_.path("etc/config").c_str(), 1);
        setenv("HTTPDIR", root_.path("http").c_str(), 1);
        setenv("LOGDIR", root_.path("log").c_str(), 1);
        setenv("SPOOLDIR", root_.path("spool").c_str(), 1);
        Log::instance().configure(5, "", false, root_.path("log").c_str());
        Log::instance().open(false);
        Config::load(String(""));
    }
    ~WebSandbox()
    {
        Config::destroy();
        Log::instance().close();
    }

    std::string httpDir() const { return root_.path("http"); }
    void writeHttp(const std::string& name, const std::string& text) const
    {
        root_.write("http/" + name, text);
    }
    const TempDir& root() const { return root_; }

    // A request read from bytes ("GET / HTTP/1.0\r\n" + headers + "\r\n").
    static std::unique_ptr<HTTPRequest> request(const std::string& headers = "")
    {
        MemoryStream stream("GET / HTTP/1.0\r\n" + headers + "\r\n");
        return std::unique_ptr<HTTPRequest>(new HTTPRequest(stream.in()));
    }

private:
    TempDir root_;
};
