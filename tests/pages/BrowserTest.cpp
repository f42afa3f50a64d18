// The pages in a real browser: Debian's chromium, headless, against the page server on a
// port of 127.0.0.1, with a writer busy, a German reader, the about page and the refresh.
// A screenshot of the status page is kept in the build folder (status-page.png).
#include "config/CheckResults.h"
#include "config/EditorValues.h"
#include "pages/ConfigEditor.h"
#include "pages/FormHandler.h"
#include "pages/HTTPServer.h"
#include "pages/PasswordGuard.h"
#include "pages/Status.h"

#include "../web/WebSandbox.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "net/ServerSocket.h"
#include "net/Socket.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "support/PortReservation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char Chromium[] = "/usr/bin/chromium";

// The page server of the daemon on its own port, each connection on its own thread.
class PageServer {
public:
    explicit PageServer(int port) : port_(port), listener_(port_, 1, 10)
    {
        accepting_ = std::thread([this] { acceptLoop(); });
    }
    ~PageServer()
    {
        stopping_ = true;
        int fd = socket(AF_INET, SOCK_STREAM, 0); // wakes the accept
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, (sockaddr*)&a, sizeof a);
        close(fd);
        accepting_.join();
        std::lock_guard<std::mutex> guard(mutex_);
        for (std::thread& t : connections_)
            t.join();
    }
    int port() const { return port_; }
    int served() const { return served_.load(); }

private:
    void acceptLoop()
    {
        for (int n = 1; !stopping_; n++) {
            Socket* socket = listener_.accept();
            if (stopping_) {
                socket->setLingerMillis(0);
                delete socket;
                return;
            }
            std::lock_guard<std::mutex> guard(mutex_);
            connections_.emplace_back([this, socket, n] {
                socket->setLingerMillis(200);
                try {
                    HTTPServer(*socket, n, nullptr).run();
                    served_++;
                } catch (Exception* e) {
                    delete e;
                }
                delete socket;
            });
        }
    }

    int port_;
    ServerSocket listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> served_{0};
    std::thread accepting_;
    std::mutex mutex_; // guards connections_
    std::vector<std::thread> connections_;
};

// Runs chromium headless with args (the fixed flags first) and a fresh profile; its
// standard output, or "" when it failed or took longer than a minute. With stopWhen,
// chromium is ended (by its pid) as soon as stopWhen() is true, and "stopped" returned.
std::string chromium(const std::vector<std::string>& args, const std::string& profile,
    const std::function<bool()>& stopWhen = nullptr)
{
    std::vector<std::string> argv = {Chromium, "--headless", "--disable-gpu", "--disable-quic",
        "--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--user-data-dir=" + profile};
    if (geteuid() == 0)
        argv.push_back("--no-sandbox"); // chromium's sandbox refuses to run as root
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    if (pipe(out) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0); // chromium and its helpers in a group of their own, ended together
        dup2(out[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        close(out[0]);
        std::vector<char*> cargs;
        for (std::string& a : argv)
            cargs.push_back(&a[0]);
        cargs.push_back(nullptr);
        execv(Chromium, cargs.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    // The pipe ends when chromium and its helpers are done; a minute at most.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);;) {
        struct timeval tv = {0, 100000};
        fd_set set;
        FD_ZERO(&set);
        FD_SET(out[0], &set);
        if (select(out[0] + 1, &set, nullptr, nullptr, &tv) > 0) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, size_t(n));
        }
        if (stopWhen && stopWhen()) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(out[0]);
            return "stopped";
        }
        if (std::chrono::steady_clock::now() > end) {
            kill(-pid, SIGKILL);
            text.clear();
            break;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(Chromium, X_OK) != 0)
            GTEST_SKIP() << "needs Debian's chromium (scripts/install-deps)";
        std::filesystem::copy(std::string(PYX_SOURCE_DIR) + "/http", box_.httpDir(),
            std::filesystem::copy_options::recursive |
                std::filesystem::copy_options::overwrite_existing);
        WriterEntry entries[3];
        const char* names[] = {"PYXSIM CD-ROM 48x", "PYXSIM CD-RW 52x", "PYXSIM DVD-RW DVD+RW 16"};
        const char* media[] = {"-", "CD-R, CD-RW", "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW"};
        for (int i = 0; i < 3; i++) {
            entries[i].typeName = names[i];
            entries[i].mediaText = media[i];
        }
        WriterTable::instance().publish(entries, 3, true, 52);
        WriterStatus::slot(1).state = WriterStatus::Writing;
        WriterStatus::slot(1).percent = 42;
        Status::instance().clear();
        for (int i = 0; i < 12; i++)
            Status::instance().addHistory(String("26-12-21"),
                String(("09:1" + std::to_string(i % 10)).c_str()), String("anna@10.0.0.7"),
                1024 * (200 + 37 * i), String(i % 5 == 4 ? "cdrecord timeout" : "OK"));
        // The refresh leads to portNo: the port of our page server.
        // Held until the page server listens (see support/PortReservation.h).
        reservation_.reset(new PortReservation());
        ASSERT_TRUE(reservation_->reserve());
        port_ = reservation_->port();
        box_.root().write("etc/config", "portNo " + std::to_string(port_) + "\n");
        Config::destroy();
        Config::load(String(""));
        CheckResults::instance().setToolVersion(
            CheckResults::MkisofsVersion, String("mkisofs 2.01-browsertest"));
        profile_ = box_.root().path("profile");
    }
    void TearDown() override
    {
        WriterStatus::slot(1).state = WriterStatus::Free;
        WriterStatus::slot(1).percent = 0;
        WriterTable::instance().clear();
        Status::instance().clear();
    }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
    }
    void startServer()
    {
        server_.reset(new PageServer(port_));
        reservation_.reset();
    }

    WebSandbox box_;
    int port_ = 0;
    std::string profile_;
    std::unique_ptr<PortReservation> reservation_;
    std::unique_ptr<PageServer> server_;
};

TEST_F(BrowserTest, StatusPageShowsTheBusyWriter)
{
    startServer();
    std::string dom = chromium(
        {"--lang=en-US", "--accept-lang=en-US", "--dump-dom", url("/status.html")}, profile_);
    ASSERT_FALSE(dom.empty()) << "chromium failed";
    EXPECT_NE(std::string::npos, dom.find("writing (cdrecord)")) << dom;
    EXPECT_NE(std::string::npos, dom.find("42%"));
    EXPECT_NE(std::string::npos, dom.find("PYXSIM CD-RW 52x"));
    EXPECT_NE(std::string::npos, dom.find(">free<"));
    std::string shot = std::string(PYX_BUILD_DIR) + "/status-page.png";
    unlink(shot.c_str());
    chromium({"--lang=en-US", "--accept-lang=en-US", "--hide-scrollbars", "--window-size=1280,1100",
                 "--screenshot=" + shot, url("/status.html")},
        profile_ + "-shot");
    EXPECT_EQ(0, access(shot.c_str(), R_OK)) << "the screenshot " << shot;
}

TEST_F(BrowserTest, GermanReaderGetsTheGermanWords)
{
    startServer();
    std::string dom =
        chromium({"--lang=de", "--accept-lang=de", "--dump-dom", url("/status.html")}, profile_);
    ASSERT_FALSE(dom.empty()) << "chromium failed";
    EXPECT_NE(std::string::npos, dom.find(">Brenner<")) << dom;
    EXPECT_NE(std::string::npos, dom.find("brennt (cdrecord)"));
    EXPECT_NE(std::string::npos, dom.find(">Verlauf<"));
}

TEST_F(BrowserTest, AboutPageListsTheToolVersions)
{
    startServer();
    std::string dom = chromium({"--lang=en-US", "--dump-dom", url("/about.html")}, profile_);
    ASSERT_FALSE(dom.empty()) << "chromium failed";
    EXPECT_NE(std::string::npos, dom.find("mkisofs 2.01-browsertest")) << dom;
    EXPECT_NE(std::string::npos, dom.find("Pyxserver 2.6.5d"));
}

TEST_F(BrowserTest, StatusPageRefreshesItself)
{
    startServer();
    // The browser stays on the page; it is stopped once it has come back for it twice.
    std::string result = chromium({"--lang=en-US", url("/status.html?interval=1")}, profile_,
        [this] { return server_->served() >= 3; });
    EXPECT_EQ("stopped", result) << "the page was fetched " << server_->served() << " times";
}

// A page beside the configuration page that drives it as an administrator would: it
// loads the page in a frame, ticks the box "overburnSupport", types password, submits,
// and copies what the answer shows into its own DOM (the state of the box and the note
// beside the password field).
const char AdminDriver[] =
    "<html><body><pre id=\"result\">waiting</pre>\n"
    "<iframe id=\"f\" src=\"/config/\"></iframe>\n<script>\n"
    "var step = 0; var f = document.getElementById('f');\n"
    "f.onload = function() {\n"
    "  var d = f.contentDocument;\n"
    "  if (step++ == 0) {\n"
    "    d.querySelector('input[type=checkbox][name=overburnSupport]').checked = true;\n"
    "    d.querySelector('input[name=password]').value = location.hash.substring(1);\n"
    "    d.querySelector('form').submit();\n"
    "    return;\n"
    "  }\n"
    "  var box = d.querySelector('input[type=checkbox][name=overburnSupport]');\n"
    "  document.getElementById('result').textContent = 'box=' + (box && box.checked) + ' note=' +\n"
    "    d.getElementById('passwordMessage').textContent + ' end';\n"
    "};\n</script></body></html>\n";

class EditorBrowserTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        if (IsSkipped())
            return;
        box_.writeHttp("admin-driver.html", AdminDriver);
        // Drives whose speed items exist, as detection leaves them.
        WriterEntry entries[3];
        for (int i = 0; i < 3; i++) {
            entries[i] = WriterTable::instance().getEntry(i);
            entries[i].configKey = ("device.PYXSIM-" + std::to_string(i + 1)).c_str();
            for (const char* type : WriterEntry::mediumTypeNames)
                Config::instance().ensureIntegerItem(
                    (std::string(entries[i].configKey.cText()) + "." + type).c_str(), 0);
        }
        WriterTable::instance().publish(entries, 3, true, 52);
        Config::instance().setPassword("adminpw");
        EditorValues::instance().startFrom(Config::instance());
        ConfigEditor::install();
        PasswordGuard::instance().forget();
    }
    void TearDown() override
    {
        FormHandler::install(nullptr);
        PasswordGuard::instance().forget();
        BrowserTest::TearDown();
    }
    // What the driver page found after the answer to its form.
    std::string submitAs(const std::string& password)
    {
        std::string dom = chromium({"--lang=en-US", "--virtual-time-budget=20000", "--dump-dom",
                                       url("/admin-driver.html#" + password)},
            profile_);
        size_t at = dom.find("<pre id=\"result\">");
        return at == std::string::npos ? dom
                                       : dom.substr(at + 17, dom.find("</pre>", at) - at - 17);
    }
};

TEST_F(EditorBrowserTest, TheAdministratorTicksABoxAndSaves)
{
    startServer();
    EXPECT_EQ("box=true note= end", submitAs("adminpw"));
    EXPECT_EQ("portNo=" + std::to_string(port_) + "\noverburnSupport=on\n",
        box_.root().read("etc/config"));
    EXPECT_TRUE(EditorValues::instance().getBoolean("overburnSupport"));
}

TEST_F(EditorBrowserTest, AWrongPasswordShowsTheNoteAndChangesNothing)
{
    startServer();
    std::string before = box_.root().read("etc/config");
    EXPECT_EQ("box=true note=Invalid password end", submitAs("guess"));
    EXPECT_EQ(before, box_.root().read("etc/config"));
    EXPECT_FALSE(EditorValues::instance().getBoolean("overburnSupport"));
}

} // namespace
