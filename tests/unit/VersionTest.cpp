/*
 * Checks that DecimalVersion parses a dotted decimal into a value compared as numbers and rejects
 * anything else, and that isNewer uses a default when the stored text is no number.
 */
#include <gtest/gtest.h>

#include "start/Version.h"

using namespace tolvane;

TEST(Version, ComparesAsNumbers) {
    auto v = [](const char* s) { return *DecimalVersion::parse(s); };
    EXPECT_LT(v("2.0"), v("2.1"));
    EXPECT_LT(v("2.1"), v("3.0"));
    EXPECT_LT(v("2.9"), v("10.0"));  // as text "10.0" < "2.9"
    EXPECT_LT(v("2.1"), v("2.25"));
    EXPECT_EQ(v("2.0"), v("2"));
    EXPECT_EQ(v("02.10"), v("2.1"));
    EXPECT_EQ(v(".5"), v("0.5"));
}

TEST(Version, RejectsWhatIsNoNumber) {
    for (const char* s : {"", ".", "<ht", "2,1", " 2.", "1.2.3", "abc", "-1.", "2.a", "\xC3\xBC"})
        EXPECT_FALSE(DecimalVersion::parse(s).has_value()) << s;
}

TEST(Version, StoredNoNumberCountsAsItsDefault) {
    auto server = *DecimalVersion::parse("2.0");
    EXPECT_FALSE(isNewer(server, "", "2.0"));
    EXPECT_FALSE(isNewer(server, "junk", "2.0"));
    // The stored "junk" counts as the default 2.0, so a server at 2.1 is newer, while a server at
    // 2.0 was not.
    EXPECT_TRUE(isNewer(*DecimalVersion::parse("2.1"), "junk", "2.0"));
    EXPECT_FALSE(isNewer(server, "2.0", "2.0"));
    EXPECT_TRUE(isNewer(server, "1.9", "2.0"));
}
