// Entry of growisofs-dummy.
#include "GrowisofsDummy.h"

int main(int argc, char** argv)
{
    GrowisofsDummy tool;
    return tool.run(argc, argv);
}
