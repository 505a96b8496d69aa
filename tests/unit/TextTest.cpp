/*
 * Checks the text helpers that measure and cut strings by UTF-8 code points rather than bytes, map
 * letter case including umlauts, convert to and from code page 1252, and percent-encode bytes.
 * Positions are 1-based as the instr checks show, and instr returns 0 when nothing is found. Cuts
 * past either end give back what is there instead of failing.
 */
#include <gtest/gtest.h>

#include "start/Text.h"

using namespace tolvane;

TEST(Text, CountsCodePointsNotBytes) {
    const std::string s = "Größe";  // 5 characters, 7 bytes
    EXPECT_EQ(text::length(s), 5u);
    EXPECT_EQ(text::left(s, 3), "Grö");
    EXPECT_EQ(text::right(s, 3), "öße");
    EXPECT_EQ(text::right("ab", 3), "ab");
    // dropRight removes characters from the end; removing more characters than exist gives an
    // empty string.
    EXPECT_EQ(text::dropRight(s, 4), "G");
    EXPECT_EQ(text::dropRight("cls", 4), "");
    EXPECT_EQ(text::dropLeft(s, 2), "öße");
    EXPECT_EQ(text::mid(s, 3, 2), "öß");
    // "ä" counts as one character, so the four spaces start at character 3 although they start at
    // byte 4.
    EXPECT_EQ(text::instr("äb    c", "    "), 3u);
    EXPECT_EQ(text::instr("abc", "x"), 0u);
}

TEST(Text, CountsAndCutsAgreeOnBytesThatAreNotUtf8) {
    // Leading continuation bytes form one character; the cuts must see the same count.
    const std::string s = "\x88\x97xy\xff";
    // The two leading continuation bytes make one character, then x, y and the lone 0xFF one each,
    // giving 4.
    EXPECT_EQ(text::length(s), 4u);
    EXPECT_EQ(text::dropRight(s, 3), "\x88\x97");
    EXPECT_EQ(text::right(s, 4), s);
    EXPECT_EQ(text::left(s, 1), "\x88\x97");
    EXPECT_EQ(text::length(text::dropRight(s, 1)) + 1, text::length(s));
}

TEST(Text, CaseMappingCoversUmlauts) {
    EXPECT_EQ(text::upper("quarnel.exe"), "QUARNEL.EXE");
    EXPECT_EQ(text::lower("ZINS.CLS"), "zins.cls");
    EXPECT_EQ(text::upper("grün"), "GRÜN");
    EXPECT_EQ(text::lower("ÄÖÜ"), "äöü");
    EXPECT_TRUE(text::equalsNoCase("Quarnel", "qUARNEL"));
}

TEST(Text, Cp1252RoundTripsEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // All 256 bytes must survive the round trip, including the bytes that code page 1252 leaves
    // unassigned.
    EXPECT_EQ(text::toCp1252(text::fromCp1252(all)), all);
    EXPECT_EQ(text::fromCp1252("\xFC"), "ü");
    EXPECT_EQ(text::fromCp1252("\x80"), "€");
    EXPECT_EQ(text::toCp1252("€ü"), "\x80\xFC");
    // A character with no code page 1252 byte becomes "?".
    EXPECT_EQ(text::toCp1252("漢"), "?");
}

TEST(Text, PercentEncodingLeavesNoSeparatorsAlone) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c : std::vector<Case>{
             {"a.b-c_d~e", "a.b-c_d~e"},
             {"me&value=1", "me%26value%3D1"},
             {"a b#c", "a%20b%23c"},
             {"j\xFCrgen@x.de", "j%FCrgen%40x.de"},
             {"%", "%25"},
             {"+/?", "%2B%2F%3F"},
         })
        EXPECT_EQ(text::percentEncode(c.in), c.out) << c.in;
}
