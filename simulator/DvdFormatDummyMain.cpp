// Entry of dvd+rw-format-dummy.
#include "DvdFormatDummy.h"

int main(int argc, char** argv)
{
    DvdFormatDummy tool;
    return tool.run(argc, argv);
}
