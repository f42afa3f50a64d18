// Entry of cdrdao-dummy.
#include "CdrdaoDummy.h"

int main(int argc, char** argv)
{
    CdrdaoDummy tool;
    return tool.run(argc, argv);
}
