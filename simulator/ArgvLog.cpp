// The command lines the simulated tools were run with.
#include "ArgvLog.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "MachineRoom.h"
#include "Output.h"
#include "SimError.h"

// Writes a run's arguments as one line of text and turns such lines back into lists of strings.
// Tabs, line feeds and other control bytes in arguments are escaped, so a raw tab or line feed is
// a separator. The writer and the reader must change together, since one undoes what the other
// does.
const char* const ArgvLog::FileName = "argv.log";

namespace {

void appendEscaped(std::string& line, const char* text)
{
    static const char digits[] = "0123456789abcdef";
    // Read as unsigned, since bytes from 0x80 up would be negative in a signed char and count as
    // control bytes.
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        if (*p == '\\') {
            line += "\\\\";
        } else if (*p < 0x20 || *p == 0x7F) {
            line += "\\x";
            line += digits[*p >> 4];
            line += digits[*p & 15];
        } else {
            line += (char)*p;
        }
    }
}

// Gives -1 for anything but the lower-case digits appendEscaped writes.
int hexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

void ArgvLog::record(const char* tool, int argc, char** argv)
{
    std::string path;
    try {
        path = MachineRoom().dir() + "/" + FileName;
    } catch (SimError* error) {
        delete error;
        return;
    }
    std::string line = tool;
    for (int i = 1; i < argc; i++) {
        line += '\t';
        appendEscaped(line, argv[i]);
    }
    line += '\n';
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    Output::write(fd, line);
    close(fd);
}

std::vector<std::vector<std::string>> ArgvLog::read(const std::string& path)
{
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields(1);
        for (size_t i = 0; i < line.size(); i++) {
            char c = line[i];
            if (c == '\t') {
                fields.emplace_back();
            } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\\') {
                fields.back() += '\\';
                i++;
            } else if (c == '\\' && i + 3 < line.size() && line[i + 1] == 'x' &&
                hexDigit(line[i + 2]) >= 0 && hexDigit(line[i + 3]) >= 0) {
                // A tab, written \x09, gives 0 * 16 + 9 = 9. An argument holding that text itself
                // begins with a doubled backslash, which the earlier branch has consumed.
                fields.back() += (char)(hexDigit(line[i + 2]) * 16 + hexDigit(line[i + 3]));
                i += 3;
            } else {
                fields.back() += c;
            }
        }
        runs.push_back(fields);
    }
    return runs;
}
