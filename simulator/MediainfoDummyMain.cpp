// Entry of dvd+rw-mediainfo-dummy.
#include "ArgvLog.h"
#include "MediainfoDummy.h"

// Records the command line, then exits with the status of MediainfoDummy::run.
int main(int argc, char** argv)
{
    ArgvLog::record("dvd+rw-mediainfo-dummy", argc, argv);
    MediainfoDummy tool;
    return tool.run(argc, argv);
}
