#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command line the program accepts: the keyword alone, or the keyword followed by who
// started the copy that asked for administrator rights, for the copy that has them.
namespace tolvane {

struct StartLine {
    // Empty unless this copy was started elevated for the user with this string SID.
    std::string sid;
    std::string desktop;             // that user's desktop folder
    std::string language;            // "EN" or "SG" when asked in the first copy, else empty
    std::vector<std::string> picks;  // file names the user had moved to the download list
    bool elevated() const { return !sid.empty(); }
};

// True for a string SID of the form S-1-<authority>-<sub>...: digits only, no empty part, at
// most 15 sub-authorities, so that it names one key of HKEY_USERS and nothing else.
bool isStringSid(const std::string& sid);

// A folder given on the command line: absolute (a drive or a share), in backslash form, with
// no "." or ".." part, no wildcard and no character a folder name cannot hold.
bool isAbsoluteFolder(const std::string& folder);

// Splits the arguments as the Windows runtime does (CommandLineToArgvW): blanks part them
// outside quotes, 2n backslashes before a quote give n and the quote opens or closes, 2n+1
// give n and a literal quote, other backslashes are literal.
std::vector<std::string> splitArguments(std::string_view line);

// One argument quoted so that splitArguments (and the Windows runtime) give it back unchanged.
template <typename Char>
std::basic_string<Char> quoteArgument(std::basic_string_view<Char> arg) {
    constexpr Char kQuote = '"', kBackslash = '\\';
    bool plain = !arg.empty();
    for (Char c : arg)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == kQuote) plain = false;
    if (plain) return std::basic_string<Char>(arg);
    std::basic_string<Char> out(1, kQuote);
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == kBackslash) {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            // Before the closing quote every backslash is doubled, so none escapes it.
            out.append(backslashes * 2, kBackslash);
            break;
        }
        if (arg[i] == kQuote) {
            out.append(backslashes * 2 + 1, kBackslash);
            out += kQuote;
        } else {
            out.append(backslashes, kBackslash);
            out += arg[i];
        }
    }
    out += kQuote;
    return out;
}

// The arguments each quoted, parted by one blank.
std::string joinArguments(const std::vector<std::string>& args);

// The arguments for the elevated copy: the keyword, then /for-user, /desktop, /language when
// given and one /pick per name.
std::vector<std::string> elevatedArguments(const StartLine& line);

// The elevated copy's exit code when it cannot work for the user who started the first one
// (that user's desktop is not there for it, as a mapped drive is not in an elevated
// session): the first copy then goes on as if the restart had failed.
constexpr int kElevatedCopyRefused = 0x7E57;

// What the command line asks, or nothing when the program is not to run. The keyword alone
// is taken as before (none, or "RECHNER" in any case). The longer form must be exactly what
// elevatedArguments and joinArguments make, every value checked; a line that only looks like
// it is refused. The desktop's existence is for the caller to check.
std::optional<StartLine> parseStartLine(const std::string& commandLine);

}  // namespace tolvane
