// Tests of the list of debug categories against the categories that src/ names.
#include "foundation/DebugCategories.h"

#include "support/SourceFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

// Every source file of the daemon, by its path below src/, with its text.
std::map<std::string, std::string> sources()
{
    return sourceFiles(std::string(PYX_SOURCE_DIR) + "/src");
}

// The categories a file hands to the log's debug channel or reads from the `debug`
// item: as a literal, or as a named constant of the same file.
std::set<std::string> categoriesNamedIn(const std::string& text)
{
    static const std::regex literal(R"re(debug(Enabled)?\(\s*"([^"]*)")re");
    static const std::regex named(R"re(debug(Enabled)?\(\s*([A-Za-z_]\w*)\s*[,)])re");
    static const std::regex item(R"re(debugCategories\.find\(\s*"([^"]*)")re");
    std::set<std::string> found;
    for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m)
        found.insert((*m)[2]);
    for (std::sregex_iterator m(text.begin(), text.end(), item), end; m != end; ++m)
        found.insert((*m)[1]);
    for (std::sregex_iterator m(text.begin(), text.end(), named), end; m != end; ++m) {
        std::string name = (*m)[2];
        if (name == "category")
            continue; // the log's own forwarding
        std::smatch value;
        std::regex definition("const char\\* const " + name + " = \"([^\"]*)\"");
        found.insert(std::regex_search(text, value, definition) ? value[1].str()
                                                                : "<unresolved " + name + ">");
    }
    return found;
}

} // namespace

TEST(DebugCategoriesTest, EveryCategoryThatTheServerNamesIsListed)
{
    int named = 0;
    for (const auto& [file, text] : sources()) {
        for (const std::string& category : categoriesNamedIn(text)) {
            named++;
            EXPECT_TRUE(isDebugCategory(category.c_str())) << file << ": " << category;
        }
    }
    EXPECT_GT(named, 0) << "no category found: the patterns no longer match the code";
}

TEST(DebugCategoriesTest, EveryListedCategoryIsUsedAndListedOnce)
{
    std::set<std::string> used;
    for (const auto& [file, text] : sources())
        for (const std::string& category : categoriesNamedIn(text))
            used.insert(category);
    std::set<std::string> listed;
    for (const DebugCategory* c = debugCategories; c->name; c++) {
        EXPECT_TRUE(listed.insert(c->name).second) << "listed twice: " << c->name;
        EXPECT_TRUE(used.count(c->name)) << "listed but never used: " << c->name;
        EXPECT_STRNE("", c->traces) << c->name;
    }
    EXPECT_FALSE(isDebugCategory(nullptr));
    EXPECT_FALSE(isDebugCategory("childs"));
}
