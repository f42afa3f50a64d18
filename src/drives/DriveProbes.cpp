// The drive probes: short cdrecord runs on one writer, read through the parser.
#include "drives/DriveProbes.h"

#include "config/Config.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "tools/Cdrecord.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// A probe that hangs (a drive that never answers) must not hold the job for ever; the
// slowest probe of a real drive, a TOC read on a scratched disc, takes about a minute.
const int ProbeDeadlineSeconds = 300;

// The numbers traced under this topic mark the path through one attempt: 1 inquiry done, 2 not
// ready, 5 first wait for the tray, 3 past the medium test, 4 drive becoming ready.
const char* const NoDiscTopic = "Server::noDisc()";

// Starts cd, reads every line through its parser, returns the exit status.
int runToEnd(Cdrecord& cd)
{
    cd.setDeadline(ProbeDeadlineSeconds);
    cd.start();
    // The lines themselves are dropped here. What the parser learned from them stays in cd, so
    // flags such as noMediumTrayOpen() are asked after this function returns.
    while (cd.readLine(0) != nullptr) {
    }
    return cd.getResult();
}

// disc is where the parser stores what it reads about the medium. Callers pass null when they need
// only the tray movement, the flags of the Cdrecord object or lines they scan themselves.
std::unique_ptr<Cdrecord> newRun(const String& devArg, DiscInfo* disc)
{
    String program = Config::instance().getToolPath("cdrecord");
    return std::make_unique<Cdrecord>(program.cText(), devArg.cText(), disc);
}

// Call it once for each run and before the start, because nextToolLogFile counts a run even when
// it returns null and no copy is kept.
void withLogFile(Cdrecord& cd, DriveReporter& reporter)
{
    std::unique_ptr<String> path(reporter.nextToolLogFile());
    if (path)
        cd.setOutputCopy(path->cText());
}

// One decimal int at *p (after blanks); false on none or overflow.
bool scanInt(const char*& p, int* value)
{
    while (*p == ' ' || *p == '\t')
        p++;
    // strtol would also skip line feeds and other white space, so the first character is tested
    // here. A lone sign passes this test and is refused below, where end equals p.
    if (!(*p == '-' || *p == '+' || (*p >= '0' && *p <= '9')))
        return false;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would make a good number
    // fail.
    errno = 0;
    char* end = nullptr;
    long v = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v > INT_MAX || v < INT_MIN)
        return false;
    *value = (int)v;
    p = end;
    return true;
}

// A line that holds "first,second" and nothing else but blanks.
bool scanSessionPair(const char* line, int* first, int* second)
{
    const char* p = line;
    int a, b;
    if (!scanInt(p, &a) || *p != ',')
        return false;
    p++;
    if (!scanInt(p, &b))
        return false;
    while (*p == ' ' || *p == '\t' || *p == '\r')
        p++;
    if (*p != '\0')
        return false;
    *first = a;
    *second = b;
    return true;
}

} // namespace

DriveProbes::DriveProbes(DriveReporter& reporter, int writer) : reporter_(reporter), writer_(writer)
{
}

String DriveProbes::devArg(int writer) const
{
    return WriterTable::instance().getEntry(writer).devArg;
}

void DriveProbes::eject()
{
    String dev = devArg(writer());
    std::unique_ptr<Cdrecord> inquiry = newRun(dev, nullptr);
    inquiry->addArg("-inq");
    inquiry->addArg("-V");
    runToEnd(*inquiry);
    // An open empty tray needs no second run.
    if (inquiry->noMediumTrayOpen())
        return;
    std::unique_ptr<Cdrecord> open = newRun(dev, nullptr);
    open->addArg("-eject");
    // An operator who finds a tray open can tell from the log which job opened it.
    open->logCommandLine();
    runToEnd(*open);
}

void DriveProbes::load()
{
    std::unique_ptr<Cdrecord> cd = newRun(devArg(writer()), nullptr);
    cd->addArg("-load");
    // Like an eject, a tray that closes by itself is one the operator may ask about.
    cd->logCommandLine();
    runToEnd(*cd);
}

// Sends the eject without an inquiry first, so it also goes to a drive whose tray is already open.
void DriveProbes::ejectSource(int sourceDrive)
{
    std::unique_ptr<Cdrecord> cd = newRun(devArg(sourceDrive), nullptr);
    cd->addArg("-eject");
    cd->logCommandLine();
    runToEnd(*cd);
}

bool DriveProbes::noDisc(bool ejectIfEmpty)
{
    Log& log = Log::instance();
    String dev = devArg(writer());
    // A drive that stays "becoming ready" costs 20 inquiries and 20 waits of 2 seconds, so 40
    // seconds of sleep besides the runs, and then counts as having no disc.
    for (int attempt = 1; attempt <= NoDiscAttempts; attempt++) {
        std::unique_ptr<Cdrecord> cd = newRun(dev, nullptr);
        cd->addArg("-inq");
        cd->addArg("-V");
        int status = runToEnd(*cd);
        log.debug(NoDiscTopic, "1 %d", status);
        if (status == 0 && cd->unitReady())
            return false;
        log.debug(NoDiscTopic, "2");
        if (cd->mediumNotPresent() && cd->trayClosed()) {
            if (attempt == 1) {
                // The drive may still be closing its tray.
                log.debug(NoDiscTopic, "5");
                Clock::current().sleep(TrayClosingSeconds);
                // Skips the becoming-ready test, so a closed tray without a medium gets a second
                // inquiry before the answer is true.
                continue;
            }
            // eject() works with Cdrecord objects of its own, so cd still holds this attempt's
            // answers for the test below.
            if (ejectIfEmpty)
                eject();
        }
        log.debug(NoDiscTopic, "3");
        if (!cd->becomingReady())
            return true;
        log.debug(NoDiscTopic, "4");
        Clock::current().sleep(BecomingReadySeconds);
    }
    return true;
}

void DriveProbes::readTOC()
{
    readTocLines(false);
}

void DriveProbes::readSessionTOC()
{
    readTocLines(true);
}

void DriveProbes::readTocLines(bool sessions)
{
    Log& log = Log::instance();
    const char* who = sessions ? "ServerPro::readTOC()" : "Server::readTOC()";
    log.log(5, String::EMPTY + who + " start");
    int w = writer();
    WriterStatus& slot = WriterStatus::slot(w);
    // Only the session variant sets this field from the track lines below, so only it clears the
    // value of the medium before.
    if (sessions)
        slot.disc.lastSessionStart = -1;
    std::unique_ptr<Cdrecord> cd = newRun(devArg(w), &slot.disc);
    cd->addArg("-toc");
    withLogFile(*cd, reporter_);
    cd->setDeadline(ProbeDeadlineSeconds);
    cd->start();
    int isBlank = 1;
    while (const char* line = cd->readLine(0)) {
        if (std::strncmp(line, "track:", 6) == 0) {
            isBlank = 0;
            const char* p = line + 6;
            int track, lba;
            // The order matters: scanInt moves p behind the track number, where " lba:" is then
            // expected. "track: 2 lba: 11702" gives 11702, and a later track overwrites it. A line
            // without a number after "track:" still clears isBlank but leaves the start alone.
            if (sessions && scanInt(p, &track) && std::strncmp(p, " lba:", 5) == 0) {
                p += 5;
                if (scanInt(p, &lba))
                    slot.disc.lastSessionStart = lba;
            }
        } else if (std::strncmp(line, "Driver flags", 12) == 0) {
            slot.burnFree = std::strstr(line, "BURNFREE") != nullptr ? 1 : 0;
        }
    }
    cd->getResult();
    // For DVD media dvd+rw-mediainfo has said whether the medium is blank.
    std::unique_ptr<String> type(slot.mediumType());
    // The plain variant stores its own answer for DVDs too.
    if (!sessions || !type->startsWith("DVD"))
        slot.disc.isBlank = isBlank;
    // Logs the slot's value and not the local one, so for a DVD in the session variant it shows
    // the answer that was kept.
    log.log(5, String::EMPTY + who + " isBlank = " + (slot.disc.isBlank == 1 ? 1 : 0));
}

// Uses lastSessionStart as it stands in the slot, so a probe that sets it, such as readSessionTOC
// or readMultiSessionInfo, has to run on the same medium first.
void DriveProbes::readISOHeader()
{
    Log& log = Log::instance();
    log.log(5, "Server::readISOHeader() start");
    int w = writer();
    WriterStatus& slot = WriterStatus::slot(w);
    // A medium without a header must not keep the text of the one before it.
    slot.disc.preparerId.assign("");
    Process verify(Config::instance().getToolPath("verify").cText());
    verify.addArg("-readISOHeader");
    verify.addArg("%d", slot.disc.lastSessionStart);
    verify.addArg("%s", WriterTable::instance().getEntry(w).blockDevice.cText());
    std::unique_ptr<String> path(reporter_.nextToolLogFile());
    if (path)
        verify.setOutputCopy(path->cText());
    verify.setDeadline(ProbeDeadlineSeconds);
    verify.start();
    // Must stay an array: sizeof then counts the 14 characters and the closing zero, while for a
    // pointer it would give the pointer's size.
    static const char prefix[] = "preparer ID = ";
    while (const char* line = verify.readLine(0))
        if (std::strncmp(line, prefix, sizeof prefix - 1) == 0)
            slot.disc.preparerId.assign(line + sizeof prefix - 1);
    verify.getResult();
    log.log(5, "Server::readISOHeader() end");
}

// No line is looked at here; all results reach the slot through the parser.
void DriveProbes::readATIP()
{
    int w = writer();
    std::unique_ptr<Cdrecord> cd = newRun(devArg(w), &WriterStatus::slot(w).disc);
    cd->addArg("-atip");
    withLogFile(*cd, reporter_);
    runToEnd(*cd);
}

void DriveProbes::readMultiSessionInfo()
{
    int w = writer();
    DiscInfo& disc = WriterStatus::slot(w).disc;
    std::unique_ptr<Cdrecord> cd = newRun(devArg(w), nullptr);
    cd->addArg("-msinfo");
    withLogFile(*cd, reporter_);
    cd->setDeadline(ProbeDeadlineSeconds);
    cd->start();
    // wodim prints warnings before the answer when the device is given as
    // bus,target,lun, so the answer is the first line that holds two numbers.
    bool found = false;
    int first = 0, second = 0;
    // Reads on after the answer was found, so the output is taken to its end before the exit
    // status is collected.
    while (const char* line = cd->readLine(0)) {
        if (!found)
            found = scanSessionPair(line, &first, &second);
    }
    cd->getResult();
    // Thrown before disc is touched, so both fields keep their earlier values. Equal numbers are
    // accepted.
    if (found && second < first)
        throw new Exception("invalid session offset");
    if (!found)
        first = second = 0;
    disc.lastSessionStart = first;
    disc.nextWritable = second;
    char text[64];
    // An answer of "0,11702" is sent as "msinfo 0 23404". The product is formed in long long
    // because twice a large int would overflow.
    snprintf(text, sizeof text, "msinfo %lld %lld", (long long)first * 2, (long long)second * 2);
    reporter_.hint(text);
}

bool DriveProbes::isMediumOK(bool rejectWithoutUserID)
{
    Log& log = Log::instance();
    log.log(5, "Server::isMediumOK()");
    // Without the flag the drive is not touched at all, and the slot keeps what it held.
    if (!rejectWithoutUserID)
        return true;
    readTOC();
    if (WriterStatus::slot(writer()).disc.isBlank != 1) {
        log.log(5, "not empty -> eject");
        reporter_.hint("not empty -> eject");
        eject();
        return false;
    }
    return true;
}

String* DriveProbes::toolLogFileName(
    const String& logDir, const String& userID, int connectedAt, int run)
{
    time_t at = connectedAt;
    struct tm local;
    // localtime_r fills the caller's own struct, so threads that build names at the same time
    // share no buffer.
    localtime_r(&at, &local);
    char stamp[64];
    // Run 7 of a connection started on 5 March 2024 at 14:02:09 gives "20240305140209.007". Three
    // digits are the minimum; run 1000 takes four.
    snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d.%03d", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, run);
    String* name = new String(logDir);
    *name + "/" + userID + "/" + stamp;
    return name;
}
