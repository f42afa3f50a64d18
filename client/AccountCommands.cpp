// "projects" and "passwd": what the account keeps on the server.
#include "Commands.h"

#include "Format.h"
#include "Password.h"
#include "protocol/ClientError.h"
#include "protocol/ProtocolSession.h"
#include "protocol/ProtocolWords.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

// Formats seconds since the epoch as local time, to the minute. Zero and negative values give "-"
// and never reach localtime(). In a UTC zone, 86400 becomes "1970-01-02 00:00".
std::string date(long long seconds)
{
    if (seconds <= 0)
        return "-";
    time_t t = static_cast<time_t>(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::localtime(&t));
    return text;
}

// The indent of -1 keeps the object on one line, so a script can read the output line by line.
// Names may hold bytes that are not valid UTF-8; the replace handler writes U+FFFD for them, where
// the default handler would throw in the middle of the list.
void print(const nlohmann::json& object)
{
    std::printf(
        "%s\n", object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

} // namespace

namespace Commands {

int remove(ClientContext& context, const std::string& project)
{
    // Without a login a client's project is its connection's, gone with it.
    if (context.settings().user.empty())
        throw ClientError(ExitUsage,
            "remove needs --user NAME: only an account's projects stay "
            "in the spool after their connection");
    ProtocolSession& session = context.connect();
    session.require("removeSession " + ProtocolWords::encode(project), "cannot remove " + project);
    context.display().finished(true, "removed", "removed " + project + " from the spool");
    return ExitDone;
}

// Lists the saved projects of the account first, then those in the spool. The text headings are
// left out in JSON mode, where every project becomes an object of its own with "event" telling the
// two lists apart.
int projects(ClientContext& context)
{
    ProtocolSession& session = context.connect();
    bool json = context.settings().mode == Display::Json;
    // Saved projects belong to accounts; a client without one has only the spool.
    if (!context.settings().user.empty()) {
        Reply saved = session.require("listProjects", "cannot list the saved projects");
        if (!json)
            std::printf("saved projects:%s\n", saved.lines.empty() ? " none" : "");
        for (const std::string& line : saved.lines) {
            // The words after the first blank are read in a fixed order: "HINT disc 3 0 2048
            // 86400" gives the name disc, 3 files, 0 tracks, 2048 KB and the time 86400. In a line
            // without a blank, find() returns npos, and adding 1 wraps to 0, so the whole line is
            // taken.
            std::istringstream words(line.substr(line.find(' ') + 1));
            std::string name;
            long long files = 0, tracks = 0, kb = 0, mtime = 0;
            // The prefix is tested first, so words are only read from a HINT line. A line with
            // another prefix or with a number missing is shown as it came instead of being
            // dropped.
            if (line.compare(0, 5, "HINT ") != 0 ||
                !(words >> name >> files >> tracks >> kb >> mtime)) {
                context.display().detail(line);
                continue;
            }
            // Decoding has to follow the split into words: a blank in the decoded name would
            // otherwise shift the numbers behind it.
            name = ProtocolWords::decode(name);
            if (json)
                print({{"event", "project"}, {"name", name}, {"files", files}, {"tracks", tracks},
                    {"kilobytes", kb}, {"saved", mtime}});
            else
                std::printf("  %-24s %6lld files %3lld tracks %10lld KB  %s\n",
                    Format::printable(name).c_str(), files, tracks, kb, date(mtime).c_str());
        }
    }
    Reply spool = session.require("listSessions", "cannot list the projects in the spool");
    if (!json)
        std::printf("projects in the spool:%s\n", spool.lines.empty() ? " none" : "");
    for (const std::string& line : spool.lines) {
        if (line.compare(0, 5, "HINT ") != 0) {
            context.display().detail(line);
            continue;
        }
        // Here the name is all that follows the five characters of "HINT ", so nothing is split
        // off.
        std::string name = ProtocolWords::decode(line.substr(5));
        if (json)
            print({{"event", "session"}, {"name", name}});
        else
            std::printf("  %s\n", Format::printable(name).c_str());
    }
    std::fflush(stdout);
    return ExitDone;
}

// The new password is asked for only after connect() has logged in with the current one, so a
// failed login ends the command before that. The success message relies on require() throwing when
// the server refuses.
int passwd(ClientContext& context)
{
    if (context.settings().user.empty())
        throw ClientError(ExitUsage, "passwd needs --user NAME");
    ProtocolSession& session = context.connect();
    std::string password = Password::newPassword();
    session.require(
        "changePassword " + ProtocolWords::encode(password), "the password was not changed");
    context.display().finished(
        true, "done", "done: the password of " + context.settings().user + " was changed");
    return ExitDone;
}

} // namespace Commands
