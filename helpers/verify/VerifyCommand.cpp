// The verify program's command line: compare a medium with its source, or read its ISO header.
#include "helpers/verify/VerifyCommand.h"

#include "helpers/common/DecimalArgument.h"
#include "helpers/verify/ImageComparer.h"
#include "helpers/verify/TreeComparer.h"
#include "helpers/verify/VerifyMonitor.h"
#include "helpers/verify/VerifyReporter.h"
#include "isoread/IsoError.h"
#include "isoread/IsoImage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

// Parses one verify command line and turns the outcome into an exit status. runVerifyCommand tells
// the header form from the compare form; compare then uses a TreeComparer when the reference is a
// directory and an ImageComparer otherwise. Both forms open their paths through the caller's
// MediumOpener and keep a VerifyMonitor alive while they work. Differences do not throw: the
// reporter counts them and the status is drawn from that count, while an IsoError ends in
// VERIFY_FAILED.
const char* const USAGE =
    "usage: Pyxverify [maxSpeed=N] reference device | Pyxverify -readISOHeader startSector device";

int readIsoHeader(
    const char* startText, const std::string& device, MediumOpener& opener, VerifyReporter& out)
{
    uint64_t start = 0;
    if (!DecimalArgument::parse(startText, UINT32_MAX, start)) {
        out.error(std::string("bad start sector \"") + startText + "\"");
        out.line(USAGE);
        return VERIFY_USAGE;
    }
    // Nothing here asks cancelled(), so a cancel during a hanging read takes effect through the
    // monitor's thread, which ends the process after its grace period. No progress is printed
    // because startProgress is not called.
    VerifyMonitor monitor(out, VERIFY_CANCELLED);
    try {
        OpenedMedium medium = opener.open(device, 0);
        IsoImage image(*medium.source, start);
        out.line("preparer ID = " + image.primary().preparerId());
        return VERIFY_MATCH;
    } catch (IsoError* e) {
        std::unique_ptr<IsoError> owned(e);
        out.error(e->message());
        return VERIFY_FAILED;
    }
}

std::string megabytes(uint64_t bytes)
{
    // Rounds down to units of 1048576 bytes: 5000000 bytes give "4 MB".
    return std::to_string(bytes >> 20) + " MB";
}

int compare(const std::string& reference, const std::string& device, int maxSpeed,
    MediumOpener& opener, VerifyReporter& out)
{
    bool complete = false;
    bool cancelled = false;
    uint64_t done = 0, total = 0;
    std::string summary;
    try {
        // The monitor lives only inside this try block. Its destructor joins the thread, so no
        // progress line can appear after the closing lines written further down.
        VerifyMonitor monitor(out, VERIFY_CANCELLED);
        try {
            OpenedMedium medium = opener.open(device, maxSpeed);
            struct stat st;
            // A reference that cannot be examined also takes the image branch, where opening it
            // produces the error message.
            if (stat(reference.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                IsoImage image(*medium.source, medium.lastSessionStart);
                TreeComparer comparer(image, out, monitor);
                complete = comparer.compare(reference);
                summary = std::to_string(comparer.filesCompared()) + " files";
            } else {
                OpenedMedium source = opener.open(reference, 0);
                ImageComparer comparer(*source.source, *medium.source, out, monitor);
                complete = comparer.compare();
                summary = "image";
            }
        } catch (...) {
            // Without the acknowledgement the monitor's thread could end the process while the
            // exception is still unwinding.
            if (monitor.cancelled())
                monitor.acknowledgeCancel();
            throw;
        }
        cancelled = monitor.cancelled();
        if (cancelled)
            monitor.acknowledgeCancel();
        // Copied out because the monitor is gone by the time the summary is written.
        done = monitor.done();
        total = monitor.total();
    } catch (IsoError* e) {
        std::unique_ptr<IsoError> owned(e);
        out.error(e->message());
        out.line("verify failed: " + e->message());
        return VERIFY_FAILED;
    }
    // A cancel takes precedence over differences found before it.
    if (cancelled) {
        out.line("verify cancelled");
        return VERIFY_CANCELLED;
    }
    // The thread prints only at intervals, so this line brings the progress up to its final value.
    out.progress(done, total);
    int errors = out.errors();
    // With a cancel ruled out, an incomplete compare means the error limit was reached, so the
    // count is not the full number of differences.
    if (!complete && errors > 0) {
        out.line("verify failed: " + std::to_string(errors) + " differences, compare stopped");
        return VERIFY_DIFFERENT;
    }
    if (errors > 0) {
        out.line("verify failed: " + std::to_string(errors) +
            (errors == 1 ? " difference" : " differences") + " between " + reference + " and " +
            device);
        return VERIFY_DIFFERENT;
    }
    out.line("verify OK: " + summary + ", " + megabytes(done) + " compared");
    return VERIFY_MATCH;
}

} // namespace

int runVerifyCommand(int argc, char** argv, MediumOpener& opener, int outFd)
{
    VerifyReporter out(outFd);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "-readISOHeader")
        return readIsoHeader(argv[2], args[2], opener, out);
    int maxSpeed = 0;
    // The speed is recognised only with two more arguments after it. The prefix is 9 characters
    // long, so the number starts at offset 9, and the limit of 10000 keeps it within an int.
    // Erasing it leaves the same two arguments as the short form.
    if (args.size() == 3 && args[0].compare(0, 9, "maxSpeed=") == 0) {
        uint64_t speed = 0;
        if (!DecimalArgument::parse(args[0].c_str() + 9, 10000, speed)) {
            out.error("bad speed \"" + args[0] + "\"");
            out.line(USAGE);
            return VERIFY_USAGE;
        }
        maxSpeed = int(speed);
        args.erase(args.begin());
    }
    // A reference starting with "-" is refused, so a mistyped option is not taken for a path.
    if (args.size() != 2 || args[0].empty() || args[1].empty() || args[0][0] == '-') {
        out.error("bad arguments");
        out.line(USAGE);
        return VERIFY_USAGE;
    }
    return compare(args[0], args[1], maxSpeed, opener, out);
}
