// A cdrdao run with its output parsed line by line.
#include "tools/Cdrdao.h"

const char* Cdrdao::readLine(int timeoutSeconds)
{
    const char* line = Process::readLine(timeoutSeconds);
    if (line != nullptr)
        output_.parse(std::string_view(line, lineLength()));
    return line;
}
