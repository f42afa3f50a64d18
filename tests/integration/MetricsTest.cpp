// "/metrics" against the running daemon, read by Prometheus' own consumers: its Python
// parser (python3-prometheus-client), promtool's checks, and a Prometheus server that
// scrapes the daemon; the figures are checked against what the simulator was made to
// do. Also the alert rules of the README, through promtool.
#include "DaemonHarness.h"
#include "WebClient.h"
#include "support/PollUntil.h"
#include "support/PortReservation.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Debian's Python, where python3-prometheus-client installs its module.
const char Python[] = "/usr/bin/python3";

struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;
    double value = 0;
};

// The page as Prometheus' parser read it.
struct ParsedPage {
    // "name type" of each family (counters named without "_total" by the parser, so
    // the gauge pyxserver_jobs and the counter pyxserver_jobs_total share a name).
    std::set<std::string> families;
    std::vector<Sample> samples;

    // The samples of name whose labels include labels.
    std::vector<Sample> find(
        const std::string& name, const std::map<std::string, std::string>& labels = {}) const
    {
        std::vector<Sample> found;
        for (const Sample& s : samples) {
            if (s.name != name)
                continue;
            bool all = true;
            for (const auto& l : labels) {
                auto at = s.labels.find(l.first);
                all = all && at != s.labels.end() && at->second == l.second;
            }
            if (all)
                found.push_back(s);
        }
        return found;
    }

    // The value of the one sample of name with labels; NaN (and a failure) when there
    // is none or more than one.
    double value(
        const std::string& name, const std::map<std::string, std::string>& labels = {}) const
    {
        std::vector<Sample> found = find(name, labels);
        EXPECT_EQ(1u, found.size()) << name;
        return found.size() == 1 ? found[0].value : NAN;
    }
};

bool havePrometheusParser()
{
    return access(Python, X_OK) == 0 &&
        std::system((std::string(Python) + " -c 'import prometheus_client' 2>/dev/null").c_str()) ==
        0;
}

std::string scriptPath()
{
    return std::string(DaemonHarness::sourceDir()) + "/tests/integration/metrics_parse.py";
}

class Metrics : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!havePrometheusParser())
            GTEST_SKIP() << "needs python3-prometheus-client";
        if (!haveTool("mkisofs"))
            GTEST_SKIP() << "needs mkisofs (genisoimage)";
    }

    // The daemon with o; the simulator's drives do not wait.
    void startDaemon(DaemonHarness::Options o)
    {
        o.env["PYXSIM_SPEEDUP"] = "0";
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    // GET /metrics: the answer, its body checked by promtool's linter when it is there.
    WebAnswer scrape()
    {
        WebAnswer answer = webGet(daemon_->port(), "/metrics");
        EXPECT_EQ(200, answer.status) << answer.raw;
        if (haveTool("promtool")) {
            DaemonHarness::Result lint = daemon_->runPath(
                "/usr/bin/promtool", {"promtool", "check", "metrics"}, answer.body);
            EXPECT_EQ(0, lint.status) << lint.out << lint.err;
        }
        return answer;
    }

    ParsedPage parse(const std::string& page)
    {
        ParsedPage parsed;
        DaemonHarness::Result r = daemon_->runPath(Python, {"python3", scriptPath()}, page);
        EXPECT_EQ(0, r.status) << r.err << "\n" << page;
        if (r.status != 0)
            return parsed;
        nlohmann::json doc = nlohmann::json::parse(r.out);
        for (const auto& f : doc["families"])
            parsed.families.insert(
                f["name"].get<std::string>() + " " + f["type"].get<std::string>());
        for (const auto& s : doc["samples"]) {
            Sample sample;
            sample.name = s["name"];
            for (const auto& l : s["labels"].items())
                sample.labels[l.key()] = l.value();
            sample.value = s["value"];
            parsed.samples.push_back(sample);
        }
        return parsed;
    }

    ParsedPage scrapeParsed() { return parse(scrape().body); }

    void sim(const std::vector<std::string>& args)
    {
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", args, "").status);
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

TEST_F(Metrics, PageServesPrometheusTextFormat)
{
    startDaemon(DaemonHarness::Options());
    WebAnswer answer = scrape();
    EXPECT_NE(std::string::npos,
        answer.header.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"))
        << answer.header;
    ParsedPage page = parse(answer.body);
    // Every family the page promises, with its type (counters named without "_total"
    // by the parser).
    const std::vector<std::pair<std::string, std::string>> families = {
        {"pyxserver_build_info", "gauge"},
        {"pyxserver_start_time_seconds", "gauge"},
        {"pyxserver_writer_state", "gauge"},
        {"pyxserver_writer_progress_ratio", "gauge"},
        {"pyxserver_writer_failures_in_a_row", "gauge"},
        {"pyxserver_writer_copies", "counter"},
        {"pyxserver_writer_written_bytes", "counter"},
        {"pyxserver_queue_jobs", "gauge"},
        {"pyxserver_jobs", "gauge"},
        {"pyxserver_jobs", "counter"},
        {"pyxserver_copy_retries", "counter"},
        {"pyxserver_connections_open", "gauge"},
        {"pyxserver_connections_max", "gauge"},
        {"pyxserver_sessions", "counter"},
        {"pyxserver_refused_connections", "counter"},
        {"pyxserver_login_failures", "counter"},
        {"pyxserver_projects_open", "gauge"},
        {"pyxserver_projects_max", "gauge"},
        {"pyxserver_spool_used_bytes", "gauge"},
        {"pyxserver_spool_limit_bytes", "gauge"},
        {"pyxserver_spool_evictions", "counter"},
        {"pyxserver_upload_bytes", "counter"},
        {"pyxserver_http_requests", "counter"},
        {"pyxserver_http_refused", "counter"},
        {"pyxserver_configuration_error", "gauge"},
        {"process_cpu_seconds", "counter"},
        {"process_resident_memory_bytes", "gauge"},
        {"process_open_fds", "gauge"},
        {"process_max_fds", "gauge"},
        {"process_start_time_seconds", "gauge"},
        {"process_threads", "gauge"},
    };
    for (const auto& f : families)
        EXPECT_EQ(1u, page.families.count(f.first + " " + f.second)) << f.first << " " << f.second;

    EXPECT_EQ(1, page.value("pyxserver_build_info"));
    EXPECT_FALSE(page.find("pyxserver_build_info")[0].labels["version"].empty());
    double now = (double)time(nullptr);
    double started = page.value("pyxserver_start_time_seconds");
    EXPECT_GT(started, now - 600);
    EXPECT_LE(started, now);
    EXPECT_GT(page.value("process_start_time_seconds"), now - 600);
    EXPECT_GT(page.value("process_threads"), 1);
    EXPECT_GT(page.value("process_open_fds"), 2);
    EXPECT_GT(page.value("process_resident_memory_bytes"), 1e6);
    EXPECT_EQ(0, page.value("pyxserver_configuration_error"));
    EXPECT_EQ(
        0, page.value("pyxserver_writer_copies_total", {{"writer", "2"}, {"result", "written"}}));

    // Each writer (the reader too) is in exactly one state, and every state of the
    // JSON status has its series.
    nlohmann::json status = nlohmann::json::parse(webGet(daemon_->port(), "/status.json").body);
    ASSERT_EQ(2u, status["writers"].size());
    for (const auto& w : status["writers"]) {
        std::string number = std::to_string(w["number"].get<int>());
        std::vector<Sample> states = page.find("pyxserver_writer_state", {{"writer", number}});
        EXPECT_EQ(9u, states.size()) << number;
        double sum = 0;
        for (const Sample& s : states) {
            sum += s.value;
            EXPECT_EQ(w["type"].get<std::string>(), s.labels.at("type"));
        }
        EXPECT_EQ(1, sum) << number;
        EXPECT_EQ(1,
            page.value("pyxserver_writer_state",
                {{"writer", number}, {"state", w["state"].get<std::string>()}}));
    }

    // HEAD: the header alone.
    WebAnswer head = webRequest(daemon_->port(), "HEAD /metrics HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, head.status);
    EXPECT_TRUE(head.body.empty());
}

// Two copies written and one failed, as the simulator's writer did them; the spool and
// upload figures after the uploads.
TEST_F(Metrics, CopiesJobsAndUploadsCountWhatHappened)
{
    DaemonHarness::Options o;
    o.drives = {"reader", "cd-writer"};
    // The failed copy is tried once: each try on the writer counts.
    o.items["copyRetries"] = "0";
    startDaemon(o);
    ParsedPage before = scrapeParsed();
    EXPECT_EQ(0, before.value("pyxserver_upload_bytes_total"));
    EXPECT_EQ(0, before.value("pyxserver_spool_used_bytes"));

    const std::string bytes(5000, 'x');
    std::unique_ptr<TestClient> client =
        oneFileProject(daemon_->port(), "twice", {"setCopies 2"}, bytes);
    ParsedPage uploaded = scrapeParsed();
    EXPECT_EQ(5000, uploaded.value("pyxserver_upload_bytes_total"));
    // The spool counts each write in whole kilobytes.
    EXPECT_EQ(5 * 1024, uploaded.value("pyxserver_spool_used_bytes"));
    EXPECT_EQ(1, uploaded.value("pyxserver_projects_open"));
    EXPECT_EQ(1, uploaded.value("pyxserver_connections_open"));
    EXPECT_EQ(1, uploaded.value("pyxserver_sessions_total"));

    EXPECT_EQ("OK cdrecord success", client->ask("burnSession", nullptr, 120000));
    client.reset();

    sim({"fault", "1", "write-error"});
    client = oneFileProject(daemon_->port(), "broken", {}, "one copy that fails\n");
    EXPECT_EQ("ERR", client->ask("burnSession", nullptr, 120000).substr(0, 3));
    client.reset();
    sim({"fault", "1", "none"});

    ParsedPage after = scrapeParsed();
    EXPECT_EQ(
        2, after.value("pyxserver_writer_copies_total", {{"writer", "2"}, {"result", "written"}}));
    EXPECT_EQ(
        1, after.value("pyxserver_writer_copies_total", {{"writer", "2"}, {"result", "failed"}}));
    EXPECT_EQ(
        0, after.value("pyxserver_writer_copies_total", {{"writer", "1"}, {"result", "written"}}));
    EXPECT_EQ(
        0, after.value("pyxserver_writer_copies_total", {{"writer", "1"}, {"result", "failed"}}));
    EXPECT_EQ(1, after.value("pyxserver_jobs_total", {{"kind", "burn"}, {"result", "done"}}));
    EXPECT_EQ(1, after.value("pyxserver_jobs_total", {{"kind", "burn"}, {"result", "failed"}}));
    EXPECT_EQ(0, after.value("pyxserver_jobs_total", {{"kind", "copy"}, {"result", "done"}}));
    for (const Sample& s : after.find("pyxserver_jobs"))
        EXPECT_EQ(0, s.value) << s.labels.at("state");

    // The bytes written are those the usage records give the written copies.
    double recorded = 0;
    std::istringstream sessions(DaemonHarness::readFile(daemon_->path("log/sessions")));
    for (std::string line; std::getline(sessions, line);) {
        std::vector<std::string> words;
        std::istringstream in(line);
        for (std::string w; in >> w;)
            words.push_back(w);
        if (words.size() >= 3 && words.back() == "OK")
            recorded += std::stod(words[words.size() - 3]);
    }
    EXPECT_GT(recorded, 0);
    EXPECT_EQ(recorded, after.value("pyxserver_writer_written_bytes_total", {{"writer", "2"}}));
    EXPECT_EQ(5000 + 20, after.value("pyxserver_upload_bytes_total"));
    EXPECT_EQ(1, after.value("pyxserver_writer_state", {{"writer", "2"}, {"state", "free"}}));
}

// A copy that failed on its writer is written again on the other one: one retry, one
// failed try on the first writer, the copy written on the second, the job done.
TEST_F(Metrics, ACopyWrittenAgainCountsAsRetry)
{
    DaemonHarness::Options o;
    o.drives = {"reader", "cd-writer", "cd-writer"};
    o.items["copyRetries"] = "1";
    startDaemon(o);
    EXPECT_EQ(0, scrapeParsed().value("pyxserver_copy_retries_total"));
    // The job takes the first writer, whose queue it heads first.
    sim({"fault", "1", "write-error"});
    std::unique_ptr<TestClient> client = oneFileProject(daemon_->port(), "again", {}, "bytes\n");
    EXPECT_EQ("OK cdrecord success", client->ask("burnSession", nullptr, 120000));
    client.reset();
    sim({"fault", "1", "none"});

    ParsedPage page = scrapeParsed();
    EXPECT_EQ(1, page.value("pyxserver_copy_retries_total"));
    EXPECT_EQ(
        1, page.value("pyxserver_writer_copies_total", {{"writer", "2"}, {"result", "failed"}}));
    EXPECT_EQ(
        0, page.value("pyxserver_writer_copies_total", {{"writer", "2"}, {"result", "written"}}));
    EXPECT_EQ(
        1, page.value("pyxserver_writer_copies_total", {{"writer", "3"}, {"result", "written"}}));
    EXPECT_EQ(1, page.value("pyxserver_jobs_total", {{"kind", "burn"}, {"result", "done"}}));
}

// A writer that failed as often in a row as writerFailuresToPause allows is paused:
// its state series says so (and no other state), with its failures in a row; a paused
// writer that holds no job is in no other state.
TEST_F(Metrics, APausedWritersStateSeriesSaysPaused)
{
    DaemonHarness::Options o;
    o.drives = {"reader", "cd-writer"};
    o.items["copyRetries"] = "0";
    o.items["writerFailuresToPause"] = "1";
    startDaemon(o);
    ParsedPage before = scrapeParsed();
    EXPECT_EQ(0, before.value("pyxserver_writer_state", {{"writer", "2"}, {"state", "paused"}}));
    EXPECT_EQ(0, before.value("pyxserver_writer_failures_in_a_row", {{"writer", "2"}}));

    sim({"fault", "1", "write-error"});
    std::unique_ptr<TestClient> client = oneFileProject(daemon_->port(), "fails", {}, "bytes\n");
    EXPECT_EQ("ERR", client->ask("burnSession", nullptr, 120000).substr(0, 3));
    client.reset();
    sim({"fault", "1", "none"});

    // The job's reply comes after the writer is freed and its health noted.
    ParsedPage page = scrapeParsed();
    EXPECT_EQ(1, page.value("pyxserver_writer_state", {{"writer", "2"}, {"state", "paused"}}));
    double states = 0;
    for (const Sample& s : page.find("pyxserver_writer_state", {{"writer", "2"}}))
        states += s.value;
    EXPECT_EQ(1, states);
    EXPECT_EQ(9u, page.find("pyxserver_writer_state", {{"writer", "2"}}).size());
    EXPECT_EQ(1, page.value("pyxserver_writer_failures_in_a_row", {{"writer", "2"}}));
    EXPECT_EQ(0, page.value("pyxserver_writer_state", {{"writer", "1"}, {"state", "paused"}}));
}

// The most writers the server drives, each with its speed items in the configuration
// and its series on the page.
TEST_F(Metrics, TwentyWritersEachHaveTheirSeries)
{
    DaemonHarness::Options o;
    o.drives.assign(20, "cd-writer");
    o.autoloadMedium = "";
    startDaemon(o);
    ParsedPage page = scrapeParsed();
    EXPECT_EQ(0, page.value("pyxserver_configuration_error"));
    EXPECT_EQ(20u, page.find("pyxserver_queue_jobs").size());
    for (int w = 1; w <= 20; w++) {
        std::string number = std::to_string(w);
        EXPECT_EQ(1, page.value("pyxserver_writer_state", {{"writer", number}, {"state", "free"}}));
        EXPECT_EQ(0,
            page.value(
                "pyxserver_writer_copies_total", {{"writer", number}, {"result", "failed"}}));
    }
}

// Refused sessions and logins, answered and refused web requests; and no label names a
// user or a peer address whatever the clients did.
TEST_F(Metrics, RefusalsCountWithoutNamingClients)
{
    DaemonHarness::Options o;
    o.items["maxOpenConnections"] = "1";
    o.accounts = {{"alice", "secret"}};
    o.env["PYX_LOGIN_PAUSE_MILLIS"] = "1";
    startDaemon(o);

    TestClient first(daemon_->port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(first.openProtocol(greeting));
    EXPECT_EQ("OK ", first.ask("setProtocol 3"));
    EXPECT_EQ("ERR Invalid password.", first.ask("login alice wrong"));
    EXPECT_EQ("OK LOGIN completed", first.ask("login alice secret"));
    TestClient second(daemon_->port());
    std::vector<std::string> refused;
    second.openProtocol(refused);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ("ERR 1 users (the maximum) are already connected", refused.back());
    second.close();

    EXPECT_EQ(404, webGet(daemon_->port(), "/no-such-page.html").status);
    std::string tooManyHeaders = "GET / HTTP/1.0\r\n";
    // One header line beyond the most a request may have.
    for (int i = 0; i <= 100; i++)
        tooManyHeaders += "X-Filler: " + std::to_string(i) + "\r\n";
    EXPECT_EQ(0, webRequest(daemon_->port(), tooManyHeaders + "\r\n").status);

    // Each verdict is counted before the greeting's final reply.
    ParsedPage page = scrapeParsed();
    EXPECT_EQ(1, page.value("pyxserver_refused_connections_total"));
    EXPECT_EQ(1, page.value("pyxserver_sessions_total"));
    EXPECT_EQ(1, page.value("pyxserver_login_failures_total"));
    EXPECT_EQ(1, page.value("pyxserver_connections_max"));
    EXPECT_EQ(1, page.value("pyxserver_http_requests_total", {{"code", "404"}}));
    // This page itself is counted once it is sent.
    EXPECT_EQ(0, page.value("pyxserver_http_requests_total", {{"code", "200"}}));
    EXPECT_EQ(1, scrapeParsed().value("pyxserver_http_requests_total", {{"code", "200"}}));
    EXPECT_EQ(1, page.value("pyxserver_http_refused_total", {{"reason", "bad_request"}}));
    EXPECT_EQ(0, page.value("pyxserver_http_refused_total", {{"reason", "too_slow"}}));

    for (const Sample& s : page.samples)
        for (const auto& l : s.labels) {
            EXPECT_EQ(std::string::npos, l.second.find("alice")) << s.name;
            EXPECT_EQ(std::string::npos, l.second.find("127.0.0.1")) << s.name;
        }
}

// The drive's identity comes from the drive: quotes, backslashes, braces, a control
// byte and a byte that is no UTF-8 stay inside one label value.
TEST_F(Metrics, HostileWriterNamesStayOneLabelValue)
{
    DaemonHarness::Options o;
    o.drives = {};
    o.beforeStart = [](DaemonHarness& h) {
        EXPECT_EQ(0, h.runProgram("Pyxsim", {"reset"}, "").status);
        DaemonHarness::Result added = h.runProgram("Pyxsim",
            {"add", "cd-writer", "--vendor", "Ev\"l\\n", "--product", "x} 1\x01\xff,y=\"z\""}, "");
        EXPECT_EQ(0, added.status) << added.out << added.err;
    };
    startDaemon(o);
    ParsedPage page = scrapeParsed();
    std::vector<Sample> states = page.find("pyxserver_writer_state");
    ASSERT_EQ(9u, states.size());
    std::string type = states[0].labels.at("type");
    for (const Sample& s : states) {
        EXPECT_EQ(3u, s.labels.size());
        EXPECT_EQ(type, s.labels.at("type"));
        EXPECT_EQ("1", s.labels.at("writer"));
    }
    EXPECT_EQ(1, page.value("pyxserver_writer_state", {{"state", "free"}}));
    EXPECT_NE(std::string::npos, type.find("Ev\"l\\n")) << type;
    EXPECT_NE(std::string::npos, type.find(",y=\"z\"")) << type;
    // The name /status.json gives (where the byte that is no UTF-8 is U+FFFD already),
    // with the control byte U+FFFD as well.
    nlohmann::json status = nlohmann::json::parse(webGet(daemon_->port(), "/status.json").body);
    std::string expected;
    for (char c : status["writers"][0]["type"].get<std::string>())
        expected += (unsigned char)c < 0x20 ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    EXPECT_EQ(expected, type);
    EXPECT_NE(std::string::npos, type.find("1\xEF\xBF\xBD\xEF\xBF\xBD,y")) << type;
}

// Starts Prometheus on 127.0.0.1 with a throw-away storage folder, scraping target
// every second; ended (by its pid) and its folder removed with the object.
class PrometheusServer {
public:
    PrometheusServer(const std::string& target)
    {
        if (!reservation_.reserve())
            return;
        port_ = reservation_.port();
        std::string config = "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                             "scrape_configs:\n  - job_name: pyxserver\n    static_configs:\n"
                             "      - targets: ['" +
            target + "']\n";
        DaemonHarness::writeFile(dir_.path() + "/prometheus.yml", config);
        std::vector<std::string> args = {"prometheus",
            "--config.file=" + dir_.path() + "/prometheus.yml",
            "--storage.tsdb.path=" + dir_.path() + "/data",
            "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int log = open((dir_.path() + "/prometheus.log").c_str(),
            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
            }
            execv("/usr/bin/prometheus", argv.data());
            _exit(127);
        }
        if (log >= 0)
            close(log);
    }
    ~PrometheusServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }

    // Waits until Prometheus answers ready (true), at most millis.
    bool waitReady(int millis)
    {
        if (pid_ <= 0)
            return false;
        bool ready = pollUntil([&] { return webGet(port_, "/-/ready").status == 200; }, millis);
        reservation_.release();
        return ready;
    }

    // The value of the instant query's one result, or "" when it has none (yet).
    std::string query(const std::string& promql)
    {
        std::string escaped;
        for (unsigned char c : promql) {
            if (isalnum(c) || c == '_')
                escaped += (char)c;
            else {
                char hex[4];
                snprintf(hex, sizeof hex, "%%%02X", c);
                escaped += hex;
            }
        }
        WebAnswer a = webGet(port_, "/api/v1/query?query=" + escaped);
        if (a.status != 200)
            return "";
        nlohmann::json doc = nlohmann::json::parse(a.body, nullptr, false);
        if (doc.is_discarded() || doc["status"] != "success" || doc["data"]["result"].size() != 1)
            return "";
        return doc["data"]["result"][0]["value"][1].get<std::string>();
    }

    std::string log() const { return DaemonHarness::readFile(dir_.path() + "/prometheus.log"); }

private:
    TempDir dir_{"metrics-prometheus"};
    PortReservation reservation_;
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(Metrics, PrometheusScrapesTheDaemon)
{
    if (access("/usr/bin/prometheus", X_OK) != 0)
        GTEST_SKIP() << "needs prometheus";
    DaemonHarness::Options o;
    o.drives = {"reader", "cd-writer"};
    startDaemon(o);
    std::unique_ptr<TestClient> client = oneFileProject(daemon_->port(), "scraped", {}, "bytes\n");
    EXPECT_EQ("OK cdrecord success", client->ask("burnSession", nullptr, 120000));
    client.reset();

    PrometheusServer prometheus("127.0.0.1:" + std::to_string(daemon_->port()));
    ASSERT_TRUE(prometheus.waitReady(30000)) << prometheus.log();
    // The handshake: the first scrape that stored the copy.
    std::string written;
    EXPECT_TRUE(pollUntil(
        [&] {
            written = prometheus.query(
                "pyxserver_writer_copies_total{job=\"pyxserver\",writer=\"2\",result=\"written\"}");
            return !written.empty();
        },
        30000))
        << prometheus.log();
    EXPECT_EQ("1", written);
    EXPECT_EQ("1", prometheus.query("up{job=\"pyxserver\"}"));
}

// The fenced yaml block of the README's "Monitoring" section that follows the first
// mention of after; "" when there is none.
std::string readmeBlock(const std::string& after)
{
    std::string readme =
        DaemonHarness::readFile(std::string(DaemonHarness::sourceDir()) + "/README.md");
    size_t section = readme.find("\n## Monitoring\n");
    size_t end = section == std::string::npos ? section : readme.find("\n## ", section + 1);
    size_t named = section == std::string::npos ? section : readme.find(after, section);
    size_t open = named == std::string::npos ? named : readme.find("```yaml\n", named);
    if (open == std::string::npos || open > end)
        return "";
    open += 8;
    size_t close = readme.find("```", open);
    return close == std::string::npos ? "" : readme.substr(open, close - open);
}

// The README's scrape job and alert rules, as an operator copies them: promtool finds
// them valid.
TEST(MetricsReadme, ScrapeJobAndAlertRulesPassPromtool)
{
    if (access("/usr/bin/promtool", X_OK) != 0)
        GTEST_SKIP() << "needs promtool (prometheus)";
    std::string config = readmeBlock("prometheus.yml");
    std::string rules = readmeBlock("pyxserver-rules.yml");
    ASSERT_NE(std::string::npos, config.find("job_name: pyxserver"));
    ASSERT_NE(std::string::npos, rules.find("alert:"));

    TempDir dir("metrics-rules");
    dir.write("prometheus.yml", config);
    dir.write("pyxserver-rules.yml", rules);
    std::string out = shell("/usr/bin/promtool check config " + dir.path("prometheus.yml") +
        " && /usr/bin/promtool check rules " + dir.path("pyxserver-rules.yml") +
        "; echo status=$?");
    EXPECT_NE(std::string::npos, out.find("SUCCESS: 3 rules found")) << out;
    EXPECT_NE(std::string::npos, out.find("status=0")) << out;
    for (const char* metric :
        {"pyxserver_writer_state{state=\"paused\"}", "pyxserver_spool_used_bytes",
            "pyxserver_spool_limit_bytes", "pyxserver_writer_copies_total{result=\"failed\"}"})
        EXPECT_NE(std::string::npos, rules.find(metric)) << metric;
}

} // namespace
