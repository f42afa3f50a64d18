// Entry of growisofs-dummy.
#include "ArgvLog.h"
#include "GrowisofsDummy.h"

// Passes the recorded command line to one GrowisofsDummy and exits with its status.
int main(int argc, char** argv)
{
    ArgvLog::record("growisofs-dummy", argc, argv);
    GrowisofsDummy tool;
    return tool.run(argc, argv);
}
