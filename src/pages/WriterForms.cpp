// The status page's forms that pause and resume a writer.
#include "pages/WriterForms.h"

#include "config/Config.h"
#include "jobs/WriterHealth.h"
#include "pages/PasswordGuard.h"
#include "queues/WriterTable.h"

#include <cstdlib>
#include <cstring>

namespace {

const char* const Prefix = "/writers/";
const char* const InvalidPassword = "Invalid password";

// The writer index and the action of "/writers/N/ACTION"; false for anything else (a
// number with a sign, leading zero or beyond the table's bounds, another action).
bool parse(const std::string& uri, int* writer, bool* pause)
{
    size_t at = std::strlen(Prefix);
    size_t slash = uri.find('/', at);
    if (slash == std::string::npos || slash == at || slash - at > 3 || uri[at] == '0')
        return false;
    for (size_t i = at; i < slash; i++)
        if (uri[i] < '0' || uri[i] > '9')
            return false;
    std::string action = uri.substr(slash + 1);
    if (action != "pause" && action != "resume")
        return false;
    *writer = std::atoi(uri.substr(at, slash - at).c_str()) - 1;
    *pause = action == "pause";
    return true;
}

// The value of the field name of the decoded form lines; empty when it is missing.
std::string fieldValue(const std::vector<std::string>& lines, const std::string& name)
{
    for (const std::string& line : lines)
        if (line.compare(0, name.size() + 1, name + "=") == 0)
            return line.substr(name.size() + 1);
    return "";
}

} // namespace

bool WriterForms::isWriterForm(const std::string& uri)
{
    return uri.compare(0, std::strlen(Prefix), Prefix) == 0;
}

WriterForms::Outcome WriterForms::handle(
    const std::string& uri, const std::string& peer, const std::vector<std::string>& lines)
{
    Outcome outcome;
    int writer = -1;
    bool pause = false;
    // Nothing is checked for a writer that does not exist.
    if (!parse(uri, &writer, &pause) || writer >= WriterTable::instance().getNumWriters())
        return outcome;
    PasswordGuard& guard = PasswordGuard::instance();
    bool checked = guard.mayCheck(peer);
    std::string password = fieldValue(lines, "password");
    if (!checked || password.find('\0') != std::string::npos ||
        !Config::instance().checkPassword(password.c_str())) {
        if (checked)
            guard.recordFailure(peer);
        guard.pause();
        outcome.status = 200;
        outcome.note = InvalidPassword;
        return outcome;
    }
    WriterHealth& health = WriterHealth::instance();
    WriterHealth::Change change = pause ? health.pause(writer) : health.resume(writer);
    std::string name = "writer " + std::to_string(writer + 1);
    switch (change) {
    case WriterHealth::Change::Done:
        outcome.status = 303;
        break;
    case WriterHealth::Change::AlreadyPaused:
        outcome.status = 200;
        outcome.note = name + " is already paused";
        break;
    case WriterHealth::Change::NotPaused:
        outcome.status = 200;
        outcome.note = name + " is not paused";
        break;
    case WriterHealth::Change::NoSuchWriter:
        break;
    }
    return outcome;
}
