// How tree names are matched with medium names under each name scheme.
#include "helpers/verify/TreeComparer.h"

#include <gtest/gtest.h>

namespace {

TEST(TreeComparerTest, MatchKeysFoldNamesAsMkisofsWritesThem)
{
    using S = IsoImage::NameScheme;
    const struct {
        S scheme;
        std::string tree;
        std::string medium; // the name as read from the medium
    } cases[] = {
        {S::RockRidge, "Mixed Case.txt", "Mixed Case.txt"},
        {S::Joliet, "odd: name; * ?.txt", "odd_ name_ _ _.txt"},
        {S::Joliet, "caf\xc3\xa9.txt", "caf\xc3\xa9.txt"}, // UTF-8 as is
        {S::Joliet, "caf\xe9.txt", "caf\xc3\xa9.txt"}, // Latin-1 read as such
        {S::Joliet, std::string(70, 'x'), std::string(64, 'x')},
        {S::Plain, "readme.txt", "README.TXT"},
        {S::Plain, "README", "README"}, // "README." with its dot removed by the reader
        {S::Plain, "my file-1.tar", "MY_FILE_1.TAR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree);
        EXPECT_EQ(
            TreeComparer::matchKey(c.medium, c.scheme), TreeComparer::matchKey(c.tree, c.scheme));
    }
    EXPECT_NE(TreeComparer::matchKey("readme.txt", S::RockRidge),
        TreeComparer::matchKey("README.TXT", S::RockRidge));
}

} // namespace
