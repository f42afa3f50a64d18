// The check results: what is known before any check, and a load starting afresh.
#include "config/CheckResults.h"

#include "ConfigSandbox.h"

#include <gtest/gtest.h>

namespace {

void expectInitial(const CheckResults& r)
{
    EXPECT_STREQ("cdrecord", r.getToolVersion(CheckResults::CdrecordVersion).cText());
    EXPECT_STREQ("mkisofs", r.getToolVersion(CheckResults::MkisofsVersion).cText());
    for (CheckResults::ToolVersion v : {CheckResults::GrowisofsVersion, CheckResults::Mpg123Version,
             CheckResults::Ogg123Version, CheckResults::SoxVersion})
        EXPECT_STREQ("", r.getToolVersion(v).cText()) << v;
    EXPECT_FALSE(r.getMkisofsWithUTF8());
    EXPECT_EQ(0, r.getNumWriters());
    EXPECT_FALSE(r.getCdReaderAvailable());
    EXPECT_EQ(1, r.getMaxWriteSpeed());
}

} // namespace

TEST(CheckResults, ALoadStartsFromWhatIsKnownBeforeAnyCheck)
{
    ConfigSandbox box;
    CheckResults& r = CheckResults::instance();
    r.setToolVersion(CheckResults::SoxVersion, String("14.4.2"));
    r.setToolVersion(CheckResults::CdrecordVersion, String("Cdrecord 2.01"));
    r.setMkisofsWithUTF8(true);
    r.setNumWriters(2);
    r.setCdReaderAvailable(true);
    r.setMaxWriteSpeed(24);
    EXPECT_STREQ("14.4.2", r.getToolVersion(CheckResults::SoxVersion).cText());
    box.load();
    expectInitial(r);
}

TEST(CheckResults, AVersionOutsideTheListIsEmptyAndNeverSet)
{
    ConfigSandbox box;
    box.load();
    CheckResults& r = CheckResults::instance();
    r.setToolVersion(CheckResults::ToolVersionCount, String("x"));
    r.setToolVersion(static_cast<CheckResults::ToolVersion>(-1), String("x"));
    EXPECT_STREQ("", r.getToolVersion(CheckResults::ToolVersionCount).cText());
    expectInitial(r);
}
