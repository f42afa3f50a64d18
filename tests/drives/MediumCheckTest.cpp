// The medium check with DVD types and user IDs, over a fake drive that records what the
// check asked of it and sent.
#include "drives/MediumCheck.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the medium check against a fake drive and compares the verdict, the order of the probe
// calls and the numbered lines sent. The fake writes its prepared answers into the same DiscInfo
// that the check reads, so an answer is there only after the check has asked for it. One table
// covers the decisions with DVD support; the other tests cover the check without it and the
// functions that read and compare user IDs.
class FakeProbe : public MediumProbe {
public:
    FakeProbe(DiscInfo& disc, const char* dvdType, int tocBlank, const char* preparer)
        : disc_(disc), dvdType_(dvdType), tocBlank_(tocBlank), preparer_(preparer)
    {
    }
    void readDvdMedium() override
    {
        // Each name ends with a blank, so the expected call strings in the table end with one too.
        calls += "mediainfo ";
        disc_.mediumType.assign(dvdType_);
    }
    void readTOC() override
    {
        calls += "toc ";
        disc_.isBlank = tocBlank_;
    }
    void readISOHeader() override
    {
        calls += "header ";
        disc_.preparerId.assign(preparer_);
    }
    void eject() override { calls += "eject "; }
    bool plainMediumCheck() override
    {
        // The fake accepts here, so a case that ends in "plain " shows only that the decision was
        // handed over.
        calls += "plain ";
        return true;
    }
    void hint(const char*) override { }
    void sendNumbered(int code, const char* text, int) override
    {
        // The third argument is ignored, so no case checks it.
        lines += std::to_string(code) + " " + text + "\n";
    }

    std::string calls, lines;

private:
    DiscInfo& disc_;
    const char* dvdType_;
    int tocBlank_;
    const char* preparer_;
};

struct Case {
    const char* name;
    const char* medium; // asked for
    const char* found; // by mediainfo
    bool writeProtection, rejectEmpty, rejectWithout;
    int blank;
    const char* preparer;
    bool ok;
    const char* calls;
    const char* lines;
};

// With write protection off, a matching medium needs no look at its contents. With it on, the
// check reads the TOC and, unless the disc is blank, the header. "Key: abcd, P" yields the ID
// abcd, which is not abc, so 903 and 905 both name it; "Key: abc" has no comma, so no ID can be
// named and 905 stands alone.
const Case Cases[] = {
    {"wrong DVD type", "DVD+R", "DVD+RW", true, false, false, 0, "", false, "mediainfo eject ",
        "901 DVD+RW\n901 DVD+R expected, DVD+RW found -> eject\n"},
    {"a CD without a type asked for", "", "CD-RW", false, false, false, 0, "", true,
        "mediainfo plain ", ""},
    {"a DVD without a type asked for", "", "DVD+R", false, false, false, 0, "", false,
        "mediainfo eject ", "901 DVD+R\n901 CD-R expected, DVD+R found -> eject\n"},
    {"a CD-RW for a CD-R", "CD-R", "CD-RW", false, false, false, 0, "", false, "mediainfo eject ",
        "901 CD-RW\n901 CD-R expected, CD-RW found -> eject\n"},
    {"blank accepted", "DVD+R", "DVD+R", true, false, false, 1, "", true, "mediainfo toc ", ""},
    {"blank refused", "DVD+R", "DVD+R", true, true, false, 1, "", false, "mediainfo toc eject ",
        "902 medium is blank -> eject\n"},
    {"own key", "DVD+R", "DVD+R", true, false, true, 0, "Key: abc, Pyxserver 1.0", true,
        "mediainfo toc header ", ""},
    {"own key upper-cased by ISO 9660", "DVD+R", "DVD+R", true, false, true, 0,
        "KEY: ABC, PYXSERVER", true, "mediainfo toc header ", ""},
    {"another key", "DVD+R", "DVD+R", true, false, false, 0, "Key: xyz, Pyxserver", false,
        "mediainfo toc header eject ", "903 xyz\n905 invalid user ID \"xyz\" -> eject\n"},
    {"a key of which ours is a prefix", "DVD+R", "DVD+R", true, false, false, 0, "Key: abcd, P",
        false, "mediainfo toc header eject ", "903 abcd\n905 invalid user ID \"abcd\" -> eject\n"},
    {"a key without its end", "DVD+R", "DVD+R", true, false, false, 0, "Key: abc", false,
        "mediainfo toc header eject ", "905 invalid user ID -> eject\n"},
    {"no user ID accepted", "DVD+R", "DVD+R", true, false, false, 0, "Pyxserver", true,
        "mediainfo toc header ", ""},
    {"no user ID refused", "DVD+R", "DVD+R", true, false, true, 0, "Pyxserver", false,
        "mediainfo toc header eject ", "904 no user ID -> eject\n"},
};

TEST(MediumCheckTest, Decisions)
{
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        DiscInfo disc;
        // The probe keeps a reference to disc, so disc must be declared first and be the object
        // handed to the check.
        FakeProbe probe(disc, c.found, c.blank, c.preparer);
        MediumRules rules;
        rules.dvdSupport = true;
        rules.writeProtection = c.writeProtection;
        rules.medium.assign(c.medium);
        rules.rejectEmptyCD = c.rejectEmpty;
        rules.rejectWithoutUserID = c.rejectWithout;
        // Every case uses this key; "KEY: ABC" must match it too, so the comparison ignores case.
        rules.acceptKey.assign("abc");
        EXPECT_EQ(c.ok, MediumCheck::isMediumOK(probe, disc, rules));
        EXPECT_EQ(c.calls, probe.calls);
        EXPECT_EQ(c.lines, probe.lines);
    }
}

TEST(MediumCheckTest, WithoutDvdSupportTheTypeOfTheTocDecides)
{
    DiscInfo disc;
    // The type DVD+R must never reach disc, because the check may not call readDvdMedium() here.
    FakeProbe probe(disc, "DVD+R", 0, "");
    MediumRules rules;
    rules.medium.assign("CD-R");
    EXPECT_TRUE(MediumCheck::isMediumOK(probe, disc, rules)); // the reset type is CD-R
    EXPECT_EQ("plain ", probe.calls);
}

TEST(MediumCheckTest, UserIDs)
{
    // The ID ends at the first comma, and the caller owns the returned string.
    std::unique_ptr<String> id(MediumCheck::userIDOf(String("Key: k1, text, more")));
    ASSERT_TRUE(id);
    EXPECT_STREQ("k1", id->cText());
    EXPECT_EQ(nullptr, MediumCheck::userIDOf(String("Key: k1")));
    // The ID between the blank and the comma is empty, which equals an empty key.
    EXPECT_TRUE(MediumCheck::acceptsKey(String("Key: , P"), String("")));
    EXPECT_FALSE(MediumCheck::acceptsKey(String("KEY: abc, P"), String("ABD")));
    // "Key:" and "KEY:" mark a user ID, an all-lower-case "key:" does not.
    EXPECT_FALSE(MediumCheck::hasUserID(String("key: abc, P")));
}

} // namespace
