// Entry of dvd+rw-format-dummy.
#include "ArgvLog.h"
#include "DvdFormatDummy.h"

// Records the arguments before the tool runs, then returns its status.
int main(int argc, char** argv)
{
    ArgvLog::record("dvd+rw-format-dummy", argc, argv);
    DvdFormatDummy tool;
    return tool.run(argc, argv);
}
