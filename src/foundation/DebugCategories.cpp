// The list of the debug categories.
#include "foundation/DebugCategories.h"

#include <cstring>

// Holds the known debug categories as pairs of name and description, and looks names up in them by
// a linear scan. The scan has no count to go by and stops at the null name, so that entry must
// stay last.
const DebugCategory debugCategories[] = {
    {"AcceptLanguage", "the languages of each web request, as they are sorted in"},
    {"HTTPRequest", "every header of a web request"},
    {"HTTPServer::replace", "the length of a page before each of its markers is replaced"},
    {"HTTPServer::serve", "configuration markers of a page that cannot be filled in"},
    {"POST", "the body of every submitted form, without its passwords"},
    {"PrintWriter::write", "waits and writes of a web reply that fail"},
    {"Process", "the start, the result and the end of every tool run"},
    {"Process::start", "every step of a tool's start, into childs/<pid> in the log folder"},
    {"Server::noDisc()", "the steps of the check for a disc in a writer"},
    {"StatusServer", "the redirects of the status port"},
    {"WriterQueues", "the rank of a job in every writer queue"},
    {"threads", "the end of the server's main thread"},
    {nullptr, nullptr},
};

bool isDebugCategory(const char* name)
{
    // A null name ends the loop at once and gives false. The comparison is exact, case included,
    // so part of a name does not match.
    for (const DebugCategory* c = debugCategories; name && c->name; c++)
        if (std::strcmp(c->name, name) == 0)
            return true;
    return false;
}
