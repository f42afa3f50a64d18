// Entry of cdrecord-dummy.
#include "CdrecordDummy.h"

int main(int argc, char** argv)
{
    CdrecordDummy tool;
    return tool.run(argc, argv);
}
