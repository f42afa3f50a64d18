// The JSON API: routing, checks where the client's values enter, and the calls.
#include "pages/api/JSONAPI.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/MonotonicClock.h"
#include "foundation/SameSecret.h"
#include "jobs/JobRegistry.h"
#include "net/InputStream.h"
#include "pages/api/BrowserSessions.h"
#include "pages/api/ProtocolBridge.h"
#include "spool/Store.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using json = nlohmann::json;

// Answers the JSON calls under "/api/" by translating them into commands of the protocol session
// that belongs to the browser's session. serve() makes one Call per request; run() splits the
// path, picks a row of routes, makes the checks that row needs and runs its handler. Handlers that
// use the protocol session take the browser session's mutex through bridge(), send command lines
// and turn the replies into JSON. A refusal at any depth is thrown and becomes the error answer in
// serve(). Once started, jobs are reached through JobRegistry without the bridge, so they can be
// watched during an upload.
const char* const JSONAPI::CSRFHeader = "X-Pyx-CSRF";

namespace {

const char Prefix[] = "/api/";
// This text and the next are used in two ways: they are sent as refusals of this API, and
// replyStatuses looks for them in the protocol's replies. A change of wording here also changes
// which replies become 401.
const char NotLoggedIn[] = "Not logged in.";
const char AnonymousRefused[] = "Anonymous use is not permitted.";
const char BadArgument[] = "missing or invalid argument";

// How often a cancel looks whether its job has ended, and how long it waits (as the
// protocol's "cancelJob").
const int CancelPollMilliseconds = 100;
const int CancelWaitSeconds = 3600;

// The refusal of one call: its status and its text, thrown inside this file only and
// answered by serve().
struct Refusal {
    int status;
    std::string text;
};

// Marked noreturn because callers rely on it: reachJob() ends in a refusal without a return value,
// and its switch does not fall through after one.
[[noreturn]] void refuse(int status, const std::string& text)
{
    throw Refusal{status, text};
}

// The statuses of the protocol's refusals; any other is bad input.
struct ReplyStatus {
    const char* text; // found anywhere in the reply
    int status;
};

// Searched from the top, and the first text found decides, so order matters when a reply contains
// two of them. The spelling has to be that of the replies: "session to big" gives 413 through "to
// big".
const ReplyStatus replyStatuses[] = {
    {NotLoggedIn, 401},
    {AnonymousRefused, 401},
    {"to big", 413},
    {"out of disk space", 413},
    {"Server Configuration Error", 503},
    {"The session ID is already active.", 409},
    {"Waiting for session cancelled.", 503},
    {"no project ", 404},
    {"is in use", 409},
};

int statusOfReply(const std::string& text)
{
    for (const ReplyStatus& r : replyStatuses)
        if (text.find(r.text) != std::string::npos)
            return r.status;
    return 400;
}

// The final reply of a command, or its refusal.
ProtocolBridge::Reply expectOK(const ProtocolBridge::Reply& reply)
{
    // A broken session is tested first: it is answered 503 whatever its text says, while the text
    // of an ordinary refusal chooses the status.
    if (reply.broken)
        refuse(503, reply.text);
    if (!reply.ok)
        refuse(statusOfReply(reply.text), reply.text);
    return reply;
}

bool hasControlBytes(const std::string& text)
{
    // The unsigned type matters: where char is signed, the bytes of UTF-8 letters from 0x80 up
    // would be negative and count as control bytes. Tab, newline and DEL are found, accented
    // letters are not.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decodes a part of the request path once.
std::string percentDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits have to be present: in "%41" at the end of the text i + 2 is the last index
        // and gives "A", while "%4" leaves high at -1 and is refused. The result is not scanned
        // again, so "%2541" becomes "%41".
        int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            refuse(400, "bad percent escape in the path");
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

// A project name from the path: what newSession takes, without the bytes that the
// command line would not carry.
std::string projectNameOf(const std::string& raw)
{
    std::string name = percentDecoded(raw);
    if (name.empty())
        refuse(400, BadArgument);
    if (hasControlBytes(name))
        refuse(400, "the project name may not contain control characters");
    // The path was split at "/" before decoding, so a slash can still turn up here from "%2F".
    if (name.find('/') != std::string::npos)
        refuse(400, "the session name may not contain \"/\"");
    return name;
}

// A file path inside a project, as sent: decoded once, never normalised.
std::string filePathOf(const std::string& raw)
{
    std::string path = percentDecoded(raw);
    if (path.empty())
        refuse(400, BadArgument);
    if (hasControlBytes(path))
        refuse(400, "the path may not contain control characters");
    if (path[0] == '/')
        refuse(400, "the path may not be absolute");
    size_t start = 0;
    // Looks at the parts between slashes, not at the text as a whole: "a/../b" is refused, while
    // "a..b/c" passes. It works on the decoded path, so "%2E%2E" is caught as well. Empty parts
    // and "." are left as they are.
    for (;;) {
        size_t end = path.find('/', start);
        std::string part = path.substr(start, end == std::string::npos ? end : end - start);
        if (part == "..")
            refuse(400, "file name contains /../");
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return path;
}

// A command line of words that stays within the protocol's line length.
std::string commandLine(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty())
            line += ' ';
        line += w;
    }
    // The longest line that passes has 1022 bytes. The length is that of the encoded words, so a
    // name with many encoded characters reaches the limit sooner than its own length suggests.
    if (line.size() >= size_t(1024 - 1))
        refuse(400, "the name is too long");
    return line;
}

std::string word(const std::string& text)
{
    return ProtocolBridge::encodeWord(text);
}

// One call in progress: its request, the browser session, and the answer.
class Call {
public:
    Call(HTTPRequest& request, const std::string& peer, HTTPResponse& response)
        : request_(request), peer_(peer), response_(response)
    {
    }

    void run();

private:
    // needsSession decides two things in run(): whether a missing session is refused, and whether
    // a call other than GET has to show the CSRF token. A handler of a row with false must expect
    // session_ to be null.
    struct Route {
        const char* method;
        const char* pattern; // words after "/api/"; "*" any one, "**" the rest
        void (Call::*handler)();
        bool needsSession;
    };
    static const Route routes[];

    bool matches(const Route& route);
    void checkOrigin();
    void findSession(bool required);
    void checkCSRF();
    json body();
    void answer(int status, const json& value);
    void setCookie(const std::string& value, bool expire);

    ProtocolBridge& bridge();
    // Opens the project name in the bridge (404 when the caller has none of that name).
    void openProject(const std::string& name);
    std::vector<std::string> listProjects();
    JobCaller caller() const;
    std::shared_ptr<JobEntry> reachJob(int number);
    int jobNumberAt(size_t index);
    json jobSummary(const JobRecord& r) const;
    void rememberJob(int number, const std::string& key);
    // Starts a job command on the bridge; the bridge goes with the job.
    void startJob(const std::string& line, bool offlineFromStart);

    void postSession();
    void postLogin();
    void postLogout();
    void getProjects();
    void postProject();
    void deleteProject();
    void putFile();
    void putTrack();
    void postMkdir();
    void postBurn();
    void postBlank();
    void postCopy();
    void getJobs();
    void getJob();
    void postCancel();

    HTTPRequest& request_;
    std::string peer_;
    HTTPResponse& response_;
    std::string path_;
    std::string query_;
    std::vector<std::string> words_; // the path after "/api/", split at "/"
    std::string rest_; // what "**" matched
    std::string cookie_;
    std::shared_ptr<BrowserSession> session_;
    // Declared after session_ so that it is destroyed before it: the mutex has to be unlocked
    // while the session that contains it still exists, and session_ may be its last holder.
    std::unique_lock<std::mutex> hold_; // session_->mutex, for the calls that use the bridge
};

// The first row that fits is run. A known path with a method that has no row fits nothing and gets
// the same 404 as an unknown path.
const Call::Route Call::routes[] = {
    {"POST", "session", &Call::postSession, false},
    {"POST", "login", &Call::postLogin, false},
    {"POST", "logout", &Call::postLogout, true},
    {"GET", "projects", &Call::getProjects, true},
    {"POST", "projects", &Call::postProject, true},
    {"DELETE", "projects/*", &Call::deleteProject, true},
    {"PUT", "projects/*/files/**", &Call::putFile, true},
    {"PUT", "projects/*/tracks/*", &Call::putTrack, true},
    {"POST", "projects/*/mkdir", &Call::postMkdir, true},
    {"POST", "projects/*/burn", &Call::postBurn, true},
    {"POST", "blank", &Call::postBlank, true},
    {"POST", "copy", &Call::postCopy, true},
    {"GET", "jobs", &Call::getJobs, true},
    {"GET", "jobs/*", &Call::getJob, true},
    {"POST", "jobs/*/cancel", &Call::postCancel, true},
};

bool Call::matches(const Route& route)
{
    if (!request_.isMethod(route.method))
        return false;
    std::vector<std::string> pattern;
    std::string p = route.pattern;
    for (size_t start = 0;;) {
        size_t end = p.find('/', start);
        pattern.push_back(p.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (size_t i = 0; i < pattern.size(); i++) {
        // Takes at least one word and joins the rest again with slashes:
        // "projects/p/files/a/b.txt" leaves "a/b.txt" in rest_. A path that ends in "files/" still
        // has one word, an empty one, and is refused later by filePathOf().
        if (pattern[i] == "**") {
            if (i >= words_.size())
                return false;
            rest_.clear();
            for (size_t k = i; k < words_.size(); k++)
                rest_ += (k > i ? "/" : "") + words_[k];
            return true;
        }
        if (i >= words_.size())
            return false;
        if (pattern[i] != "*" && pattern[i] != words_[i])
            return false;
    }
    return pattern.size() == words_.size();
}

void Call::run()
{
    std::string uri = request_.uri.cText();
    size_t question = uri.find('?');
    // For "/api/jobs/7?since=10" path_ is "/api/jobs/7", query_ is "since=10" and words_ becomes
    // {"jobs", "7"}. Without a question mark find() gives npos and substr() takes the whole text.
    // The prefix is cut off unchecked, so serve() is meant for a uri that isAPIPath() accepts.
    path_ = uri.substr(0, question);
    query_ = question == std::string::npos ? std::string() : uri.substr(question + 1);
    std::string after = path_.substr(sizeof Prefix - 1);
    for (size_t start = 0;;) {
        size_t end = after.find('/', start);
        words_.push_back(after.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (const Route& route : routes) {
        if (!matches(route))
            continue;
        // The order counts. The origin comes before findSession(), so a request refused for its
        // origin does not restart the idle time of the session, and checkCSRF() uses session_
        // without a test, so it has to follow a findSession() that required one.
        bool changes = !request_.isMethod("GET");
        if (changes)
            checkOrigin();
        findSession(route.needsSession);
        if (changes && route.needsSession)
            checkCSRF();
        (this->*route.handler)();
        return;
    }
    refuse(404, "no such API call");
}

void Call::checkOrigin()
{
    std::string origin = request_.headerValue("Origin");
    // Without the header there is nothing to compare, and the request goes on to the later checks.
    if (origin.empty())
        return;
    std::string own = "http://" + request_.headerValue("Host");
    if (!sameSecret(origin, own))
        refuse(403, "the request comes from another site");
}

void Call::findSession(bool required)
{
    cookie_ = BrowserSessions::cookieFrom(request_.headerValue("Cookie"));
    // A cookie that names no live session is treated like no cookie: the session and login calls
    // go on with session_ null, the others end with 401.
    if (!cookie_.empty())
        session_ = BrowserSessions::instance().find(cookie_);
    if (required && !session_)
        refuse(401, NotLoggedIn);
}

void Call::checkCSRF()
{
    if (!session_->csrfMatches(request_.headerValue(JSONAPI::CSRFHeader)))
        refuse(403, "bad CSRF token");
}

json Call::body()
{
    // A call without a body is read as an empty object, so each field takes its fallback: a burn,
    // for instance, can be started with no body at all.
    if (request_.headerValue("Content-Length").empty() || request_.contentLength == 0)
        return json::object();
    if (request_.contentLength > JSONAPI::MaxJSONBytes)
        refuse(413, "the body is larger than " + std::to_string(JSONAPI::MaxJSONBytes) + " bytes");
    // A form of another site cannot send this type without the browser asking first.
    std::string type = request_.headerValue("Content-Type");
    // The 16 characters of the type are compared and what follows is ignored, so
    // "application/json; charset=utf-8" is accepted.
    if (type.compare(0, 16, "application/json") != 0)
        refuse(400, "the body must be application/json");
    std::string text;
    try {
        text = request_.readBody();
    } catch (Exception* e) {
        std::string why = e->getMessage().cText();
        delete e;
        refuse(400, why);
    }
    // With false as the third argument the parser reports bad text as a discarded value instead of
    // throwing. Arrays and plain values are refused too, because the field functions look up names
    // in an object.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        refuse(400, "the body is no JSON object");
    return value;
}

void Call::answer(int status, const json& value)
{
    response_.setStatus(status);
    // Names and job texts may hold bytes that are not UTF-8. The default handler of dump() would
    // throw on them; replace puts U+FFFD in their place, so the answer is still valid JSON.
    response_.setBody(
        value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", "application/json");
}

void Call::setCookie(const std::string& value, bool expire)
{
    // HttpOnly keeps the value from the page's scripts, which is why the CSRF token travels in the
    // answer's body instead. There is no lifetime here: the browser drops the cookie when its own
    // session ends, and the server's limits apply before that.
    std::string cookie = std::string(BrowserSessions::CookieName) + "=" + value +
        "; HttpOnly; SameSite=Strict; Path=/";
    if (expire)
        cookie += "; Max-Age=0";
    response_.addHeader("Set-Cookie", cookie);
}

// A string field of the body: absent gives fallback, another type is bad input.
std::string stringField(const json& value, const char* name, const std::string& fallback = "")
{
    auto at = value.find(name);
    // A null counts as absent, here and in the two functions below, so a client may send its unset
    // fields as null.
    if (at == value.end() || at->is_null())
        return fallback;
    if (!at->is_string())
        refuse(400, std::string("the field \"") + name + "\" must be a string");
    std::string text = at->get<std::string>();
    // Done once here for the string fields, so callers can put the value into a command word
    // without testing it again.
    if (hasControlBytes(text))
        refuse(400, std::string("the field \"") + name + "\" may not contain control characters");
    return text;
}

bool boolField(const json& value, const char* name, bool fallback)
{
    auto at = value.find(name);
    if (at == value.end() || at->is_null())
        return fallback;
    if (!at->is_boolean())
        refuse(400, std::string("the field \"") + name + "\" must be true or false");
    return at->get<bool>();
}

// A whole number field as the decimal word of its option command ("" when absent).
std::string numberField(const json& value, const char* name)
{
    auto at = value.find(name);
    if (at == value.end() || at->is_null())
        return std::string();
    // Neither 2.5 nor 2.0 nor "2" is taken, since the parser stores the first two as floating
    // point and the third as a string. A negative number passes and is left to the command it is
    // sent with.
    if (!at->is_number_integer())
        refuse(400, std::string("the field \"") + name + "\" must be a whole number");
    return std::to_string(at->get<long long>());
}

ProtocolBridge& Call::bridge()
{
    // Taken at the first call and kept until the Call is destroyed, so a handler may call bridge()
    // repeatedly without locking twice. Handlers that never come here do not wait for another
    // request of the same browser.
    if (!hold_.owns_lock())
        hold_ = std::unique_lock<std::mutex>(session_->mutex);
    BrowserSession& s = *session_;
    if (s.bridge && s.bridge->usable())
        return *s.bridge;
    // The open project belonged to the old protocol session. If its name stayed, openProject()
    // would take it for open in the new one and skip the command.
    s.bridge.reset();
    s.project.clear();
    std::unique_ptr<ProtocolBridge> made;
    try {
        // Its idle limits are a network client's: an idle browser holds no place of
        // maxOpenConnections for long, and a logged-in user's project is opened again.
        made.reset(new ProtocolBridge(s.peer(), s.user));
    } catch (Exception* e) {
        std::string why = e->getMessage().cText();
        delete e;
        refuse(503, why);
    }
    // A session that is not admitted (the connection limits, a configuration error)
    // is the server's to answer for, not the browser's.
    const ProtocolBridge::Reply& greeting = made->greeting();
    // A refused session is not stored: made still owns it and closes it when the refusal leaves
    // this function. The text is copied into the refusal before that.
    if (!greeting.ok)
        refuse(503, greeting.text);
    s.bridge = std::move(made);
    return *s.bridge;
}

std::vector<std::string> Call::listProjects()
{
    ProtocolBridge::Reply reply = expectOK(bridge().command("listSessions"));
    std::vector<std::string> names;
    // Lines without the five characters "HINT " are passed over; the rest of a matching line is
    // one encoded word.
    for (const std::string& line : reply.lines)
        if (line.compare(0, 5, "HINT ") == 0)
            names.push_back(ProtocolBridge::decodeWord(line.substr(5)));
    return names;
}

void Call::openProject(const std::string& name)
{
    ProtocolBridge& b = bridge();
    BrowserSession& s = *session_;
    // Compared after bridge() on purpose, since bridge() clears the name when it has to make a new
    // protocol session.
    if (s.project == name)
        return;
    // A client without a login has the one project of its protocol session.
    bool known = false;
    // Without a login nothing is looked up: the one project was open already if its name matched
    // above, so another name is answered 404. With a login the list is asked first, so that an
    // unknown name gets the 404 of this API.
    if (!s.user.empty()) {
        for (const std::string& n : listProjects())
            known = known || n == name;
    }
    if (!known)
        refuse(404, "no such project " + name);
    expectOK(b.command(commandLine({"openSession", word(name)})));
    // Set after the command has succeeded; a refused "openSession" leaves the former name.
    s.project = name;
}

void Call::postSession()
{
    if (!Config::instance().getActiveBoolean("anonymousUse"))
        refuse(401, AnonymousRefused);
    // The browser's former session is ended, not reused, so its cookie value and CSRF token stop
    // working.
    if (session_)
        BrowserSessions::instance().remove(cookie_);
    std::string cookie;
    session_ = BrowserSessions::instance().create(peer_, &cookie);
    setCookie(cookie, false);
    answer(200, json{{"csrf", session_->csrf()}});
}

void Call::postLogin()
{
    json in = body();
    std::string user = stringField(in, "user");
    std::string password = stringField(in, "password");
    if (user.empty() || password.empty())
        refuse(400, BadArgument);
    // A login starts under a new cookie value. The former session is gone even if the password
    // then proves wrong.
    if (session_)
        BrowserSessions::instance().remove(cookie_);
    std::string cookie;
    session_ = BrowserSessions::instance().create(peer_, &cookie);
    // session_ still has no user here, so bridge() opens an anonymous protocol session and this
    // command logs it in. A bridge made later for the same browser gets the user from session_
    // directly.
    ProtocolBridge::Reply reply =
        bridge().command(commandLine({"login", word(user), word(password)}));
    // The browser has not been given the new cookie yet, so the session is removed at once instead
    // of staying in the table until it is idle too long. A broken protocol session gives 503, not
    // 401, as it says nothing about the password.
    if (reply.broken || !reply.ok) {
        BrowserSessions::instance().remove(cookie);
        refuse(reply.broken ? 503 : 401, reply.text);
    }
    {
        // bridge() holds the session's mutex already, so user is written under both locks, as its
        // readers expect. The order is mutex first, then jobsMutex.
        std::lock_guard<std::mutex> jobs(session_->jobsMutex);
        session_->user = user;
    }
    setCookie(cookie, false);
    answer(200, json{{"user", user}, {"csrf", session_->csrf()}});
}

void Call::postLogout()
{
    // Takes the session out of the table, but other requests of this browser that hold it finish
    // their work first. An empty value with Max-Age=0 then makes the browser delete its cookie.
    BrowserSessions::instance().remove(cookie_);
    setCookie("", true);
    answer(200, json::object());
}

void Call::getProjects()
{
    json names = json::array();
    for (const std::string& n : listProjects())
        names.push_back(n);
    answer(200, json{{"projects", names}});
}

void Call::postProject()
{
    json in = body();
    std::string name = stringField(in, "name");
    if (name.find('/') != std::string::npos)
        refuse(400, "the session name may not contain \"/\"");
    ProtocolBridge& b = bridge();
    BrowserSession& s = *session_;
    // Cleared before the command, so that after a failure no project counts as open and the next
    // call opens the one it needs.
    s.project.clear();
    expectOK(b.command(name.empty() ? "newSession" : commandLine({"newSession", word(name)})));
    if (s.user.empty()) {
        // The project of a client without a login is named after its connection.
        std::vector<std::string> names = listProjects();
        if (names.empty())
            refuse(503, "the project was not made");
        // The answer gives the name found in the list, which may differ from the name the client
        // asked for.
        s.project = names.front();
    } else {
        if (name.empty())
            refuse(400, BadArgument);
        s.project = name;
    }
    answer(201, json{{"project", s.project}});
}

void Call::deleteProject()
{
    std::string name = projectNameOf(words_[1]);
    BrowserSession& s = *session_;
    if (!s.user.empty()) {
        expectOK(bridge().command(commandLine({"removeSession", word(name)})));
        // The name must not stay behind, or the next openProject() would return early for a
        // project that no longer exists.
        if (s.project == name)
            s.project.clear();
        answer(200, json{{"deleted", name}});
        return;
    }
    // A client without a login has the one project of its protocol session, which
    // "removeSession" cannot name: it is closed, then removed as the session's own.
    openProject(name);
    // The protocol session has to let go of the project before the store removes it. The name is
    // cleared straight after, so it is right even if the removal fails with 409.
    expectOK(bridge().command("closeSession"));
    s.project.clear();
    std::shared_ptr<Store> store = Store::current();
    if (!store)
        refuse(503, "Server Configuration Error - the spool store is not available");
    std::unique_ptr<String> id(Store::makeSessionID(":unknown", name.c_str()));
    try {
        store->removeSession(id->cText());
    } catch (Exception* e) {
        std::string why = e->getMessage().cText();
        delete e;
        refuse(409, why);
    }
    answer(200, json{{"deleted", name}});
}

// The optional headers of an upload: the mode in octal, the time in seconds.
std::string modeOf(const HTTPRequest& request)
{
    std::string mode = request.headerValue("X-Pyx-Mode");
    if (mode.empty())
        return "644";
    // One to four octal digits, so "644" and "0755" pass while "0o644" and "888" do not. The text
    // is passed on as it came.
    if (mode.size() > 4 || mode.find_first_not_of("01234567") != std::string::npos)
        refuse(400, "X-Pyx-Mode must be an octal mode");
    return mode;
}

std::string mtimeOf(const HTTPRequest& request)
{
    std::string mtime = request.headerValue("X-Pyx-Mtime");
    // Without the header the file gets the time of the upload.
    if (mtime.empty())
        return std::to_string((long long)time(nullptr));
    if (mtime.size() > 12 || mtime.find_first_not_of("0123456789") != std::string::npos)
        refuse(400, "X-Pyx-Mtime must be seconds since 1970");
    return mtime;
}

// The length of an upload's body: required, and sent as it is.
long long uploadLength(const HTTPRequest& request)
{
    if (!request.headerValue("Transfer-Encoding").empty())
        refuse(400, "a Content-Length is required");
    std::string length = request.headerValue("Content-Length");
    // A sign, a space or a list of lengths is refused by looking at the header's text; the number
    // itself is the one the request has already parsed.
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos)
        refuse(400, "a Content-Length is required");
    return request.contentLength;
}

// The silence limit of an upload; the environment variable PYX_UPLOAD_SILENCE_MILLIS
// may shorten it for tests, never lengthen it.
int uploadSilenceMillis()
{
    static const int millis = [] {
        const char* p = getenv("PYX_UPLOAD_SILENCE_MILLIS");
        // Evaluated once, at the first upload, so a later change of the environment has no effect.
        // Text that is no number gives 0 and, like a negative or a larger value, leaves the
        // built-in limit in force.
        long n = p ? strtol(p, nullptr, 10) : 0;
        return n > 0 && n < JSONAPI::UploadSilenceMillis ? int(n) : JSONAPI::UploadSilenceMillis;
    }();
    return millis;
}

// Reads the next piece of an upload's body into piece: want bytes, or fewer when
// nothing more came for the silence limit or the peer ended (0: nothing came). A
// whole piece at a time: each piece is one exchange with the protocol session.
int readPiece(InputStream& in, char* piece, int want)
{
    int got = 0;
    while (got < want) {
        // Waits only when nothing is buffered. The limit starts anew with each read, so it bounds
        // the silence and not the time of the whole piece: a slow sender that keeps sending is not
        // cut off.
        if (in.available() == 0 && !in.waitForData(uploadSilenceMillis()))
            break;
        int n = in.read(piece + got, want - got);
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

void Call::putFile()
{
    std::string project = projectNameOf(words_[1]);
    std::string path = filePathOf(rest_);
    std::string mode = modeOf(request_);
    std::string mtime = mtimeOf(request_);
    // The limit below is compared in whole KiB: a limit of 700 MB is 716800 KiB, so 734004223
    // bytes still pass and one more byte is refused. Dividing the length keeps both sides far from
    // overflow.
    long long length = uploadLength(request_);
    // A file larger than a whole project is refused before a byte of it is read, as
    // "putFile" refuses it for its count; what the project holds already counts as
    // the pieces arrive.
    if (length / 1024 > (long long)Config::instance().getMaxMBytesPerSession() * 1024)
        refuse(413, "session to big");
    std::string name = word(path);
    InputStream& in = request_.bodyStream();
    // The two ways differ in how long they hold the browser session: a small file takes it after
    // its body has arrived, a larger one keeps it while the client sends.
    if (length <= JSONAPI::UploadPieceBytes) {
        // A file of one piece arrives whole before the browser session's protocol
        // session is taken (the others' uploads go on meanwhile), then goes in one
        // "putFile".
        std::string line = commandLine({"putFile", name, std::to_string(length), mode, mtime});
        // The extra byte keeps the buffer from being empty for a file of length 0, which skips the
        // loop and is sent as an upload of no bytes.
        std::vector<char> whole(size_t(length) + 1);
        for (long long got = 0; got < length;) {
            int n = readPiece(in, whole.data() + got, int(length - got));
            // A short piece is no failure yet: the loop asks again for the remainder and gives up
            // when a whole silence limit brings nothing.
            if (n == 0)
                refuse(400, "the upload stopped before its end");
            got += n;
        }
        // All of the body is read: the connection may carry the next request.
        request_.bodyConsumed();
        openProject(project);
        expectOK(bridge().upload(line, whole.data(), size_t(length)));
        answer(201, json{{"path", path}, {"size", length}});
        return;
    }
    // Built before the project is opened, so a name that is too long is refused while the protocol
    // session is still untouched.
    std::string start = commandLine({"putFileStart", name});
    openProject(project);
    ProtocolBridge& b = bridge();
    expectOK(b.command(start));
    std::vector<char> piece(JSONAPI::UploadPieceBytes);
    long long left = length;
    std::string failure;
    int failureStatus = 0;
    while (left > 0) {
        int want = int(std::min<long long>(left, (long long)piece.size()));
        int n = readPiece(in, piece.data(), want);
        // The piece buffer is filled completely unless the sender stopped, so less than want means
        // the body will not be finished. What did arrive of this piece is not sent on.
        if (n < want) {
            failure = "the upload stopped before its end";
            failureStatus = 400;
            break;
        }
        ProtocolBridge::Reply r =
            b.upload("putFileContinue " + std::to_string(n), piece.data(), size_t(n));
        // There is no session left to clean up in, so this leaves at once instead of going through
        // the end of the file below.
        if (r.broken)
            refuse(503, r.text);
        if (!r.ok) {
            failure = r.text;
            failureStatus = statusOfReply(r.text);
            break;
        }
        // Counted after the piece was accepted. A refused piece leaves left above zero, and the
        // connection is then not marked as ready for another request.
        left -= n;
    }
    if (left == 0)
        request_.bodyConsumed(); // the connection may carry the next request
    if (!failure.empty()) {
        // A file of which a piece failed is dropped at its end; one cut short by its
        // sender is closed and removed, so no part of it is ever written.
        b.command("putFileEnd -1 0");
        b.command(commandLine({"remove", name}));
        refuse(failureStatus, failure);
    }
    expectOK(b.command(commandLine({"putFileEnd", mode, mtime})));
    answer(201, json{{"path", path}, {"size", length}});
}

void Call::putTrack()
{
    std::string project = projectNameOf(words_[1]);
    const std::string& k = words_[3];
    // One or two digits without a leading zero, which means 1 to 99; it also keeps std::stoi()
    // below from failing.
    if (k.empty() || k.size() > 2 || k.find_first_not_of("0123456789") != std::string::npos ||
        k[0] == '0')
        refuse(400, BadArgument);
    std::string type = request_.headerValue("X-Pyx-Type");
    if (type.empty())
        type = "wav";
    if (type != "wav" && type != "mp3" && type != "ogg")
        refuse(400, "X-Pyx-Type must be wav, mp3 or ogg");
    long long length = uploadLength(request_);
    openProject(project);
    ProtocolBridge& b = bridge();
    InputStream& in = request_.bodyStream();
    // The track's bytes follow one command: a sender that stops leaves the protocol
    // session waiting for them, so it goes (and with it what the track had).
    std::vector<char> piece(JSONAPI::UploadPieceBytes);
    // The whole length is announced once, and the bytes then follow with no reply in between,
    // unlike the pieces of putFile(). That is why the reply is awaited after the loop.
    std::string line = "putTrack " + std::to_string(length) + " " + type + "\n";
    ProtocolBridge::Reply r;
    long long left = length;
    bool first = true;
    // first makes the loop run once even for a length of 0, since the command line is sent
    // together with the first piece and would otherwise never go out.
    while (first || left > 0) {
        int n = left > 0
            ? readPiece(in, piece.data(), int(std::min<long long>(left, (long long)piece.size())))
            : 0;
        if (left > 0 && n == 0) {
            // The name goes together with the bridge, because the next call gets a protocol
            // session in which no project is open.
            session_->bridge.reset();
            session_->project.clear();
            refuse(400, "the upload stopped before its end");
        }
        left -= n;
        std::string bytes = first ? line : std::string();
        bytes.append(piece.data(), size_t(n));
        first = false;
        if (!b.send(bytes.data(), bytes.size()))
            refuse(503, "the protocol session has ended");
    }
    request_.bodyConsumed(); // the connection may carry the next request
    expectOK(b.awaitReply());
    answer(201, json{{"track", std::stoi(k)}, {"size", length}});
}

void Call::postMkdir()
{
    std::string project = projectNameOf(words_[1]);
    json in = body();
    std::string path = filePathOf(stringField(in, "path"));
    // The mode is fixed; the time follows the same header as an upload. As the line is built
    // first, bad values are refused before a project is opened.
    std::string line = commandLine({"mkdir", word(path), "755", mtimeOf(request_)});
    openProject(project);
    expectOK(bridge().command(line));
    answer(201, json{{"path", path}});
}

JobCaller Call::caller() const
{
    JobCaller c;
    // jobsMutex is not recursive, so this must not be called by code that holds it. rememberJob(),
    // reachJob() and getJobs() therefore ask for the caller before they lock or after they have
    // unlocked.
    std::lock_guard<std::mutex> jobs(session_->jobsMutex);
    c.user = session_->user;
    return c;
}

void Call::rememberJob(int number, const std::string& key)
{
    JobRegistry& registry = JobRegistry::instance();
    std::shared_ptr<JobEntry> entry;
    // A job that cannot be reached is not recorded, and the call goes on: the client still gets
    // the number and the key in the answer.
    if (registry.access(number, caller(), key, &entry) != JobAccess::Allowed)
        return;
    std::lock_guard<std::mutex> jobs(session_->jobsMutex);
    BrowserJob& job = session_->jobs[number];
    job.number = number;
    job.key = key;
    job.entry = entry;
    // Following begins here, and the lines are collected when getJob() asks for them.
    job.follower = registry.follow(*entry);
}

void Call::startJob(const std::string& line, bool offlineFromStart)
{
    ProtocolBridge& b = bridge();
    BrowserSession& s = *session_;
    int number = 0;
    std::string key;
    ProtocolBridge::Reply r = b.startJob(line, &number, &key);
    // Done before the reply is judged: a job that got a number and then failed is kept in the
    // browser's list, where its error can be read.
    if (number > 0)
        rememberJob(number, key);
    // After a failure the state of the protocol session is uncertain, so it is given up. The
    // reference b is dead from the reset on; r is a copy and can still be used. expectOK() throws
    // for a broken or refused reply, which leaves the last refusal for an OK without a job number.
    if (r.broken || !r.ok || number == 0) {
        s.bridge.reset();
        s.project.clear();
        expectOK(r);
        refuse(503, "the job was not started");
    }
    // The protocol session now runs the job; the next call gets a new one.
    std::unique_ptr<ProtocolBridge> taken = std::move(s.bridge);
    s.project.clear();
    if (offlineFromStart) {
        // "OK reserving and burning offline" follows the job's line at once.
        taken->awaitReply();
        // The reply has to be read before the session is closed; its content is not looked at, as
        // the job is known by its number already.
        taken.reset();
    } else {
        ProtocolBridge::finishInBackground(std::move(taken));
    }
    answer(202, json{{"job", number}, {"key", key}});
}

void Call::postBurn()
{
    std::string project = projectNameOf(words_[1]);
    json in = body();
    static const char* const known[] = {"medium", "copies", "speed", "verify", "multi", "volumeId",
        "joliet", "rockRidge", "key", "acceptKey", "notify"};
    // An unknown name is refused instead of ignored, so a misspelt option does not lead to a burn
    // with settings the client did not want.
    for (auto at = in.begin(); at != in.end(); ++at) {
        bool found = false;
        for (const char* k : known)
            found = found || at.key() == k;
        if (!found)
            refuse(400, "unknown option \"" + at.key() + "\"");
    }
    // The commands are collected first and sent after the whole body has been checked, so a bad
    // field near the end refuses the call before any option has been set.
    std::vector<std::string> lines;
    std::string medium = stringField(in, "medium");
    if (!medium.empty())
        lines.push_back(commandLine({"setMedium", word(medium)}));
    std::string copies = numberField(in, "copies");
    if (!copies.empty())
        lines.push_back("setCopies " + copies);
    std::string speed = numberField(in, "speed");
    if (!speed.empty())
        lines.push_back("setSpeed " + speed);
    if (boolField(in, "verify", false))
        lines.push_back("setVerify");
    // The sense is reversed: a medium is closed unless multi is true. With an empty body the
    // options are "setCloseCD", "setJoliet" and "setRockRidge", since the last two are on by
    // default.
    if (!boolField(in, "multi", false))
        lines.push_back("setCloseCD");
    std::string volume = stringField(in, "volumeId");
    if (!volume.empty())
        lines.push_back(commandLine({"setVolumeID", word(volume)}));
    if (boolField(in, "joliet", true))
        lines.push_back("setJoliet");
    if (boolField(in, "rockRidge", true))
        lines.push_back("setRockRidge");
    std::string key = stringField(in, "key");
    if (!key.empty())
        lines.push_back(commandLine({"setWriteProtection", word(key)}));
    std::string acceptKey = stringField(in, "acceptKey");
    if (!acceptKey.empty())
        lines.push_back(commandLine({"setAcceptKey", word(acceptKey)}));
    std::string notify = stringField(in, "notify");
    if (!notify.empty())
        lines.push_back(commandLine({"setNotify", word(notify)}));
    openProject(project);
    ProtocolBridge& b = bridge();
    // Sent after openProject() and before the job command, on the same bridge, because they are
    // settings of that protocol session. The first one refused ends the call and no job is
    // started.
    for (const std::string& line : lines)
        expectOK(b.command(line));
    startJob("burnSession --reserveWriterOffline", true);
}

void Call::postBlank()
{
    json in = body();
    std::string how = stringField(in, "how", "fast");
    // how goes into the command line unencoded, which this test permits by leaving just two
    // possible words.
    if (how != "fast" && how != "all")
        refuse(400, "the field \"how\" must be fast or all");
    std::string medium = stringField(in, "medium");
    ProtocolBridge& b = bridge();
    if (!medium.empty())
        expectOK(b.command(commandLine({"setMedium", word(medium)})));
    // Has to come before the job command. The session is then finished in the background, since
    // startJob() is told that the job does not begin offline.
    expectOK(b.command("setBurnOffline"));
    startJob("blank " + how, false);
}

void Call::postCopy()
{
    json in = body();
    std::string copies = numberField(in, "copies");
    ProtocolBridge& b = bridge();
    if (!copies.empty())
        expectOK(b.command("setCopies " + copies));
    // As in postBlank(), the options go first and the session that carries the job is handed over
    // by startJob().
    expectOK(b.command("setBurnOffline"));
    startJob("burnCopy", false);
}

json Call::jobSummary(const JobRecord& r) const
{
    json writers = json::array();
    // Writers are numbered from 0 inside and from 1 for people: the record's writer 0 is shown as
    // writer 1, here and in the attempts.
    for (int w : r.writers)
        writers.push_back(w + 1);
    json attempts = json::array();
    for (const CopyAttempt& a : r.attempts)
        attempts.push_back({{"copy", a.copy}, {"writer", a.writer + 1}, {"result", a.result},
            {"reason", a.reason}});
    return json{{"job", r.number}, {"kind", JobRecord::kindName(r.kind)},
        {"state", JobRecord::stateName(r.state)}, {"percent", JobRegistry::percentOf(r)},
        {"copies", r.copies}, {"written", r.written}, {"failed", r.failed}, {"attempts", attempts},
        {"writers", writers}, {"ended", r.isEnded()}, {"final", r.finalLine},
        {"error", r.firstError}};
}

void Call::getJobs()
{
    JobRegistry& registry = JobRegistry::instance();
    // Keyed by number, so a job that is both in the account's list and in this browser's list
    // appears once.
    std::map<int, JobRecord> records;
    JobCaller who = caller();
    // An anonymous client has no list to ask for, as it has no account; it sees the jobs
    // remembered in its own browser session.
    if (!who.user.empty())
        for (const JobRecord& r : registry.list(who, false))
            records[r.number] = r;
    {
        std::lock_guard<std::mutex> jobs(session_->jobsMutex);
        for (auto& j : session_->jobs)
            records[j.first] = registry.record(*j.second.entry);
    }
    json list = json::array();
    // Walked backwards, so the highest job number comes first.
    for (auto at = records.rbegin(); at != records.rend(); ++at)
        list.push_back(jobSummary(at->second));
    answer(200, json{{"jobs", list}});
}

int Call::jobNumberAt(size_t index)
{
    const std::string& text = words_[index];
    // Nine digits at most, so the largest value, 999999999, fits an int and std::stoi() cannot
    // fail. Zero and leading zeros are refused by the test of the first character.
    if (text.empty() || text.size() > 9 || text[0] < '1' || text[0] > '9' ||
        text.find_first_not_of("0123456789") != std::string::npos)
        refuse(400, BadArgument);
    return std::stoi(text);
}

std::shared_ptr<JobEntry> Call::reachJob(int number)
{
    // Stays empty when this browser did not start the job; the registry then has the user alone to
    // judge by. The key is copied and the lock released before caller() takes the same lock.
    std::string key;
    {
        std::lock_guard<std::mutex> jobs(session_->jobsMutex);
        auto at = session_->jobs.find(number);
        if (at != session_->jobs.end())
            key = at->second.key;
    }
    std::shared_ptr<JobEntry> job;
    switch (JobRegistry::instance().access(number, caller(), key, &job)) {
    case JobAccess::Allowed:
        return job;
    case JobAccess::NoSuchJob:
        refuse(404, "no such job " + std::to_string(number));
    case JobAccess::NotYours:
        break;
    }
    refuse(403, "job " + std::to_string(number) + " is not yours");
}

void Call::getJob()
{
    int number = jobNumberAt(1);
    std::shared_ptr<JobEntry> job = reachJob(number);
    // A copy of the record, taken before the lines are collected, so the lines may already be a
    // little ahead of the state shown.
    JobRecord r = JobRegistry::instance().record(*job);
    json value = jobSummary(r);
    size_t since = 0;
    if (query_.compare(0, 6, "since=") == 0 && query_.size() > 6 && query_.size() < 10 &&
        query_.find_first_not_of("0123456789", 6) == std::string::npos)
        since = size_t(std::stoul(query_.substr(6)));
    json lines = json::array();
    size_t total = 0;
    {
        std::lock_guard<std::mutex> jobs(session_->jobsMutex);
        auto at = session_->jobs.find(number);
        if (at != session_->jobs.end()) {
            BrowserJob& mine = at->second;
            if (mine.follower) {
                std::vector<std::string> taken;
                std::string finalLine;
                // The lines are moved into the browser session, where they stay readable after the
                // follower is gone. That also makes this GET change the session, hence the lock
                // around the whole block.
                bool over = mine.follower->take(taken, 0, &finalLine);
                for (std::string& line : taken)
                    mine.lines.push_back(std::move(line));
                if (over) {
                    // An end without a final line means that the follower was cut off, not that
                    // the job finished. Once set, the mark stays.
                    mine.linesCut = mine.linesCut || finalLine.empty();
                    mine.follower.reset();
                }
            }
            // Dropped lines are still counted, so the position of a line never changes: with 2100
            // lines received, 100 are dropped and the oldest one kept has position 100.
            while (mine.lines.size() > BrowserJob::MaxLines) {
                mine.lines.pop_front();
                mine.dropped++;
            }
            total = mine.dropped + mine.lines.size();
            // since counts from the job's first line, so the dropped ones are subtracted: with 100
            // dropped and since 150 the answer starts at index 50. A since below 100 starts at the
            // oldest line kept, and one past the end gives no lines.
            for (size_t i = since > mine.dropped ? since - mine.dropped : 0; i < mine.lines.size();
                 i++)
                lines.push_back(mine.lines[i]);
            value["linesCut"] = mine.linesCut || mine.dropped > 0;
        }
    }
    // For a job that this browser did not start, but may see through its account, there are no
    // collected lines: the list is empty, next is 0 and linesCut is absent.
    value["lines"] = lines;
    value["next"] = total;
    answer(200, value);
}

void Call::postCancel()
{
    int number = jobNumberAt(1);
    std::shared_ptr<JobEntry> job = reachJob(number);
    JobRegistry& registry = JobRegistry::instance();
    // False means that there was nothing left to cancel, which is told apart from a job that is
    // unknown or belongs to someone else, both refused by reachJob().
    if (!registry.cancel(*job))
        refuse(409, "job " + std::to_string(number) + " has ended");
    Log::instance().log(
        2, String::EMPTY + "job " + number + " cancelled from the web by " + peer_.c_str());
    // The steady clock keeps the wait right when the system time is changed. No lock of the
    // browser session is held during the wait, so its other calls go on.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(CancelWaitSeconds);
    while (!registry.record(*job).isEnded() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(CancelPollMilliseconds));
    // Also reached when the wait ran out; the status is 200 then too, and the field "ended" tells
    // whether the job has stopped.
    answer(200, jobSummary(registry.record(*job)));
}

} // namespace

// Joins the jobs started in this browser with those of its account, for a viewer who may have no
// session at all and then gets an empty set. Looking the session up counts as a use and restarts
// its idle time.
std::set<int> JSONAPI::jobsOfViewer(const HTTPRequest& request)
{
    std::set<int> numbers;
    std::string cookie = BrowserSessions::cookieFrom(request.headerValue("Cookie"));
    std::shared_ptr<BrowserSession> session =
        cookie.empty() ? nullptr : BrowserSessions::instance().find(cookie);
    if (!session)
        return numbers;
    {
        std::lock_guard<std::mutex> jobs(session->jobsMutex);
        for (const auto& j : session->jobs)
            numbers.insert(j.first);
    }
    std::string user;
    {
        std::lock_guard<std::mutex> jobs(session->jobsMutex);
        user = session->user;
    }
    if (!user.empty()) {
        JobCaller caller;
        caller.user = user;
        // Runs on the copy of the name, with jobsMutex already released. The set removes the
        // duplicates of jobs that are in both lists.
        for (const JobRecord& r : JobRegistry::instance().list(caller, false))
            numbers.insert(r.number);
    }
    return numbers;
}

bool JSONAPI::isAPIPath(const std::string& uri)
{
    // Compares the five characters of the prefix without its terminating zero, so "/api/jobs" and
    // "/api/" match and "/api" does not.
    return uri.compare(0, sizeof Prefix - 1, Prefix) == 0;
}

void JSONAPI::serve(HTTPRequest& request, const std::string& peer, HTTPResponse& response)
{
    // Set before the call runs, so refusals and failures carry these headers as well.
    response.addHeader("Cache-Control", "no-store");
    response.addHeader("X-Content-Type-Options", "nosniff");
    // Lives outside the try block, so the browser session stays locked, if it was taken, until the
    // error answer has been written.
    Call call(request, peer, response);
    try {
        call.run();
    } catch (const Refusal& r) {
        response.setStatus(r.status);
        response.setBody(
            json{{"error", r.text}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n",
            "application/json");
    } catch (Exception* e) {
        // Exceptions are thrown as pointers here, so the handler has to delete them. Handlers turn
        // the ones they expect into a Refusal; those that arrive here are logged and answered 503.
        std::unique_ptr<Exception> owned(e);
        Log::instance().log(3, String::EMPTY + "API: " + e->getMessage());
        response.setStatus(503);
        response.setBody(json{{"error", e->getMessage().cText()}}.dump(
                             -1, ' ', false, json::error_handler_t::replace) +
                "\n",
            "application/json");
    }
}
