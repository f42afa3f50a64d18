// Entry of cdrecord-dummy.
#include "ArgvLog.h"
#include "CdrecordDummy.h"

// Logs the arguments before they are parsed, so refused ones are kept.
int main(int argc, char** argv)
{
    ArgvLog::record("cdrecord-dummy", argc, argv);
    CdrecordDummy tool;
    return tool.run(argc, argv);
}
