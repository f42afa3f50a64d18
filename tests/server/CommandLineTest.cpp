// CommandLine: the options, the usage text and the mode chosen by the program's name.
#include "server/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Checks CommandLine through tables of arguments and expected results, without starting a server.
// Parsing gets a new object for each row, so no option carries over; the mode comes from a static
// function that needs only the program's name. The usage text is captured in memory and compared
// as a whole.
TEST(CommandLine, ParsesOptionsInOrder)
{
    struct Case {
        const char* name;
        std::vector<const char*> args;
        bool ok;
        const char* config;
        bool fg;
        bool toStdout;
    };
    // The value starts right after "--config=", so "--config==a b" gives "=a b". Flags must match
    // exactly, and a repeated config replaces the earlier one.
    const Case cases[] = {
        {"nothing", {}, true, "", false, false},
        {"all three", {"--fg", "--stdout", "--config=/x/c"}, true, "/x/c", true, true},
        {"empty config name", {"--config="}, true, "", false, false},
        {"config keeps everything after the prefix", {"--config==a b"}, true, "=a b", false, false},
        {"last config wins", {"--config=a", "--config=b"}, true, "b", false, false},
        {"unknown option", {"--fg", "--help"}, false, "", true, false},
        {"fg is exact", {"--fgx"}, false, "", false, false},
        {"stdout is exact", {"--stdout=1"}, false, "", false, false},
        {"plain word", {"start"}, false, "", false, false},
    };
    for (const Case& c : cases) {
        // The program's name fills argv[0], as in a real start; the options begin at index 1.
        std::vector<char*> argv = {const_cast<char*>("Pyxserver")};
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        CommandLine line;
        EXPECT_EQ(c.ok, line.parse(int(argv.size()), argv.data())) << c.name;
        // For a refused line only the return value is checked; the other columns of such a row are
        // not compared.
        if (!c.ok)
            continue;
        EXPECT_STREQ(c.config, line.getConfigFileName().cText()) << c.name;
        EXPECT_EQ(c.fg, line.getForeground()) << c.name;
        EXPECT_EQ(c.toStdout, line.getToStdout()) << c.name;
    }
}

TEST(CommandLine, ModeBySuffixOfProgramName)
{
    struct Case {
        const char* argv0;
        CommandLine::Mode mode;
    };
    // Only the end of the name counts, and case matters: "myPyxpasswd" selects PasswdMode, while
    // "Pyxpasswd.old" and "pyxpasswd" fall back to ServerMode.
    const Case cases[] = {
        {"Pyxserver", CommandLine::ServerMode},
        {"/usr/sbin/Pyxpasswd", CommandLine::PasswdMode},
        {"./Pyxuseradd", CommandLine::UserAddMode},
        {"Pyxpasswd.old", CommandLine::ServerMode},
        {"myPyxpasswd", CommandLine::PasswdMode},
        {"pyxpasswd", CommandLine::ServerMode},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.mode, CommandLine::modeFor(c.argv0)) << c.argv0;
}

TEST(CommandLine, UsageText)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    CommandLine::printUsage(out, "/opt/bin/Pyxserver");
    // The stream must be closed before text and size are read, since only a flush or close brings
    // them up to date. The buffer is then ours to free.
    fclose(out);
    EXPECT_EQ("Pyxserver 2.6.5d\n"
              "Copyright (C) the Pyxserver authors\n"
              "Usage: /opt/bin/Pyxserver [options]\n"
              "\t--config=FILE\tthe configuration file to use\n"
              "\t--fg\t\tdo not go to the background\n"
              "\t--stdout\twrite the log to stdout\n"
              "\n",
        std::string(text, size));
    free(text);
}

} // namespace
