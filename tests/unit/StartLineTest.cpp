/*
 * Tests the command-line parser that checks the line an elevated copy is started with, together
 * with the argument split and join helpers. parseStartLine accepts only exact text: the bare
 * keyword, or the keyword followed by /for-user, /desktop and optional /language and /pick parts
 * in a fixed order. The round-trip test shows that lines built with elevatedArguments and
 * joinArguments parse back to the same fields. The last test pins splitArguments to the Windows
 * runtime's quote and backslash rules.
 */
#include <gtest/gtest.h>

#include "start/StartLine.h"

using namespace tolvane;

namespace {

const std::string kSid = "S-1-5-21-1004336348-1177238915-682003330-1001";
// Every accepted long line begins with exactly this text: keyword, one blank between parts,
// lowercase switches, and the SID before the desktop.
const std::string kHead = "RECHNER /for-user " + kSid + " /desktop ";

TEST(StartLineTest, CommandLinesAcceptedAndRefused) {
    struct Case {
        std::string line;
        bool accepted;
    };
    // The accepted rows show the limits. The keyword matches in any case but takes no blanks. A
    // desktop is quoted only when it holds a space, and a trailing backslash inside quotes is
    // written doubled. /language may appear once and comes before any /pick. Picks are bare names,
    // quoted when they hold spaces.
    const std::vector<Case> cases{
        // The keyword alone, as ever.
        {"", true},
        {"RECHNER", true},
        {"rechner", true},
        {"RECHNER ", false},
        {" RECHNER", false},
        {"RECHNER x", false},
        // The elevated copy's line, exactly as it is written.
        {kHead + "C:\\Users\\anna\\Desktop", true},
        {kHead + "\"C:\\Users\\anna maria\\Desktop\"", true},
        {kHead + "\"C:\\Users\\anna maria\\\\\"", true},  // trailing backslash, doubled
        {kHead + "\\\\server\\home\\anna\\Desktop", true},
        {kHead + "C:\\ /language SG /pick zins.cls /pick \"Tolvane Sudoku Resolver\"", true},
        {kHead + "C:\\D /pick quarnel.exe", true},
        {"rechner /for-user " + kSid + " /desktop C:\\D", true},
        // Only looks like it.
        {kHead + "C:\\D ", false},  // a blank more
        {"RECHNER  /for-user " + kSid + " /desktop C:\\D", false},
        {kHead + "\"C:\\D\"", false},                         // quotes it needs not
        {kHead + "\"C:\\a b\\\"", false},                     // the quote escaped: not the folder
        {"RECHNER /desktop C:\\D /for-user " + kSid, false},  // another order
        {"RECHNER /FOR-USER " + kSid + " /desktop C:\\D", false},
        {"RECHNER /for-user " + kSid, false},
        {"RECHNER /for-user S-1-5-21-x /desktop C:\\D", false},
        {"RECHNER /for-user S-1-5 /desktop C:\\D", false},
        {"RECHNER /for-user " + kSid + "\\..\\S-1-5-18 /desktop C:\\D", false},
        {"OTHER /for-user " + kSid + " /desktop C:\\D", false},
        // The desktop: an absolute folder in backslash form, nothing that climbs or matches.
        {kHead + "Desktop", false},
        {kHead + "\\Users\\anna", false},
        {kHead + "C:Users", false},
        {kHead + "C:\\Users\\..\\Windows", false},
        {kHead + "C:\\Users\\.\\anna", false},
        {kHead + "C:\\Users\\\\anna", false},
        {kHead + "C:/Users/anna", false},
        {kHead + "C:\\Users\\*", false},
        {kHead + "\\\\?\\C:\\Users", false},
        {kHead + "\\\\.\\C:", false},
        {kHead + "\\\\server", false},
        {kHead + "\"C:\\a\"\"b\"", false},
        // The rest: a language from the window, plain names, once each.
        {kHead + "C:\\D /language DE", false},
        {kHead + "C:\\D /language", false},
        {kHead + "C:\\D /pick zins.cls /language EN", false},
        {kHead + "C:\\D /pick ..\\evil.exe", false},
        {kHead + "C:\\D /pick C:\\evil.exe", false},
        {kHead + "C:\\D /pick CON", false},
        {kHead + "C:\\D /pick zins.cls /pick zins.cls", false},
        {kHead + "C:\\D /pick", false},
        {kHead + "C:\\D /other x", false},
    };
    // Only acceptance is checked here. The parsed fields are checked by the round-trip test below.
    for (const auto& c : cases) EXPECT_EQ(parseStartLine(c.line).has_value(), c.accepted) << c.line;
}

TEST(StartLineTest, WhatTheFirstCopyWritesTheElevatedCopyReadsBack) {
    StartLine line;
    line.sid = kSid;
    // A quote cannot be written back unambiguously inside a quoted argument, so a desktop holding
    // one must never parse back.
    line.desktop = "\\\\server\\home dir\\anna \"x\\";  // no folder holds a quote
    EXPECT_FALSE(parseStartLine(joinArguments(elevatedArguments(line))));

    // These desktops cover a space, a trailing backslash, non-ASCII letters, a drive root and a
    // UNC share with a space. Each one forces a different quoting case in joinArguments.
    for (const std::string desktop : {"C:\\Users\\anna", "C:\\Users\\anna maria\\Desktop\\",
                                      "D:\\Ä ö\\", "C:\\", "\\\\server\\home dir\\anna\\Desktop"}) {
        line.desktop = desktop;
        line.language = "SG";
        // The picks hold a name with a hyphen and names with spaces, which must be quoted and come
        // back whole and in order.
        line.picks = {"Tolvane-Rechner.exe", "Tolvane Sudoku Resolver", "Zins Rechnung.cls"};
        const std::string text = joinArguments(elevatedArguments(line));
        const auto back = parseStartLine(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->sid, kSid);
        EXPECT_EQ(back->desktop, desktop) << text;
        EXPECT_EQ(back->language, "SG");
        EXPECT_EQ(back->picks, line.picks);
        // Split after join gives back the exact vector built. So joinArguments writes only text
        // that the runtime's rules read back unchanged.
        EXPECT_EQ(splitArguments(text), elevatedArguments(line));
    }
}

// Backslashes are literal unless they stand before a quote. An even run before a quote halves, and
// the quote then delimits. An odd run halves rounded down and leaves a literal quote. For example,
// three backslashes and a quote give one backslash and a quote.
TEST(StartLineTest, ArgumentsSplitAsTheWindowsRuntimeSplitsThem) {
    // Known answers of the runtime's rules.
    struct Case {
        std::string line;
        std::vector<std::string> args;
    };
    // A pair of quotes makes one empty argument, while blanks alone make none. Tabs separate
    // arguments just as spaces do.
    for (const auto& c : std::vector<Case>{
             {"a b\tc", {"a", "b", "c"}},
             {"\"a b\" c", {"a b", "c"}},
             {"a\\\\b \"a\\\\b\"", {"a\\\\b", "a\\\\b"}},
             {"\"a\\\\\" b", {"a\\", "b"}},
             {"\"a\\\"\" b", {"a\"", "b"}},
             {"a\\\\\\\"b", {"a\\\"b"}},
             {"\"\" x", {"", "x"}},
             {"  ", {}},
         })
        EXPECT_EQ(splitArguments(c.line), c.args) << c.line;
}

}  // namespace
