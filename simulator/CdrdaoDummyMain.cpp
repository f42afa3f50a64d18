// Entry of cdrdao-dummy.
#include "ArgvLog.h"
#include "CdrdaoDummy.h"

// Logs the command line first, so that killed runs appear too.
int main(int argc, char** argv)
{
    ArgvLog::record("cdrdao-dummy", argc, argv);
    CdrdaoDummy tool;
    return tool.run(argc, argv);
}
