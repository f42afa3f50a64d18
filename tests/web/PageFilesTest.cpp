// The page files in memory: a change on disk is seen by the next request, a table
// finds what the line-by-line rule finds, and translating in one pass gives the text
// of translating in place, also where a value joins its neighbours into a new phrase.
#include "web/PageFiles.h"
#include "web/Templates.h"

#include "WebSandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string textOf(const std::string& path)
{
    std::string text;
    return Templates::readFile(path, text) ? text : "<unreadable>";
}

TEST(PageFiles, AChangeOnDiskIsSeenByTheNextRequest)
{
    WebSandbox box;
    std::string page = box.httpDir() + "/page.html";
    std::string other = box.httpDir() + "/config/other.html";
    box.writeHttp("page.html", "first");
    EXPECT_EQ("first", textOf(page));
    EXPECT_FALSE(Templates::fileExists(other));

    // Replaced in place, created beside it, replaced through a rename, removed: each
    // is seen by the next look outside a request.
    box.writeHttp("page.html", "second, longer");
    EXPECT_EQ("second, longer", textOf(page));
    box.writeHttp("config/other.html", "new");
    EXPECT_EQ("new", textOf(other));
    box.writeHttp("config/other.html.new", "renamed");
    ASSERT_EQ(0, rename((other + ".new").c_str(), other.c_str()));
    EXPECT_EQ("renamed", textOf(other));
    ASSERT_EQ(0, unlink(page.c_str()));
    EXPECT_FALSE(Templates::fileExists(page));
    EXPECT_EQ("<unreadable>", textOf(page));
    ASSERT_EQ(0, mkdir(page.c_str(), 0755));
    EXPECT_TRUE(Templates::isDirectory(page));
    EXPECT_EQ("<unreadable>", textOf(page)) << "a folder has no text";

    // Within one request the files stay as they were when it began; the next sees
    // the change.
    {
        PageFiles::Scope request;
        EXPECT_EQ("renamed", textOf(other));
        box.writeHttp("config/other.html", "during");
        EXPECT_EQ("renamed", textOf(other));
    }
    PageFiles::Scope next;
    EXPECT_EQ("during", textOf(other));
}

TEST(PageFiles, ManyNamesStayBoundedAndRight)
{
    WebSandbox box;
    // More names than are kept: each is still answered from what is on disk.
    for (int i = 0; i < PageFiles::MaxEntries + 10; i++) {
        std::string name = "p" + std::to_string(i);
        if (i % 100 == 0)
            box.writeHttp(name, name);
        std::string path = box.httpDir() + "/" + name;
        ASSERT_EQ(i % 100 == 0, Templates::fileExists(path)) << name;
    }
    EXPECT_EQ("p1000", textOf(box.httpDir() + "/p1000"));
}

TEST(PageFiles, TheTableFindsWhatTheLineRuleFinds)
{
    const std::string table = "plain = one\n"
                              "blanks   =   two  \n"
                              "tight=three\r\n"
                              "plain = shadowed\n"
                              "long = first \\\n"
                              "second\n"
                              "second = own line\n"
                              "a = b = c\n"
                              "  lead = spaced\n"
                              "=empty key\n"
                              "no equals here\n"
                              "last=end";
    const char* keys[] = {"plain", "blanks", "blanks ", "blanks   ", "blanks    ", "tight", "long",
        "second", "a", "a = b", "a =", "  lead", "lead", "", " ", "no equals here", "missing",
        "last", "plain = one\nblanks", "pla"};
    PhraseTable phrases(table);
    for (const char* key : keys) {
        std::string byRule = "<none>", byTable = "<none>";
        bool ruleFound = Templates::lookUp(table, key, byRule);
        bool tableFound = phrases.lookUp(key, byTable);
        EXPECT_EQ(ruleFound, tableFound) << "[" << key << "]";
        EXPECT_EQ(byRule, byTable) << "[" << key << "]";
    }
}

// The translation as it was done before the text was built anew: each value put in
// place, the search going on a mark's length before it.
std::string translatedInPlace(const std::string& table, std::string text)
{
    const std::string open = "<i18n>", close = "</i18n>";
    size_t from = 0;
    for (int n = 0; n < Templates::MaxTranslations; n++) {
        size_t at = text.find(open, from);
        if (at == std::string::npos)
            break;
        size_t end = text.find(close, at + open.size());
        if (end == std::string::npos) {
            text.erase(at, open.size());
            break;
        }
        std::string key = text.substr(at + open.size(), end - at - open.size()), value;
        if (!Templates::lookUp(table, key, value))
            value = key;
        text.replace(at, end + close.size() - at, value);
        from = at >= open.size() ? at - open.size() : 0;
    }
    return text;
}

TEST(PageFiles, TranslationInOnePassGivesTheTextOfTheRule)
{
    WebSandbox box;
    // Values that hold phrases, open one, or complete a mark begun before them.
    const std::string table = "k = v\n"
                              "nested = <i18n>k</i18n>!\n"
                              "tail = 8n>k</i18n>\n"
                              "opener = <i1\n"
                              "closer = </i18n>\n"
                              "empty =\n"
                              "self = <i18n>self</i18n>\n";
    box.writeHttp("messages", table);
    const char* texts[] = {
        "<i18n>k</i18n> and <i18n>nested</i18n>",
        "<i1<i18n>tail</i18n>",
        "<i18n>opener</i18n>8n>k</i18n>",
        "<i<i18n>empty</i18n>18n>k</i18n>",
        "<i18n>x<i18n>k</i18n></i18n>",
        "<i18n>closer</i18n>k<i18n>closer</i18n>",
        "<i18n>self</i18n>",
        "a<i18n>k",
        "<td><i18n>k</i18n></td><td><i18n>unknown</i18n></td>",
    };
    auto request = WebSandbox::request();
    for (const char* t : texts) {
        std::string text = t;
        Templates::translate(request->acceptLanguage, box.httpDir(), text);
        EXPECT_EQ(translatedInPlace(table, t), text) << t;
    }
}

} // namespace
