// dvd+rw-format-dummy: formats (and blanks) the rewritable DVDs of the virtual drives.
#include "DvdFormatDummy.h"

#include <string>

#include "LockedDrive.h"
#include "Output.h"
#include "SimError.h"

namespace {
// Simulates formatting or blanking a rewritable DVD. run reads the options, opens the drive,
// checks that a writable DVD+RW or DVD-RW is ready, and prints a percentage for each simulated
// second. Only after that loop does it erase the medium, clear the disc image and save, so the
// format takes effect at the end or not at all. A thrown SimError becomes a message and the exit
// status.
const char* const kProg = "dvd+rw-format-dummy";
// Simulated duration of a format: DVD+RW formats in the background and is ready soon,
// DVD-RW is formatted (or blanked) over its whole surface.
const int kPlusSeconds = 30;
const int kMinusSeconds = 300;
} // namespace

int DvdFormatDummy::run(int argc, char** argv)
{
    Output::err(
        "* BD/DVD\xC2\xB1RW/-RAM format utility (Pyxserver drive simulator), version 7.1.\n");
    bool force = false, blank = false;
    std::string device;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-force" || arg == "-force=full")
            force = true;
        else if (arg == "-blank" || arg == "-blank=full")
            blank = true;
        else if (arg == "-lead-out" || arg.compare(0, 5, "-ssa=") == 0 || arg == "-ssa")
            continue;
        else if (!arg.empty() && arg[0] != '-' && device.empty())
            device = arg;
        else
            device.clear(), i = argc;
    }
    // An unknown option or a second device clears the name and sets i to argc to leave the loop,
    // so bad arguments arrive here just like a missing device.
    if (device.empty()) {
        Output::err("- usage: %s [-force[=full]] [-lead-out|-blank[=full]]\n         "
                    "[-ssa[=none|default|max|XXXm]] /dev/dvd\n",
            kProg);
        return 1;
    }
    try {
        int index = room_.resolveDevice(device);
        if (index < 0) {
            Output::err(":-( unable to open(\"%s\"): No such file or directory\n", device.c_str());
            return 1;
        }
        LockedDrive locked(room_, index, true);
        locked.applyAutoload(false);
        Drive& d = locked.drive();
        Medium& m = d.medium_;
        if (!d.mediumReady()) {
            Output::err(":-( unable to open(\"%s\"): No medium found\n", device.c_str());
            return 1;
        }
        // Both tests count: a DVD writer can write DVD-R, which cannot be formatted, and a CD
        // writer cannot write DVD+RW.
        if (!d.canWrite(m.type_) || (m.type_ != "DVD+RW" && m.type_ != "DVD-RW")) {
            Output::err(
                ":-( mounted media doesn't appear to be DVD\xC2\xB1RW, DVD-RAM or Blu-ray\n");
            return 1;
        }
        // Decimal gigabytes: 2295104 blocks * 2048 / 1e9 is 4.7.
        double gb = static_cast<double>(m.capacity_) * 2048 / 1e9;
        if (m.type_ == "DVD+RW")
            Output::err("* %.1fGB DVD+RW media detected.\n", gb);
        else
            Output::err("* %.1fGB DVD-RW media in %s mode detected.\n", gb,
                m.formatted_ ? "Restricted Overwrite" : "Sequential");
        if (m.formatted_ && !force && !blank) {
            Output::err("- media is already formatted, lead-out is currently at\n  %ld KiB which "
                        "is %.1f%% of total capacity.\n"
                        "- you have the option to re-run %s with:\n  -force     to enforce new "
                        "format (not recommended)\n",
                m.capacity_ * 2, 100.0, kProg);
            return 0;
        }
        int seconds = m.type_ == "DVD+RW" ? kPlusSeconds : kMinusSeconds;
        std::string last = "0.0%";
        Output::err("* %s %s", blank ? "blanking" : "formatting", last.c_str());
        for (int s = 1; s <= seconds; s++) {
            // Stalls on the first second past the middle: 16 of 30, or 151 of 300.
            if (d.fault_ == "stall" && s * 2 > seconds)
                Output::stall();
            pace_.wait(1);
            std::string now = Output::format("%.1f%%", 100.0 * s / seconds);
            // One backspace per character of the previous text moves the cursor back to its start.
            // The texts never get shorter, so the new one covers the old.
            Output::err("%s%s", std::string(last.size(), '\b').c_str(), now.c_str());
            last = now;
        }
        Output::err("\n");
        m.erase();
        // Only a blanked DVD-RW ends unformatted, which is reported as Sequential mode; a DVD+RW
        // ends formatted even with -blank. The flag is set after erase so that this value is the
        // one saved.
        m.formatted_ = !(blank && m.type_ == "DVD-RW");
        locked.room().clearDisc(index);
        locked.save();
        return 0;
    } catch (SimError* error) {
        Output::err(":-( %s\n", error->message().c_str());
        // The status is read before the delete because the catcher owns the thrown object.
        int status = error->exitStatus();
        delete error;
        return status;
    }
}
