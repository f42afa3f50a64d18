// The line rules of dvd+rw-format's output.
#include "parsers/DvdFormatOutput.h"

#include "parsers/LineScan.h"

bool DvdFormatOutput::parseProgress(std::string_view line, double* percent)
{
    static const std::string_view prefix = "* formatting";
    if (!LineScan::startsWith(line, prefix))
        return false;
    // Reading starts right behind the prefix and skips blanks: "* formatting 12.5%" gives 12.5.
    // Without a number *percent stays untouched.
    size_t pos = prefix.size();
    double value;
    if (!LineScan::readDecimal(line, &pos, &value))
        return false;
    *percent = value > -1e9 && value < 1e9 ? value : 0;
    return true;
}
