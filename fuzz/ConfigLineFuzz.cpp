// Fuzz target: the configuration line splitter, checked against a plain model, and the
// line handler, fed the input as the lines of a main or a root configuration file.
#include "FuzzCheck.h"
#include "config/Config.h"
#include "config/ConfigErrorRecord.h"
#include "config/ConfigLine.h"
#include "foundation/Exception.h"

#include <memory>
#include <vector>

// The configuration's door for tests, here for the fuzzer.
class ConfigTestAccess {
public:
    static Config* build(const char* fileName) { return new Config(fileName); }
    static void readText(Config& config, const uint8_t* data, size_t size, bool mainFile)
    {
        FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
        if (!in)
            return;
        config.readingMainFile_ = mainFile;
        if (mainFile)
            config.startMainFile();
        config.readLines(in, Path("fuzz-config"));
        std::fclose(in);
    }
};

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// The syntax of a line, written plainly.
void model(const std::string& text, std::string* name, std::string* value)
{
    name->clear();
    value->clear();
    if (!text.empty() && text[0] == '#')
        return;
    size_t p = 0;
    while (p < text.size() && blank(text[p]))
        p++;
    while (p < text.size() && text[p] != '\n' && !blank(text[p]) && text[p] != '=')
        *name += text[p++];
    while (p < text.size() && (blank(text[p]) || text[p] == '='))
        p++;
    while (p < text.size() && text[p] != '\n')
        *value += text[p++];
    while (!value->empty() && blank(value->back()))
        value->pop_back();
}

void checkSplitter(const uint8_t* data, size_t size)
{
    std::string text = fuzzText(data, size).substr(0, ConfigLine::MaxText);
    ConfigLine line;
    line.split(text.c_str());
    std::string name, value;
    model(text, &name, &value);
    FUZZ_CHECK(name == line.name());
    FUZZ_CHECK(value == line.value());
}

void checkReader(const uint8_t* data, size_t size)
{
    // The first byte chooses the main or the root file; the rest is the file.
    bool mainFile = size == 0 || (data[0] & 1) == 0;
    // The record is the process's: each input starts from an empty one.
    ConfigErrorRecord& errors = ConfigErrorRecord::instance();
    errors.clearError();
    std::unique_ptr<Config> config(ConfigTestAccess::build("/nonexistent/fuzz-config"));
    ConfigTestAccess::readText(*config, size ? data + 1 : data, size ? size - 1 : 0, mainFile);
    if (size > 1 && data[1] == 'R')
        ConfigTestAccess::readText(*config, data + 1, size - 1, !mainFile);
    config->commitFileValues();

    int items = config->getItemCount();
    FUZZ_CHECK(items >= 69 && items <= Config::MaxItems);
    if (errors.errorRecorded()) {
        FUZZ_CHECK(errors.getFirstError().startsWith("Error in fuzz-config: line "));
        FUZZ_CHECK(errors.getErrorCount() == ConfigErrorRecord::ErrorPriority);
    } else {
        FUZZ_CHECK(errors.getFirstError().isEmpty());
    }
    std::vector<ConfigItem> copies = config->getItems();
    FUZZ_CHECK(static_cast<int>(copies.size()) == items);
    for (const ConfigItem& item : copies) {
        String text = config->getValueText(item.key(), ConfigItem::ActiveSlot);
        FUZZ_CHECK(text.equals(item.valueText(ConfigItem::ActiveSlot)));
    }
    // The access operations keep their contracts whatever the file said.
    try {
        config->getActiveInt("portNo");
        config->getActiveBoolean("simulation");
        config->getToolPath("cdrecord");
        config->getToolPath("growisofs");
    } catch (Exception* e) {
        delete e;
        FUZZ_CHECK(false);
    }
    std::unique_ptr<String> printed(config->printConfiguration(false));
    FUZZ_CHECK(printed->startsWith("# Configuration of Pyxserver\n"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkSplitter(data, size);
    checkReader(data, size);
    return 0;
}
