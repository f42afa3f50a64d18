// The runs of a disc copy with cdrecord and with cdrdao.
#include "jobs/DiscCopy.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/BurnOptions.h"
#include "jobs/JobContext.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSettings.h"
#include "parsers/CdrecordOutput.h"
#include "parsers/LineScan.h"
#include "queues/WriterStatus.h"
#include "tools/Cdrdao.h"
#include "tools/Cdrecord.h"

#include <cstdlib>
#include <memory>
#include <sstream>

// Turns the burn options and settings into a CopyPlan, the plan into a tool's argument list, and
// runs that tool while its output drives the target's status slot and the client's hints. Both
// runs go the same way: reset the slot, start the child, read lines until there are no more, then
// ask for the exit status. The tool object gets the address of the slot's DiscInfo, from which the
// capacity and the closed CD are reported. A cancel can stop the child until the closing of the
// disc begins; then the stop signal is taken away.
const char* const DiscCopy::CdrecordFailed = "unknown cdrecord error";
const char* const DiscCopy::CdrdaoFailed = "cdrdao failed";

namespace {

// Puts the slot back to the start of a write, since a job with several copies uses the same target
// again and would otherwise show the state of the copy before.
void startCopySlot(WriterStatus& slot)
{
    slot.startedAt = (int)Clock::current().now();
    slot.percent = 0;
    slot.state = WriterStatus::Writing;
}

void start(Process& tool, const std::vector<std::string>& args, const CopyDrives& drives)
{
    // Each argument goes through "%s", so a percent sign in a path or a configured word is not
    // read as a format.
    for (const std::string& arg : args)
        tool.addArg("%s", arg.c_str());
    if (drives.cancel)
        tool.stopOn(drives.cancel->fd(), JobContext::CancelledByRequest);
    if (!drives.toolLogFile.isEmpty())
        tool.setOutputCopy(drives.toolLogFile.cText());
    tool.logCommandLine();
    tool.start();
}

void sendTrackProgress(JobReporter& session, WriterStatus& slot, int written, int total, int fifo)
{
    session.sendLine("HINT", "Track 01: %d of %d", written, total);
    // The product is taken in 64 bits and the quotient cut off: 325 of 650 gives 50, 2 of 3 gives
    // 66. A total of 0 counts as done, which also avoids a division by zero.
    slot.percent = total == 0 ? 100 : (int)((long long)written * 100 / total);
    slot.fifo = fifo;
}

} // namespace

CopyPlan DiscCopy::plan(const BurnOptions& options, const WriterStatus& target,
    const JobSettings& settings, bool cdrdao)
{
    CopyPlan plan;
    // Splits the configured text at white space and knows no quotes, so an argument with a blank
    // inside would arrive as two. An empty text adds nothing.
    std::istringstream words(cdrdao ? settings.cdrdaoArgs.cText() : settings.cdrecordArgs.cText());
    for (std::string word; words >> word;)
        plan.extraArgs.push_back(word);
    plan.burnFree = settings.useBurnFree && target.burnFree != 0;
    // Either one is enough for a dry run: the job's option or the laser setting switched off.
    plan.dummy = options.laserOff || !settings.laser;
    plan.gracetime = settings.gracetime;
    plan.multi = !options.closeCD;
    // A speed of 0 or below counts as not given: with options.speed 0 and defaultSpeed 8 the plan
    // gets 8.
    plan.speed = options.speed >= 1 ? options.speed : settings.defaultSpeed;
    return plan;
}

std::vector<std::string> DiscCopy::cdrecordArguments(const CopyPlan& plan, const CopyDrives& drives)
{
    // The configured words come first and the source's block device last, as the track to write;
    // "-isosize" before it makes cdrecord take the track's length from the ISO 9660 file system.
    std::vector<std::string> args = plan.extraArgs;
    if (plan.burnFree)
        args.push_back("driveropts=burnfree");
    if (plan.dummy)
        args.push_back("-dummy");
    // A grace time of 0 is still passed on; just -1 leaves the argument out.
    if (plan.gracetime != -1)
        args.push_back("gracetime=" + std::to_string(plan.gracetime));
    if (plan.multi)
        args.push_back("-multi");
    args.push_back("speed=" + std::to_string(plan.speed));
    args.push_back("-v");
    args.push_back("-isosize");
    args.push_back(drives.sourceBlockDevice.cText());
    return args;
}

std::vector<std::string> DiscCopy::cdrdaoArguments(const CopyPlan& plan, const CopyDrives& drives)
{
    // The command word has to come before the options. The plan's burnFree, gracetime and multi
    // have no part in this list.
    std::vector<std::string> args = {"copy", "-n", "--on-the-fly"};
    args.insert(args.end(), plan.extraArgs.begin(), plan.extraArgs.end());
    if (plan.dummy)
        args.push_back("--simulate");
    args.insert(args.end(),
        {"--speed", std::to_string(plan.speed), "-v", "2", "--source-device",
            drives.sourceDevArg.cText(), "--device", drives.targetDevArg.cText()});
    return args;
}

void DiscCopy::sendCapacity(JobReporter& session, const DiscInfo& disc)
{
    // A disc whose free blocks equal its total has nothing on it yet, so the overhead of a first
    // session is taken off, otherwise that of a later one.
    int overhead = disc.blocksFree == disc.blocksTotal ? CdrecordOutput::FirstSessionOverhead
                                                       : CdrecordOutput::LaterSessionOverhead;
    // Blocks become units of 512 bytes and then kilobytes: with 2048-byte sectors the scale is 4,
    // so 1000 blocks give 1000 * 4 / 2 = 2000. Its 64 bits keep the products from overflowing an
    // int.
    long long scale = disc.sectorSize / 512;
    session.sendLine("HINT", "capacity %d %d %d", (int)(disc.blocksTotal * scale / 2),
        (int)(disc.blocksFree * scale / 2),
        (int)(((long long)disc.blocksRemaining - overhead) * scale / 2));
}

void DiscCopy::cdrecordCopy(JobReporter& session, CopyDrives& drives, const CopyPlan& plan)
{
    WriterStatus& slot = *drives.target;
    startCopySlot(slot);
    Log::instance().log(3, "Server::run_cdrecordCopy");
    Cdrecord tool(drives.settings->cdrecord.cText(), drives.targetDevArg.cText(), &slot.disc);
    start(tool, cdrecordArguments(plan, drives), drives);
    while (const char* line = tool.readLine(0)) {
        session.sendLine("CDRECORD", "%s", line);
        // The parser's state belongs to the line just read, so it is looked at before the next
        // readLine.
        const CdrecordOutput& out = tool.output();
        if (out.lineKind() == CdrecordOutput::BlocksLine) {
            sendCapacity(session, slot.disc);
        } else if (out.lineKind() == CdrecordOutput::ProgressLine) {
            int written, total;
            tool.getProgress(&written, &total);
            sendTrackProgress(session, slot, written, total, out.fifo());
        } else if (LineScan::startsWith(line, "Fixating...")) {
            // The fixation is let finish, whatever is asked meanwhile.
            tool.stopOn(-1, nullptr);
            // The percentage of the writing says nothing about the fixation, so it goes back to 0.
            slot.percent = 0;
            slot.state = WriterStatus::Fixating;
        }
    }
    if (tool.getResult() != 0) {
        const String* error = tool.errorText();
        throw new Exception("%s", error ? error->cText() : CdrecordFailed);
    }
    if (slot.disc.singleSession)
        session.sendLine("HINT", "CD was closed");
}

void DiscCopy::cdrdaoCopy(JobReporter& session, CopyDrives& drives, const CopyPlan& plan)
{
    WriterStatus& slot = *drives.target;
    startCopySlot(slot);
    Log::instance().log(3, "Server::run_cdrdaoCopy");
    Cdrdao tool(drives.settings->cdrdao.cText(), &slot.disc);
    start(tool, cdrdaoArguments(plan, drives), drives);
    String lastError;
    while (const char* line = tool.readLine(0)) {
        session.sendLine("CDRECORD", "%s", line);
        // Keeps the text after the seven characters of "ERROR: ", a later line replacing an
        // earlier one. It is used only when the exit status is not 0, so an error that cdrdao gets
        // over does not fail the copy.
        if (LineScan::startsWith(line, "ERROR: "))
            lastError.assign(line + 7);
        else if (LineScan::startsWith(line, "Flushing cache"))
            tool.stopOn(-1, nullptr); // the disc is being closed: let it finish
        if (tool.output().lineKind() == CdrdaoOutput::ProgressLine)
            sendTrackProgress(session, slot, tool.output().mbWritten(), tool.output().mbTotal(),
                tool.output().buffer());
    }
    int status = tool.getResult();
    if (status != 0) {
        Log::instance().log(1, String::EMPTY + "result of cdrdao = " + status);
        throw new Exception("%s", lastError.isEmpty() ? CdrdaoFailed : lastError.cText());
    }
}
