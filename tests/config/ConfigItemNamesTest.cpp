// Every item name that the code under src/ hands to an access operation of the
// configuration as a string literal is an item of the table: a misspelt or removed
// name would otherwise surface only as "<name> does not exist" at the moment that
// code runs.
#include "config/Config.h"

#include "ConfigSandbox.h"
#include "foundation/Exception.h"
#include "support/SourceFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The operations of Config that take an item name first.
const char* const ItemAccessors[] = {"getActiveValue", "getActiveInt", "getActiveBoolean",
    "getDefaultValue", "getEditorBoolean", "getEditorInt", "hasItem", "getValueText",
    "setEditorValue", "getItemMessage", "setItemMessage", "setFileInt"};

struct NameUse {
    std::string where; // file:line
    std::string accessor;
    std::string name;
};

bool identifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The uses of accessor(" literal ") in text, the literal after any blanks.
void findUses(const std::string& text, const std::string& file, const std::string& accessor,
    std::vector<NameUse>& uses)
{
    std::string call = accessor + "(";
    for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
        if (at > 0 && identifierChar(text[at - 1]))
            continue;
        size_t open = at + call.size();
        while (open < text.size() && std::isspace(static_cast<unsigned char>(text[open])))
            open++;
        if (open >= text.size() || text[open] != '"')
            continue;
        size_t close = text.find('"', open + 1);
        if (close == std::string::npos)
            continue;
        long line = 1 + std::count(text.begin(), text.begin() + at, '\n');
        uses.push_back(
            {file + ":" + std::to_string(line), accessor, text.substr(open + 1, close - open - 1)});
    }
}

std::vector<NameUse> usesUnderSrc()
{
    std::vector<NameUse> uses;
    for (const auto& source : sourceFiles(std::string(PYX_SOURCE_DIR) + "/src")) {
        std::string file = "src/" + source.first;
        for (const char* accessor : ItemAccessors)
            findUses(source.second, file, accessor, uses);
        findUses(source.second, file, "getToolPath", uses);
    }
    return uses;
}

} // namespace

TEST(ConfigItemNames, EveryNameTheCodeAsksForIsAnItem)
{
    std::vector<NameUse> uses = usesUnderSrc();
    ASSERT_FALSE(uses.empty()) << "no use found under " << PYX_SOURCE_DIR
                               << "/src: the search no longer matches the accessors";
    ConfigSandbox box;
    box.load();
    for (const NameUse& use : uses) {
        if (use.accessor == "getToolPath")
            continue;
        EXPECT_TRUE(Config::instance().hasItem(use.name.c_str()))
            << use.where << ": " << use.accessor << "(\"" << use.name
            << "\"): no such item in the configuration table";
    }
    // The tool paths resolve to other items with simulation than without.
    for (const char* simulation : {"off", "on"}) {
        box.write("etc/config", std::string("simulation=") + simulation + "\n");
        Config::instance().readConfigFiles();
        for (const NameUse& use : uses) {
            if (use.accessor != "getToolPath")
                continue;
            try {
                Config::instance().getToolPath(use.name.c_str());
            } catch (Exception* e) {
                std::unique_ptr<Exception> owned(e);
                ADD_FAILURE() << use.where << ": getToolPath(\"" << use.name
                              << "\") with simulation=" << simulation << ": "
                              << owned->getMessage().cText();
            }
        }
    }
}
