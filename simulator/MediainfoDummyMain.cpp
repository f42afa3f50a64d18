// Entry of dvd+rw-mediainfo-dummy.
#include "MediainfoDummy.h"

int main(int argc, char** argv)
{
    MediainfoDummy tool;
    return tool.run(argc, argv);
}
