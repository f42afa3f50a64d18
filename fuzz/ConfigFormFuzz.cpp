// Fuzz target: a submitted configuration form against a configuration file, both
// made from the input. Properties: a form that fails leaves the file byte for byte as
// it was; a form that is saved keeps every line that names no item, in its order.
#include "FuzzCheck.h"
#include "config/Config.h"
#include "config/EditorValues.h"
#include "pages/ConfigEditor.h"
#include "pages/PasswordGuard.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const Password = "fuzzpw";

// Names a form line may get from one byte of the input, so forms hit real items.
const char* const Names[] = {"verify", "portNo", "cdrdao", "cdrdaoArgs", "debug", "password",
    "newPassword", "newPassword2", "gracetime", "logLevel", "simulation", "device.X-1.CD",
    "device.X-1.CD-R", "historyLength", "VERIFY"};
const size_t NameCount = sizeof Names / sizeof Names[0];

// A throw-away configuration folder for the whole run, removed at exit.
struct Sandbox {
    std::string dir;
    Sandbox()
    {
        char pattern[] = "/tmp/pyxformfuzz-XXXXXX";
        dir = mkdtemp(pattern);
        setenv("PyxserverConfig", (dir + "/config").c_str(), 1);
        for (const char* name :
            {"BINDIR", "TOOLSDIR", "LOGDIR", "EXPORTDIR", "HTTPDIR", "PROJECTSDIR", "SPOOLDIR"})
            setenv(name, dir.c_str(), 1);
        PasswordGuard::instance().setPause([] {});
    }
    ~Sandbox()
    {
        Config::destroy();
        for (const char* name : {"config", "config-root", "password", "greeting", "waitForCD"})
            unlink((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }
    std::string path(const char* name) const { return dir + "/" + name; }
};

Sandbox& sandbox()
{
    static Sandbox box;
    return box;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// True when the line names an item the way the editor must find it: after blanks and
// tabs (or after a "#" in the first column) an item's name in any case, then "=", a
// blank or a tab.
bool namesAnItem(const std::string& line, const std::vector<ConfigItem>& items)
{
    for (int commented = 0; commented < 2; commented++) {
        size_t p = 0;
        if (commented) {
            if (line.empty() || line[0] != '#')
                continue;
            p = 1;
        } else {
            while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
                p++;
        }
        for (const ConfigItem& item : items) {
            size_t n = strlen(item.key());
            if (line.size() > p + n && strncasecmp(line.c_str() + p, item.key(), n) == 0 &&
                (line[p + n] == '=' || line[p + n] == ' ' || line[p + n] == '\t'))
                return true;
        }
    }
    return false;
}

std::vector<std::string> otherLines(const std::string& text, const std::vector<ConfigItem>& items)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!namesAnItem(line, items))
            lines.push_back(line);
    }
    return lines;
}

// The form lines of the input: "&"-separated pieces; a piece whose first byte is below
// 32 gets a name of Names and "=" in front of the rest.
std::vector<std::string> formLines(const std::string& bytes, bool withPassword)
{
    std::vector<std::string> lines;
    if (withPassword)
        lines.push_back(std::string("password=") + Password);
    size_t start = 0;
    while (start <= bytes.size()) {
        size_t end = bytes.find('&', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string piece = bytes.substr(start, end - start);
        if (!piece.empty() && static_cast<unsigned char>(piece[0]) < 32)
            piece = std::string(Names[static_cast<unsigned char>(piece[0]) % NameCount]) + "=" +
                piece.substr(1);
        lines.push_back(piece);
        start = end + 1;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Sandbox& box = sandbox();
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t split = input.find("\n--\n");
    std::string fileText = split == std::string::npos ? input : input.substr(0, split);
    std::string formBytes = split == std::string::npos ? std::string() : input.substr(split + 4);
    // The reader writes the default file for an empty one.
    if (fileText.empty())
        fileText = "#\n";
    writeFile(box.path("config"), fileText);

    Config::destroy();
    Config::load(String(""));
    Config& config = Config::instance();
    Log::instance().configure(0, "", false, box.dir.c_str());
    EditorValues::instance().startFrom(config);
    if (!config.checkPassword(Password))
        config.setPassword(Password);
    PasswordGuard::instance().forget();

    bool saved = true;
    try {
        ConfigEditor::handleConfigForm(formLines(formBytes, data[0] & 1), "fuzz");
    } catch (Exception* e) {
        delete e;
        saved = false;
    }
    std::string after = readFile(box.path("config"));
    if (!saved) {
        FUZZ_CHECK(after == fileText);
        return 0;
    }
    std::vector<ConfigItem> items = config.getItems();
    FUZZ_CHECK(otherLines(fileText, items) == otherLines(after, items));
    return 0;
}
