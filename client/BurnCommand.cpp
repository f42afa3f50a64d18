// "burn": check the paths, upload the project, set the options, write, follow the job.
#include "Commands.h"

#include "Format.h"
#include "JobFollower.h"
#include "JobKeys.h"
#include "StatusReader.h"
#include "UploadPlan.h"
#include "Uploader.h"
#include "protocol/ClientError.h"
#include "protocol/ProtocolSession.h"
#include "protocol/ProtocolWords.h"

#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// The volume id is cut by the server at 32 characters; names the protocol cannot take
// whole are the user's to shorten.
const size_t MaxVolumeID = 32;

// The first MaxVolumeID bytes of a name, not cutting a UTF-8 character in two.
std::string volumeName(const std::string& name)
{
    // The limit counts bytes, not characters, so a short-looking name with accents may still be
    // cut.
    if (name.size() <= MaxVolumeID)
        return name;
    size_t end = MaxVolumeID;
    // name[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
    // cut would split a character, so it moves back to that character's first byte. With a
    // two-byte character at bytes 31 and 32, end goes from 32 to 31 and the whole character is
    // left out.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        end--;
    return name.substr(0, end);
}

std::string copiesText(int copies)
{
    return copies == 1 ? "1 copy" : Format::count(copies) + " copies";
}

void checkSettings(const BurnSettings& burn, const ServerFeatures& features)
{
    // A maxCopies of 0 or less sets no limit here, so the number of copies then goes to the server
    // unchecked.
    if (features.maxCopies > 0 && burn.copies > features.maxCopies)
        throw ClientError(ExitUsage,
            "the server writes at most " + Format::count(features.maxCopies) +
                " copies of a project");
    if (burn.verify && !features.has("verify"))
        throw ClientError(ExitJobFailed, "the server does not verify what it writes (--verify)");
}

// The option commands of the job, in the order the server takes them.
std::vector<std::string> optionLines(const BurnSettings& burn, const UploadPlan& plan)
{
    std::vector<std::string> lines;
    if (!burn.medium.empty())
        lines.push_back("setMedium " + ProtocolWords::encode(burn.medium));
    lines.push_back("setCopies " + std::to_string(burn.copies));
    if (burn.speed > 0)
        lines.push_back("setSpeed " + std::to_string(burn.speed));
    if (burn.verify)
        lines.push_back("setVerify");
    if (plan.kind() == UploadPlan::Data) {
        std::string volume = burn.volumeID.empty() ? plan.name() : burn.volumeID;
        if (!volume.empty())
            lines.push_back("setVolumeID " + ProtocolWords::encode(volumeName(volume)));
        if (!burn.noJoliet)
            lines.push_back("setJoliet");
        if (!burn.noRockRidge)
            lines.push_back("setRockRidge");
        if (burn.hfs)
            lines.push_back("setHFS");
        if (!burn.boot.empty())
            lines.push_back("setBootImage " + ProtocolWords::encode(burn.boot));
    }
    // Accepting a key also writes it; an own --key given beside it wins.
    if (!burn.acceptKey.empty())
        lines.push_back("setAcceptKey " + ProtocolWords::encode(burn.acceptKey));
    if (!burn.key.empty())
        lines.push_back("setWriteProtection " + ProtocolWords::encode(burn.key));
    if (!burn.notify.empty())
        lines.push_back("setNotify " + ProtocolWords::encode(burn.notify));
    if (burn.dummy)
        lines.push_back("setLaserOff");
    if (!burn.multi)
        lines.push_back("setCloseCD");
    return lines;
}

void checkBoot(const BurnSettings& burn, const UploadPlan& plan)
{
    if (burn.boot.empty())
        return;
    if (plan.kind() != UploadPlan::Data)
        throw ClientError(ExitUsage, "--boot needs a data disc (folders and files)");
    // Item names are compared without a leading slash, so "/boot/cd.img" matches the item
    // "boot/cd.img". The comparison is otherwise exact, including case, and folders do not count.
    std::string boot = burn.boot;
    while (!boot.empty() && boot[0] == '/')
        boot.erase(0, 1);
    for (const UploadItem& item : plan.items())
        if (item.kind == UploadItem::File && item.name == boot)
            return;
    throw ClientError(ExitUsage, "the boot image " + burn.boot + " is not among the files to burn");
}

// What an empty medium holds at most, in bytes: an 80-minute CD (360,000 sectors, of
// 2048 bytes of data or 2352 of audio) and a single-layer DVD (2,295,104 sectors).
struct Capacity {
    const char* prefix; // of the medium's name
    long long dataBytes;
    long long audioBytes;
};
const Capacity capacities[] = {
    {"CD", 360000LL * 2048, 360000LL * 2352},
    {"DVD", 2295104LL * 2048, 0},
};

// Megabytes of 1,048,576 bytes, as the server counts its limits; a project's size is
// rounded up, a medium's room down.
std::string megabytes(long long bytes, bool up)
{
    return Format::count((bytes + (up ? 1048575 : 0)) / 1048576) + " MB";
}

// Refuses a project that cannot fit on the medium however the server writes it: its
// files alone, in whole sectors, are more than an empty medium holds.
void checkCapacity(const BurnSettings& burn, const UploadPlan& plan)
{
    std::string medium = burn.medium.empty() ? "CD-R" : burn.medium;
    for (const Capacity& c : capacities) {
        if (medium.compare(0, std::strlen(c.prefix), c.prefix) != 0)
            continue;
        long long room = plan.kind() == UploadPlan::Audio ? c.audioBytes : c.dataBytes;
        long long size = plan.discBytes();
        if (room > 0 && size > room)
            throw ClientError(ExitUsage,
                "cannot burn: the project takes at least " + megabytes(size, true) +
                    ", more than a " + medium + " holds (" + megabytes(room, false) + ")" +
                    (c.prefix[0] == 'C' && plan.kind() != UploadPlan::Audio
                            ? "; a DVD takes it: --medium DVD+R"
                            : ""));
        return;
    }
}

// Joliet names (on by default) keep 64 characters: names of one folder that are the
// same then make mkisofs fail, after the whole upload; names that are only cut are
// fine, though Windows shows them cut.
void checkJoliet(const BurnSettings& burn, const UploadPlan& plan, Display& display)
{
    if (burn.noJoliet || plan.kind() != UploadPlan::Data)
        return;
    std::vector<std::pair<std::string, std::string>> clashes = plan.jolietClashes();
    if (!clashes.empty()) {
        std::string text = "cannot burn: Joliet names keep " +
            std::to_string(UploadPlan::JolietLength) + " characters, and these are the same then:";
        for (size_t i = 0; i < clashes.size() && i < 10; i++)
            text += (i ? "; " : " ") + clashes[i].first + " and " + clashes[i].second;
        if (clashes.size() > 10)
            text += "; and " + std::to_string(clashes.size() - 10) + " more";
        throw ClientError(ExitUsage, text + "; rename them or burn with --no-joliet");
    }
    std::vector<std::string> cut = plan.jolietCut();
    if (!cut.empty())
        display.warning(Format::count(static_cast<long long>(cut.size())) +
            (cut.size() == 1 ? " name is" : " names are") + " longer than Joliet's " +
            std::to_string(UploadPlan::JolietLength) + " characters and cut there: " + cut[0] +
            (cut.size() > 1 ? " ..." : ""));
}

} // namespace

namespace Commands {

int burn(ClientContext& context, const BurnSettings& burn)
{
    Display& display = context.display();
    Clock::time_point started = Clock::now();
    context.choose(burn.medium.empty() ? "CD-R" : burn.medium, false);
    const std::string greeted = context.address().name();
    ServerFeatures offered = context.greet().features();
    checkSettings(burn, offered);
    UploadPlan plan = UploadPlan::build(burn.paths, offered, display);
    checkBoot(burn, plan);
    checkCapacity(burn, plan);
    checkJoliet(burn, plan, display);
    ProtocolSession& session = context.login();
    if (context.address().name() != greeted) {
        // Another server took the job: what it offers decides again.
        checkSettings(burn, session.features());
        plan = UploadPlan::build(burn.paths, session.features(), display);
        checkBoot(burn, plan);
    }

    std::string project = burn.project.empty() ? plan.name() : burn.project;
    session.require(
        "newSession " + ProtocolWords::encode(project), "cannot open the project " + project);
    Uploader(session, display).upload(plan);
    for (const std::string& line : optionLines(burn, plan))
        session.require(line, "the server refused " + line.substr(0, line.find(' ')));

    session.connection().sendLine(burn.detach ? "burnSession --reserveWriterOffline"
            : burn.offline                    ? "burnSession offline"
                                              : "burnSession");
    JobAnswers answers;
    answers.acceptMedium = burn.acceptMedium;
    answers.acceptKey = burn.acceptKey;
    StatusReader status(context.address().host, context.address().port);
    JobFollower follower(session, display, answers, burn.copies, burn.medium, &status);
    if (context.severalServers())
        follower.setServerName(context.address().name());
    std::string server = Commands::serverName(context);
    follower.onNumbered = [&](int number, const std::string& key) {
        JobKeys::remember(server, number, key);
    };
    follower.cancelJob = [&](int number, const std::string& key) {
        Commands::sendCancelJob(context, number, key);
    };
    JobOutcome outcome = follower.follow();
    if (!outcome.cancelNote.empty())
        return Commands::finishCancelled(
            display, outcome.cancelNote, outcome.result == JobOutcome::Done);
    if (burn.detach && outcome.result == JobOutcome::Done) {
        // The server goes on alone; the number and key reach the job from elsewhere.
        display.finished(true, "detached",
            context.jobName(follower.jobNumber()) + " " + follower.jobKey() +
                ": the server writes " + copiesText(burn.copies) + " offline");
        return ExitDone;
    }
    long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    switch (outcome.result) {
    case JobOutcome::Done:
        if (burn.dummy)
            display.finished(true, "done",
                "done: a dry run of " + copiesText(burn.copies) +
                    " (laser off, nothing written) in " + Format::duration(seconds));
        else
            display.finished(true, "done",
                "done: " + copiesText(burn.copies) + " written" +
                    (follower.verified() ? " and verified" : "") + " in " +
                    Format::duration(seconds));
        break;
    case JobOutcome::Offline:
        display.finished(true, "offline",
            "done: the server writes " + copiesText(burn.copies) + " offline (" + outcome.text +
                ")");
        break;
    case JobOutcome::Cancelled:
        display.finished(false, "cancelled", "cancelled: " + outcome.text);
        break;
    case JobOutcome::Failed:
        display.finished(false, "failed", outcome.failureText());
        break;
    }
    return outcome.exitStatus();
}

} // namespace Commands
