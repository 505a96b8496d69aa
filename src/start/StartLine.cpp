/*
 * Builds and checks the command line that a copy of the program hands to a copy of itself started
 * with administrator rights. elevatedArguments lists the values and joinArguments quotes and joins
 * them. parseStartLine goes the other way: it splits with splitArguments, requires that joining
 * the pieces again gives back the very same text, then checks each value with isStringSid,
 * isAbsoluteFolder and a plain-file-name check. Any departure from the written form, order or
 * spelling makes the parse give nothing.
 */
#include "start/StartLine.h"

#include <algorithm>

#include "remote/DefList.h"
#include "start/Text.h"
#include "start/modService.h"

namespace tolvane {
namespace {

constexpr char kForUser[] = "/for-user";
constexpr char kDesktop[] = "/desktop";
constexpr char kLanguage[] = "/language";
constexpr char kPick[] = "/pick";
// More than the server ever offers; a longer line is no line this program made.
constexpr std::size_t kMaxPicks = 64;
// Longest folder, in bytes, that isAbsoluteFolder accepts.
constexpr std::size_t kMaxFolder = 1024;

// One name between backslashes: refuses empty, "." and "..", control bytes, DEL and the characters
// a Windows name cannot hold. Backslash is not tested because callers split on it first.
bool isFolderPart(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part)
        if (c < 0x20 || c == 0x7F || c == '/' || c == ':' || c == '*' || c == '?' || c == '<' ||
            c == '>' || c == '"' || c == '|')
            return false;
    return true;
}

}  // namespace

bool isStringSid(const std::string& sid) {
    if (sid.size() < 5 || sid.size() > 184 || sid.compare(0, 4, "S-1-") != 0) return false;
    int parts = 0;
    std::size_t digits = 0;
    // The loop runs to i == size so that the last part is closed like the others. Example
    // "S-1-5-18": '5' closes at the '-' (1 part), "18" closes at the end (2 parts), true; "S-1-5"
    // has only 1 part and fails.
    for (std::size_t i = 4; i <= sid.size(); ++i) {
        if (i == sid.size() || sid[i] == '-') {
            // An empty part (from "--" or a trailing '-') and a part of more than 10 digits refuse
            // the whole SID.
            if (digits == 0 || digits > 10) return false;
            ++parts;
            digits = 0;
        } else if (sid[i] >= '0' && sid[i] <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    return parts >= 2 && parts <= 16;  // the authority and 1 to 15 sub-authorities
}

bool isAbsoluteFolder(const std::string& folder) {
    if (folder.size() > kMaxFolder) return false;
    std::string_view rest;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (folder.size() >= 3 && letter(folder[0]) && folder[1] == ':' && folder[2] == '\\') {
        rest = std::string_view(folder).substr(3);
        if (rest.empty()) return true;  // the drive's root
    } else if (folder.size() > 2 && folder[0] == '\\' && folder[1] == '\\') {
        // \\server\share, at least both; \\?\ and \\.\ are refused by their parts.
        rest = std::string_view(folder).substr(2);
        const auto slash = rest.find('\\');
        // Requires a share name after the server: "\\srv\share" gives rest "srv\share" with slash
        // 3 and passes, while "\\srv\" fails here.
        if (slash == std::string_view::npos || slash + 1 >= rest.size()) return false;
    } else {
        return false;
    }
    // One trailing backslash is dropped, so "C:\Users\" passes; a second would leave an empty part
    // that isFolderPart refuses.
    if (rest.back() == '\\') rest.remove_suffix(1);
    for (;;) {
        const auto slash = rest.find('\\');
        // With no further backslash, substr takes the whole rest as the last part.
        if (!isFolderPart(rest.substr(0, slash))) return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

std::vector<std::string> splitArguments(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Trailing blanks make no empty argument; a quoted "" still gives one, since the argument
        // is pushed even when nothing was appended.
        if (i == line.size()) return args;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            // Example: three backslashes then a quote give one backslash and a literal quote; two
            // backslashes then a quote give one backslash and toggle quoting.
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';  // a doubled quote inside quotes is one quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                // After a run of backslashes the following character is not consumed here; the
                // loop meets it again on its next round.
                if (backslashes == 0) arg += line[i++];
            }
        }
        args.push_back(std::move(arg));
    }
}

std::string joinArguments(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) {
        if (!line.empty()) line += ' ';
        // quoteArgument turns an empty argument into "", so it is never lost between blanks and
        // the first argument never leaves `line` empty.
        line += quoteArgument<char>(a);
    }
    return line;
}

std::vector<std::string> elevatedArguments(const StartLine& line) {
    // The keyword is written in capitals; parseStartLine compares args[0] after upper-casing, so
    // this form passes.
    std::vector<std::string> args{"RECHNER", kForUser, line.sid, kDesktop, line.desktop};
    if (!line.language.empty()) {
        args.push_back(kLanguage);
        args.push_back(line.language);
    }
    for (const auto& pick : line.picks) {
        args.push_back(kPick);
        args.push_back(pick);
    }
    return args;
}

std::optional<StartLine> parseStartLine(const std::string& commandLine) {
    // A line that KeywordAccepted takes gives a StartLine with an empty sid, so elevated() is
    // false for it.
    if (KeywordAccepted(commandLine)) return StartLine{};
    const std::vector<std::string> args = splitArguments(commandLine);
    // Only the exact form this program writes: no other spacing, quoting or order.
    if (args.size() < 5 || joinArguments(args) != commandLine) return std::nullopt;
    if (text::upper(args[0]) != "RECHNER" || args[1] != kForUser || args[3] != kDesktop)
        return std::nullopt;
    StartLine line;
    line.sid = args[2];
    line.desktop = args[4];
    if (!isStringSid(line.sid) || !isAbsoluteFolder(line.desktop)) return std::nullopt;
    std::size_t i = 5;
    // /language counts only directly after the desktop and only with a value after it; a lone
    // trailing "/language" falls into the pick loop and fails there.
    if (i + 1 < args.size() && args[i] == kLanguage) {
        line.language = args[i + 1];
        if (line.language != "EN" && line.language != "SG") return std::nullopt;
        i += 2;
    }
    for (; i < args.size(); i += 2) {
        // What follows must be /pick and name pairs; an odd leftover, a duplicate name or a 65th
        // pick refuses the whole line rather than dropping the pick.
        if (args[i] != kPick || i + 1 >= args.size()) return std::nullopt;
        const std::string& pick = args[i + 1];
        if (!isPlainFileName(pick) || line.picks.size() == kMaxPicks ||
            std::find(line.picks.begin(), line.picks.end(), pick) != line.picks.end())
            return std::nullopt;
        line.picks.push_back(pick);
    }
    return line;
}

}  // namespace tolvane
