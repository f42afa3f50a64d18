// The web server of one connection: routing, files, pages and forms.
#include "pages/HTTPServer.h"

#include "config/Config.h"
#include "config/ConfigErrorRecord.h"
#include "config/EditorValues.h"
#include "config/ReloadControl.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/MonotonicClock.h"
#include "foundation/MutexLock.h"
#include "foundation/Version.h"
#include "net/InputStream.h"
#include "net/Socket.h"
#include "pages/AboutPage.h"
#include "pages/FormHandler.h"
#include "pages/MetricsPage.h"
#include "pages/MetricsText.h"
#include "pages/PasswordGuard.h"
#include "pages/WriterForms.h"
#include "pages/ProtocolSessionFactory.h"
#include "pages/Status.h"
#include "pages/WebStart.h"
#include "pages/api/JSONAPI.h"
#include "web/FormData.h"
#include "web/Html.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"
#include "web/PageFiles.h"
#include "web/RequestArrival.h"
#include "web/Templates.h"
#include "web/WebRefusals.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

// Serves a connection's single request from parse to logged answer. run() admits the connection,
// parses the request and either leaves it to a protocol session or passes it to runRequest(),
// which sends GET and HEAD to serveGet() and a form to servePost(). Both normally end in serve(),
// which finds the file and, for a page, fills in the generated parts, then the general markers.
// Every response goes out through answer(), which also logs it. Connections share the active
// request count, the status page counter and the form mutex, which keeps one form's editor values
// apart from another's until its page is sent.
std::atomic<int> HTTPServer::active_{0};

namespace {

// Serialises the handling of submitted configuration forms, from before the body is
// read until the editor values are reset after the answer. Taken before the
// configuration's locks.
pthread_mutex_t formMutex = PTHREAD_MUTEX_INITIALIZER;

// Numbers the status pages served.
std::atomic<int> statusPageCounter{0};

const char ProtocolMethod[] = "PyxP";
// The burn page runs its one script from its own file and talks to this server only;
// the shared page head brings its style inline.
const char BurnPagePolicy[] = "default-src 'none'; script-src 'self'; style-src 'self' "
                              "'unsafe-inline'; img-src 'self'; connect-src 'self'; "
                              "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
// The longest rest of a "PyxP" line that is read before the protocol starts.
const int MaxProtocolLine = 8191;

bool endsWith(const std::string& text, const char* ending)
{
    size_t n = strlen(ending);
    // The size test comes first because text.size() - n is unsigned and would wrap for a text
    // shorter than the ending.
    return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

// A page: its markers are filled in, so it is read through the templates.
bool isPageName(const std::string& path)
{
    return endsWith(path, ".html") || endsWith(path, ".htm") || endsWith(path, ".jnlp");
}

std::string httpDir()
{
    std::string dir = Config::instance().getActiveValue("httpDir").cText();
    // Paths appended to this directory begin with "/", so "/www/" becomes "/www" and no double
    // slash arises. A lone "/" is kept.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// The program version as the client's version files name it: its numbers alone.
std::string clientVersion()
{
    return PYX_VERSION_NUMBERS;
}

// The pages of the graphical client lead to its explanation when the client is not
// installed (this server does not ship it).
std::string clientPageFallback(std::string uri, const std::string& dir)
{
    // Noted before uri can change, so that a request already redirected to swing.html still goes
    // through the second test. When the client itself is missing as well, info.html wins over
    // swing.html.
    bool netscape = uri == "/Tessera/4netscape.html";
    if (netscape && !Templates::fileExists(dir + "/Tessera/4netscape/swing.jar"))
        uri = "/Tessera/4netscape/swing.html";
    if (netscape || endsWith(uri, "/4MJR.html") || endsWith(uri, "/4pluginIE.html") ||
        endsWith(uri, "/4pluginRSA.html")) {
        if (!Templates::fileExists(dir + "/Tessera/4pluginRSA/Tessera.jar") ||
            !Templates::fileExists(dir + "/Tessera/4pluginRSA/version-" + clientVersion()))
            uri = "/Tessera/4pluginRSA/info.html";
    }
    return uri;
}

// Counts a request as active for its lifetime, unless MaxActiveRequests are.
class Admission {
public:
    explicit Admission(std::atomic<int>& active) : active_(active)
    {
        // fetch_add returns the count before this request: with 63 active the next one is admitted
        // as the 64th, and with 64 active it is refused. Adding and testing in one atomic step
        // keeps two threads from taking the last place together.
        admitted_ = active_.fetch_add(1) < HTTPServer::MaxActiveRequests;
    }
    // A refused request was counted too, so the count is taken back whether or not it was
    // admitted.
    ~Admission() { active_.fetch_sub(1); }
    bool admitted() const { return admitted_; }

private:
    std::atomic<int>& active_;
    bool admitted_;
};

} // namespace

HTTPServer::HTTPServer(Socket& socket, int connection, ProtocolSessionFactory* sessions,
    const RequestLimits& limits, int requestsBefore)
    : socket_(socket), connection_(connection), sessions_(sessions), limits_(limits),
      requests_(requestsBefore)
{
}

HTTPServer::Outcome HTTPServer::run()
{
    Log& log = Log::instance();
    if (log.accepts(6))
        log.log(6, String::EMPTY + "HTTPServer::run() start " + connection_);
    for (;;) {
        bool protocol = false;
        keepAlive_ = false;
        {
            Admission admission(active_);
            if (!admission.admitted()) {
                WebRefusals::count(WebRefusals::ActiveLimit);
                socket_.setLingerMillis(0);
                log.log(1,
                    String::EMPTY + "Connection " + connection_ + ": closed unanswered, " +
                        MaxActiveRequests + " web requests are in progress");
                return Closed;
            }
            std::unique_ptr<HTTPRequest> request;
            try {
                request.reset(new HTTPRequest(socket_.getInputStream(), limits_));
            } catch (Exception*) {
                // Closed without an answer: do not wait for a peer that broke the bounds.
                WebRefusals::count(WebRefusals::BadRequest);
                socket_.setLingerMillis(0);
                throw;
            }
            protocol = request->isMethod(ProtocolMethod) && sessions_;
            if (!protocol) {
                runRequest(*request);
                requests_++;
            }
        }
        // A protocol session is no web request: it does not count against the limit.
        if (protocol) {
            switchToProtocol();
            return Closed;
        }
        if (!keepAlive_)
            break;
        // A next request that is all here already (sent without waiting for this
        // answer) is served at once; the rest waits without a thread.
        unread_ = socket_.takeUnread();
        RequestArrival arrival;
        if (unread_.empty() || !arrival.arrived(unread_)) {
            log.log(6, "HTTPServer::run() kept alive");
            return KeptAlive;
        }
        socket_.getInputStream().preload(unread_.data(), int(unread_.size()));
        unread_.clear();
        limits_.sinceMillis = monotonicMillis();
    }
    // The peer was told that the connection closes and has sent nothing beyond its
    // request: nothing of it is left to drain, and no thread waits for its close.
    char next;
    if (socket_.getInputStream().available() == 0 &&
        recv(socket_.getFD(), &next, 1, MSG_PEEK | MSG_DONTWAIT) < 0 &&
        (errno == EAGAIN || errno == EWOULDBLOCK))
        socket_.setLingerMillis(0);
    log.log(6, "HTTPServer::run() end");
    return Closed;
}

void HTTPServer::runRequest(HTTPRequest& request)
{
    // The page files are looked at for changes once, for the whole request.
    PageFiles::Scope files;
    Log& log = Log::instance();
    if (JSONAPI::isAPIPath(request.uri.cText()) &&
        (request.isMethod("GET") || request.isMethod("POST") || request.isMethod("PUT") ||
            request.isMethod("DELETE"))) {
        if (log.accepts(6))
            log.log(6,
                String::EMPTY + socket_.getPeerName() + " <" + request.method + "> <" +
                    request.uri + "> <" + request.protocol + ">");
        HTTPResponse response;
        JSONAPI::serve(request, socket_.getPeerName().cText(), response);
        answer(&request, response);
        return;
    }
    bool get = request.isMethod("GET") || request.isMethod("HEAD");
    if (!get && !request.isMethod("POST")) {
        HTTPResponse response;
        response.notImplemented();
        answer(&request, response);
        return;
    }
    if (log.accepts(6))
        log.log(6,
            String::EMPTY + socket_.getPeerName() + " <" + request.method + "> <" + request.uri +
                "> <" + request.protocol + ">");
    std::string uri = request.uri.cText();
    if (uri.find("..") != std::string::npos || uri.compare(0, 1, "/") != 0) {
        HTTPResponse response;
        response.notFound();
        answer(&request, response);
        return;
    }
    if (get)
        serveGet(request);
    else if (uri.compare(0, 8, "/config/") == 0)
        servePost(request);
    else if (WriterForms::isWriterForm(uri))
        serveWriterForm(request);
    else {
        HTTPResponse response;
        response.notImplemented();
        answer(&request, response);
    }
}

// Discards what is left of the request line, so that the session starts reading at the client's
// first command. The session starts even if the line end never came.
void HTTPServer::switchToProtocol()
{
    // The rest of the request line is not a command.
    InputStream& in = socket_.getInputStream();
    for (int n = 0; n < MaxProtocolLine; n++) {
        // The wait applies to one byte at a time, not to the whole line. A timeout, the end of the
        // stream, a newline or 8191 bytes ends the skipping.
        if (!in.waitForData(limits_.maxMillis))
            break;
        int c = in.read();
        if (c < 0 || c == '\n')
            break;
    }
    sessions_->runSession(socket_);
    Log::instance().log(5, "~ServerPro()");
}

void HTTPServer::answer(HTTPRequest* request, HTTPResponse& response)
{
    if (request && request->mayKeepAlive()) {
        // An HTTP/1.1 peer hears whether the connection stays: it does while the bound
        // is not reached and the next request can be told from this one.
        response.setProtocol11(keepAliveAllowed_ && response.hasLength() &&
            !request->bodyPending() && requests_ + 1 < MaxRequestsPerConnection);
    }
    bool complete = response.sendTo(socket_.getFD(), request && request->isMethod("HEAD"));
    keepAlive_ = complete && response.keepsAlive();
    HTTPResponse::logAccess(socket_.getPeerName(), request, response);
}

void HTTPServer::serveGet(HTTPRequest& request)
{
    std::string uri = request.uri.cText();
    if (uri == "/status.json") {
        serveStatusJSON(request);
        return;
    }
    if (uri == "/metrics") {
        HTTPResponse response;
        response.setBody(MetricsPage::text(), MetricsText::ContentType);
        answer(&request, response);
        return;
    }
    if (endsWith(uri, ".html"))
        uri = clientPageFallback(uri, httpDir());
    else if (endsWith(uri, "/"))
        uri += "index.html";
    serve(request, uri);
    Log::instance().log(6, "HTTPServer::run() OK");
}

void HTTPServer::serveStatusJSON(HTTPRequest& request)
{
    HTTPResponse response;
    response.setBody(Status::instance().statusJSON(), "application/json");
    answer(&request, response);
}

void HTTPServer::servePost(HTTPRequest& request)
{
    Log& log = Log::instance();
    Config& config = Config::instance();
    std::string uri = request.uri.cText();
    log.log(2, String::EMPTY + "POST " + uri.c_str());
    // The body is read before the form mutex is taken: a slow sender must not hold
    // back the forms of others.
    std::vector<std::string> lines;
    try {
        lines = decodeForm(request.readBody());
    } catch (Exception*) {
        socket_.setLingerMillis(0);
        throw;
    }
    PasswordGuard::Deferral deferredPause;
    MutexLock formLock(formMutex);
    try {
        PageOptions options;
        options.showLog = true;
        options.revealPassword = true;
        try {
            FormHandler::current().handleForm(uri, socket_.getPeerName().cText(), lines);
            if (uri.find("/support.html") != std::string::npos) {
                if (ConfigErrorRecord::instance().getErrorCount() <
                    ConfigErrorRecord::ErrorPriority)
                    ConfigErrorRecord::instance().clearError();
            } else {
                String password = EditorValues::instance().getValueText("password");
                ReloadControl::instance().requestReload();
                EditorValues::instance().setValue("password", password.cText());
            }
        } catch (Exception* e) {
            std::unique_ptr<Exception> owned(e);
            log.log(5, String::EMPTY + "HTTPServer::run(): " + e->getMessage());
            options.showLog = false;
            if (uri.find("/support.html") != std::string::npos) {
                uri = "/support.html";
                options.configPage = true;
            }
        }
        if (deferredPause.owed()) {
            // The pause of a failed password check holds back only this form.
            formLock.unlock();
            deferredPause.payOwed();
            formLock.relock();
        }
        serve(request, uri, options);
    } catch (...) {
        EditorValues::instance().startFrom(config);
        throw;
    }
    EditorValues::instance().startFrom(config);
}

void HTTPServer::serveWriterForm(HTTPRequest& request)
{
    std::string uri = request.uri.cText();
    Log::instance().log(2, String::EMPTY + "POST " + uri.c_str());
    std::vector<std::string> lines;
    try {
        lines = decodeForm(request.readBody());
    } catch (Exception*) {
        socket_.setLingerMillis(0);
        throw;
    }
    WriterForms::Outcome outcome = WriterForms::handle(uri, socket_.getPeerName().cText(), lines);
    if (outcome.status == 200) {
        PageOptions options;
        options.writerNote = outcome.note;
        serve(request, "/status.html", options);
        return;
    }
    HTTPResponse response;
    if (outcome.status == 303)
        response.seeOther("/status.html");
    else
        response.notFound();
    answer(&request, response);
}

void HTTPServer::pageParts(const AcceptLanguage& languages, const std::string& dir,
    const std::string& path, std::string& text, const PageOptions& options)
{
    if (path == "/about.html") {
        text = AboutPage::build();
    } else if (path == "/status.html") {
        if (ConfigErrorRecord::instance().errorRecorded())
            ReloadControl::instance().requestReload();
        // One reading of the status for all its tables.
        Status::Facts facts = Status::instance().facts();
        Templates::replace(text, "@STATUSNO@", std::to_string(++statusPageCounter));
        // The configuration error shows in the box of every page's "<body>"; this
        // slot says when error mails cannot go out.
        std::string note = options.writerNote.empty()
            ? std::string()
            : "<p class=\"notice\" id=\"writerNote\">" + escapeHTML(options.writerNote) + "</p>\n";
        Templates::replace(text, "<!-- CDROMs -->", note + Status::mailNote());
        Templates::replace(text, "<!-- connects -->", Status::connectsTable(facts));
        Templates::replace(text, "<!-- sessions -->", Status::historyTable(facts));
        Templates::replace(text, "<!-- statistics -->", Status::statisticsTable(facts));
        Templates::replace(text, "<!-- store -->", Status::storeTable(facts));
        Templates::replace(text, "<!-- writers -->", Status::writersTable(facts));
        Templates::replace(text, "<!-- jobs -->", Status::jobsTable(facts, options.linkedJobs));
    } else if (path == "/config.html") {
        Templates::replace(text, "<!-- config -->", FormHandler::current().configListing());
    }
    if (path.compare(0, 8, "/config/") == 0 || options.configPage) {
        std::string help =
            Templates::helpHTML(ConfigErrorRecord::instance().getFirstErrorHelp().cText());
        if (!help.empty())
            Templates::replace(text, "<!-- firstErrorHelp -->", help);
        std::string menu = Templates::loadLocalizedOrEmpty(languages, dir + "/config/menu");
        if (!menu.empty())
            Templates::replace(text, "<!-- menu -->", menu);
        if (options.showLog) {
            std::unique_ptr<String> recent(Log::instance().takeRecent());
            Templates::replace(text, "<!-- log -->", escapeHTML(recent->cText()));
        }
        std::string writeBox = Templates::loadLocalizedOrEmpty(languages, dir + "/config/writeBox");
        if (!writeBox.empty())
            Templates::replace(text, "<!-- writeBox -->", writeBox);
        Templates::replace(text, "<!-- writers -->", FormHandler::current().speedTable());
        FormHandler::current().configPageParts(text);
    }
}

void HTTPServer::serve(HTTPRequest& request, std::string path, const PageOptions& options)
{
    PageContext context;
    context.request = &request;
    context.httpDir = httpDir();
    context.revealPassword = options.revealPassword;
    const std::string intervalPrefix = "/status.html?interval=";
    if (path.compare(0, intervalPrefix.size(), intervalPrefix) == 0) {
        context.refreshSeconds = atoi(path.c_str() + intervalPrefix.size());
        if (context.refreshSeconds < 0)
            context.refreshSeconds = 0;
        path = "/status.html";
    }
    WebStart::instance().rememberArguments(socket_.getPeerName().cText(), path);

    std::string file = context.httpDir + path;
    HTTPResponse response;
    if (path.compare(0, 6, "/burn/") == 0)
        response.addHeader("Content-Security-Policy", BurnPagePolicy);
    // The page files are looked at for changes once, for the whole page; a plain
    // file is not one of them.
    std::unique_ptr<PageFiles::Scope> pageFiles;
    if (isPageName(file))
        pageFiles.reset(new PageFiles::Scope);
    if (!isPageName(file)) {
        // A plain file is opened once, and what that tells decides the rest.
        bool directory = false;
        if (response.openFile(file, directory)) {
            answer(&request, response);
            return;
        }
        if (!directory) {
            response.notFound();
            answer(&request, response);
            return;
        }
        file += "/index.html";
        pageFiles.reset(new PageFiles::Scope);
    } else if (Templates::isDirectory(file)) {
        file += "/index.html";
    } else if (path == "/index.html" && !Templates::fileExists(file)) {
        path = "/status.html";
        file = context.httpDir + path;
    }
    context.uri = path;
    if (!Templates::fileExists(file)) {
        response.notFound();
        answer(&request, response);
        return;
    }
    bool jnlp = endsWith(file, ".jnlp");
    std::string text = Templates::loadLocalized(request.acceptLanguage, file);
    if (path == "/status.html") {
        // The jobs of the viewer's own browser session lead to their pages.
        PageOptions withLinks = options;
        withLinks.linkedJobs = JSONAPI::jobsOfViewer(request);
        pageParts(request.acceptLanguage, context.httpDir, path, text, withLinks);
    } else {
        pageParts(request.acceptLanguage, context.httpDir, path, text, options);
    }
    Templates::applyGeneralMarkers(text, context);
    if (jnlp)
        WebStart::instance().insertArguments(socket_.getPeerName().cText(), text);
    response.setBody(std::move(text), jnlp ? "application/x-java-jnlp-file" : "text/html");
    answer(&request, response);
}
