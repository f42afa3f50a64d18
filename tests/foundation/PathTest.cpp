// Tests of Path: stripping, the cached name and parent, and their renewal on change.
#include "foundation/Path.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Checks how Path strips trailing slashes and splits its text, and that the name and parent follow
// later changes. The root keeps its slash, has an empty name and is its own parent; text without a
// slash also has "/" as parent. The second test reads the parts between changes, so that an
// outdated cached value would show.
TEST(PathTest, StripsTrailingSlashesAndSplits)
{
    struct Case {
        const char* text;
        const char* path;
        const char* name;
        const char* parent;
    } cases[] = {
        {"/var/spool/x/", "/var/spool/x", "x", "/var/spool"},
        {"/var//", "/var", "var", "/"},
        {"/", "/", "", "/"},
        {"///", "/", "", "/"},
        {"file", "file", "file", "/"},
        {"a/b", "a/b", "b", "a"},
        {"", "", "", "/"},
    };
    for (const Case& c : cases) {
        Path p(c.text);
        EXPECT_STREQ(p.cText(), c.path) << c.text;
        EXPECT_STREQ(p.getName().cText(), c.name) << c.text;
        EXPECT_STREQ(p.getParent().cText(), c.parent) << c.text;
    }
}

TEST(PathTest, CachesAreRenewedWhenThePathChanges)
{
    Path p("/a/b");
    EXPECT_STREQ(p.getName().cText(), "b");
    p.set("/c/d/");
    EXPECT_STREQ(p.cText(), "/c/d");
    EXPECT_STREQ(p.getName().cText(), "d");
    EXPECT_STREQ(p.getParent().cText(), "/c");
    // The + operator appends to p itself, so the result needs no assignment.
    p + "/e";
    EXPECT_STREQ(p.getName().cText(), "e");
    EXPECT_STREQ(p.getParent().cText(), "/c/d");
    p = "/x";
    EXPECT_STREQ(p.getParent().cText(), "/");
    p = Path("/y/z");
    EXPECT_STREQ(p.getName().cText(), "z");
    // Changes the text through its buffer, not through a method of Path: removing positions 2 and
    // 3 of "/y/z" leaves "/y", and the cached "z" must not come back.
    p.buffer()->deleteRange(2, 4);
    EXPECT_STREQ(p.getName().cText(), "y");
}

TEST(PathTest, JoinAndCopies)
{
    Path dir("/spool/");
    std::unique_ptr<Path> file(dir.join("session"));
    EXPECT_STREQ(file->cText(), "/spool/session");
    EXPECT_STREQ(file->getParent().cText(), "/spool");
    // Joining to the root must not double the slash.
    std::unique_ptr<Path> top(Path("/").join("etc"));
    EXPECT_STREQ(top->cText(), "/etc");
    Path copy(*file);
    EXPECT_STREQ(copy.getName().cText(), "session");
    String plain("/from/string/");
    Path fromString(plain);
    EXPECT_STREQ(fromString.cText(), "/from/string");
    EXPECT_TRUE(fromString.instanceOf("Path"));
    EXPECT_TRUE(fromString.instanceOf("String"));
}
