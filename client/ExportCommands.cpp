// "list" and "stat": the server's export folder, whose files a project can link.
#include "Commands.h"

#include "Format.h"
#include "protocol/ClientError.h"
#include "protocol/ProtocolSession.h"
#include "protocol/ProtocolWords.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

// Asks the server about its export folder and prints the answer. list and stat each build one
// protocol command; ask connects, sends it, turns a refusal into a ClientError and passes the
// reply to show. There parseEntry turns each line into an Entry, printed as a table row or a JSON
// object, while a line that doesn't parse goes to the display as detail.
struct Entry {
    bool directory = false;
    long long size = 0;
    std::string name;
    std::string audio; // "WAV 212": the kind and length in seconds of an audio file
};

// "d 4096 name" or "f 1234 name WAV 212".
bool parseEntry(const std::string& line, Entry& entry)
{
    if (line.compare(0, 5, "HINT ") != 0)
        return false;
    std::istringstream words(line.substr(5));
    std::string kind, size, name, audio, seconds;
    // Extraction stops at white space, so the name has to arrive as one word; it is decoded only
    // after the split.
    if (!(words >> kind >> size >> name) || (kind != "d" && kind != "f"))
        return false;
    entry.directory = kind == "d";
    entry.size = std::atoll(size.c_str());
    entry.name = ProtocolWords::decode(name);
    // Both words or neither: a kind without its length leaves audio empty, and show relies on that
    // when it cuts the text apart.
    if (words >> audio >> seconds)
        entry.audio = audio + " " + seconds;
    return true;
}

void show(ClientContext& context, const Reply& reply)
{
    bool json = context.settings().mode == Display::Json;
    for (const std::string& line : reply.lines) {
        Entry e;
        if (!parseEntry(line, e)) {
            context.display().detail(line);
            continue;
        }
        if (json) {
            nlohmann::json object = {{"event", "entry"},
                {"type", e.directory ? "directory" : "file"}, {"size", e.size}, {"name", e.name}};
            if (!e.audio.empty()) {
                // The fixed positions need a kind of three letters: "WAV 212" gives "WAV" and,
                // from position 4, 212.
                object["audio"] = e.audio.substr(0, 3);
                object["seconds"] = std::atoll(e.audio.substr(4).c_str());
            }
            // With the replace handler, bytes of a name that are not UTF-8 become U+FFFD; the
            // default handler would throw on them.
            std::printf("%s\n",
                object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
            continue;
        }
        std::string length;
        if (!e.audio.empty())
            length = "  (" + e.audio.substr(0, 3) + " " +
                Format::clock(std::atoll(e.audio.substr(4).c_str())) + ")";
        std::printf("%s %12s  %s%s\n", e.directory ? "d" : "-",
            e.directory ? "" : Format::count(e.size).c_str(), Format::printable(e.name).c_str(),
            length.c_str());
    }
    std::fflush(stdout);
}

int ask(ClientContext& context, const std::string& command, const std::string& what)
{
    ProtocolSession& session = context.connect();
    Reply reply = session.command(command);
    if (!reply.ok)
        throw ClientError(ExitJobFailed, what + ": " + reply.text);
    show(context, reply);
    return ExitDone;
}

} // namespace

namespace Commands {

int list(ClientContext& context, const std::string& dir)
{
    return ask(
        context, "list " + ProtocolWords::encode(dir.empty() ? "." : dir), "cannot list " + dir);
}

int stat(ClientContext& context, const std::string& path)
{
    return ask(context, "stat " + ProtocolWords::encode(path), "cannot stat " + path);
}

} // namespace Commands
