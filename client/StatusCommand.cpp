// "status": the server's writers, queues, connections, projects and spool as a table,
// refreshed in place with --watch; the document itself with --json.
#include "Commands.h"

#include "Format.h"
#include "Interrupt.h"
#include "StatusReader.h"
#include "protocol/ClientError.h"

#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace {

// How often --watch fetches the page again.
const int WatchMillis = 2000;

// The parts of the page besides the writers, shown as "name: member value, ...".
const char* const sections[] = {"queues", "connections", "projects", "spool", "statistics"};

std::string scalar(const nlohmann::json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string section(const nlohmann::json& value)
{
    if (!value.is_object())
        return value.is_array() ? Format::count(static_cast<long long>(value.size())) + " entries"
                                : scalar(value);
    std::string text;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it->is_structured())
            continue;
        text += (text.empty() ? "" : ", ") + it.key() + " " + scalar(*it);
    }
    return text;
}

std::string table(const ServerStatus& status)
{
    std::string out;
    char line[512];
    std::snprintf(
        line, sizeof line, "%-3s %-36s %-15s %5s  %s\n", "#", "writer", "state", "done", "holder");
    out += line;
    for (const WriterLine& w : status.writers) {
        std::string percent = w.percent >= 0 && w.state != "free" && w.state != "reserved"
            ? std::to_string(w.percent) + "%"
            : "";
        std::string holder = Format::printable(w.holder);
        if (w.reservedSeconds >= 0 && w.state == "reserved")
            holder += (holder.empty() ? "" : ", ") + Format::clock(w.reservedSeconds) + " left";
        // The copies' reader is numbered among the writers; its row says what it is.
        std::string name = (w.role == "reader" ? "reader: " : "") + Format::printable(w.type);
        std::snprintf(line, sizeof line, "%-3d %-36.36s %-15.15s %5s  %s\n", w.number, name.c_str(),
            Format::printable(w.state).c_str(), percent.c_str(), holder.c_str());
        out += line;
    }
    for (const char* name : sections) {
        auto found = status.document.find(name);
        if (found != status.document.end())
            out += std::string(name) + ": " + Format::printable(section(*found)) + "\n";
    }
    auto history = status.document.find("history");
    if (history != status.document.end() && history->is_array())
        out += "history: " + Format::count(static_cast<long long>(history->size())) + " rows\n";
    return out;
}

// Waits millis or until Ctrl-C; false on Ctrl-C (also one that came before the wait).
bool pause(int millis)
{
    if (Interrupt::count() > 0)
        return false;
    pollfd p = {Interrupt::fd(), POLLIN, 0};
    ::poll(&p, Interrupt::fd() >= 0 ? 1 : 0, millis);
    return Interrupt::count() == 0;
}

} // namespace

namespace Commands {

int status(ClientContext& context, bool watch, bool json)
{
    StatusReader reader(context.address().host, context.address().port);
    bool terminal = context.settings().mode == Display::Terminal;
    json = json || context.settings().mode == Display::Json;
    for (;;) {
        ServerStatus status = reader.fetch();
        if (json) {
            std::printf("%s\n",
                status.document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                    .c_str());
        } else {
            // In place on a terminal: home, the table, the rest of the screen cleared.
            if (watch && terminal)
                std::fputs("\033[H\033[2J", stdout);
            std::fputs(table(status).c_str(), stdout);
            if (watch && !terminal)
                std::fputs("\n", stdout);
        }
        std::fflush(stdout);
        if (!watch || !pause(WatchMillis))
            return ExitDone;
    }
}

} // namespace Commands
