// Fuzz target: the template language on arbitrary texts: replace, table lookup and
// translation (tables that have no end, nested and unclosed phrases), and the form
// decoder.
//
// The input is split at its first three 0x01 bytes into text, marker, value and the
// translation table.
#include "FuzzCheck.h"

#include "web/FormData.h"
#include "web/HTTPRequest.h"
#include "web/Templates.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::string part(std::string& rest)
{
    size_t at = rest.find('\x01');
    std::string head = rest.substr(0, at);
    rest = at == std::string::npos ? std::string() : rest.substr(at + 1);
    return head;
}

// A folder for the translation table, made once.
const std::string& tableDir()
{
    static std::string dir = [] {
        char name[] = "/tmp/pyx-fuzz-templates-XXXXXX";
        const char* made = mkdtemp(name);
        FUZZ_CHECK(made);
        return std::string(made);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string rest(reinterpret_cast<const char*>(data), size);
    std::string text = part(rest), marker = part(rest), value = part(rest), table = rest;

    std::string same = text;
    Templates::replace(same, marker, marker);
    FUZZ_CHECK(same == text);
    if (!marker.empty() && value.find_first_of(marker) == std::string::npos) {
        std::string replaced = text;
        Templates::replace(replaced, marker, value);
        FUZZ_CHECK(replaced.find(marker) == std::string::npos);
    }

    std::string found;
    if (Templates::lookUp(table, text, found))
        FUZZ_CHECK(
            found.find('\n') == std::string::npos || table.find("\\\n") != std::string::npos);

    {
        std::ofstream out(tableDir() + "/messages", std::ios::binary | std::ios::trunc);
        out << table;
    }
    int fd = memfd_create("request", 0);
    FUZZ_CHECK(fd >= 0);
    const char request[] = "GET / HTTP/1.0\r\nAccept-Language: de, en;q=0.5\r\n\r\n";
    FUZZ_CHECK(write(fd, request, sizeof request - 1) == ssize_t(sizeof request - 1));
    lseek(fd, 0, SEEK_SET);
    {
        InputStream in(fd);
        HTTPRequest r(in);
        std::string translated = text;
        Templates::translate(r.acceptLanguage, tableDir(), translated);
        if (text.find("<i18n>") == std::string::npos)
            FUZZ_CHECK(translated == text);
    }
    close(fd);

    for (const std::string& line : decodeForm(text))
        FUZZ_CHECK(line.find('\n') == std::string::npos);
    return 0;
}
