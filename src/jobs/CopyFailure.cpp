// The classification of a failed copy by the text it failed with.
#include "jobs/CopyFailure.h"

#include "jobs/JobContext.h"
#include "parsers/CdrecordOutput.h"

#include <cstring>

namespace {

enum Match { Is, StartsWith, Contains };

struct Rule {
    Match match;
    const char* text;
    CopyFailure::Kind kind;
};

using Kind = CopyFailure::Kind;

// The failures that are not the writer's. Every text here is thrown by the jobs, their
// tools' runs or their line rules; the table is tried in order.
const Rule Rules[] = {
    // The cancels: from another connection, and the client's own while the job waited.
    {Is, JobContext::CancelledByRequest, Kind::Cancelled},
    {Is, "reservation cancelled", Kind::Cancelled},
    {StartsWith, "waiting for ", Kind::Cancelled}, // "waiting for writer cancelled"
    // mkisofs could not make the image, or stopped while reading the project.
    {Is, "can't make CD-image", Kind::Project},
    {Is, "mkisofs timeout", Kind::Project},
    // The image is bigger than the medium: cdrecord's warning, growisofs's complaint
    // (":-( /dev/sr0: 100 blocks are free, 200 to be written!").
    {Is, CdrecordOutput::MayNotFit, Kind::Project},
    {Contains, " blocks are free, ", Kind::Project},
    // The project itself.
    {StartsWith, "boot image ", Kind::Project},
    {Is, "empty session", Kind::Project},
    {Is, "no open session", Kind::Project},
    // No writer suits the medium asked for ("No 4x DVD+R writer available!"), DVDs
    // switched off, no queues: no other writer would do better.
    {Contains, " writer available!", Kind::Project},
    {Is, "DVD support disabled!", Kind::Project},
    {Is, "no writer queues", Kind::Project},
    // The server's own resources.
    {Is, "fork failed", Kind::Project},
    {Contains, "Pipe failed", Kind::Project},
    {StartsWith, "Process::", Kind::Project},
};

bool matches(const Rule& rule, const std::string& message)
{
    switch (rule.match) {
    case Is:
        return message == rule.text;
    case StartsWith:
        return message.compare(0, std::strlen(rule.text), rule.text) == 0;
    case Contains:
        return message.find(rule.text) != std::string::npos;
    }
    return false;
}

} // namespace

CopyFailure CopyFailure::classify(const std::string& message, bool cancelled)
{
    if (cancelled)
        return CopyFailure(Kind::Cancelled, message);
    for (const Rule& rule : Rules)
        if (matches(rule, message))
            return CopyFailure(rule.kind, message);
    return CopyFailure(Kind::Writer, message);
}

CopyFailure CopyFailure::classify(const Exception& failure, bool cancelled)
{
    std::string message = failure.getMessage().cText();
    if (!cancelled && dynamic_cast<const ProjectFailure*>(&failure))
        return CopyFailure(Kind::Project, message);
    return classify(message, cancelled);
}

const char* CopyFailure::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Writer:
        return "writer";
    case Kind::Project:
        return "project";
    case Kind::Cancelled:
        return "cancelled";
    }
    return "writer";
}
