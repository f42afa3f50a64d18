// "status": the server's writers, queues, spool, connections, statistics and history
// as a table a person reads at a glance, refreshed in place with --watch; the document
// itself with --json.
#include "Commands.h"

#include "Format.h"
#include "Interrupt.h"
#include "ServerChoice.h"
#include "StatusReader.h"
#include "StatusTable.h"
#include "protocol/ClientError.h"

#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace {

// How often --watch fetches the page again.
const int WatchMillis = 2000;
// How long each of several servers may take to answer.
const int SeveralMillis = 5000;

// Waits millis or until Ctrl-C; false on Ctrl-C (also one that came before the wait).
bool pause(int millis)
{
    if (Interrupt::count() > 0)
        return false;
    pollfd p = {Interrupt::fd(), POLLIN, 0};
    ::poll(&p, Interrupt::fd() >= 0 ? 1 : 0, millis);
    return Interrupt::count() == 0;
}

// Every server's status, read at once: one table, or one JSON list of an object per
// server with its address and either its status or the error.
int statusOfSeveral(ClientContext& context, bool watch, bool json)
{
    bool terminal = context.settings().mode == Display::Terminal;
    for (;;) {
        std::vector<ServerAnswer> answers =
            ServerChoice::fetchAll(context.servers(), SeveralMillis);
        bool allWell = true;
        std::vector<StatusTable::Source> sources;
        nlohmann::json list = nlohmann::json::array();
        for (const ServerAnswer& a : answers) {
            StatusTable::Source source;
            source.server = a.address.name();
            nlohmann::json entry = {{"address", a.address.name()}};
            if (a.answered) {
                source.status = &a.status;
                entry["status"] = a.status.document;
                allWell = allWell && StatusTable::configurationError(a.status.document).empty();
            } else {
                source.error = a.error;
                entry["error"] = a.error;
                allWell = false;
            }
            sources.push_back(source);
            list.push_back(entry);
        }
        if (json) {
            std::printf("%s\n",
                list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            if (watch && terminal)
                std::fputs("\033[H\033[2J", stdout);
            std::fputs(StatusTable::text(sources).c_str(), stdout);
            if (watch && !terminal)
                std::fputs("\n", stdout);
        }
        std::fflush(stdout);
        if (!watch || !pause(WatchMillis))
            return allWell ? ExitDone : ExitJobFailed;
    }
}

} // namespace

namespace Commands {

int status(ClientContext& context, bool watch, bool json)
{
    json = json || context.settings().mode == Display::Json;
    if (context.severalServers())
        return statusOfSeveral(context, watch, json);
    StatusReader reader(context.address().host, context.address().port);
    bool terminal = context.settings().mode == Display::Terminal;
    for (;;) {
        ServerStatus status = reader.fetch();
        bool misconfigured = !StatusTable::configurationError(status.document).empty();
        if (json) {
            std::printf("%s\n",
                status.document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                    .c_str());
        } else {
            // In place on a terminal: home, the table, the rest of the screen cleared.
            if (watch && terminal)
                std::fputs("\033[H\033[2J", stdout);
            std::fputs(StatusTable::text(status).c_str(), stdout);
            if (watch && !terminal)
                std::fputs("\n", stdout);
        }
        std::fflush(stdout);
        // A server that cannot work as configured is a failure a script should see.
        if (!watch || !pause(WatchMillis))
            return misconfigured ? ExitJobFailed : ExitDone;
    }
}

} // namespace Commands
