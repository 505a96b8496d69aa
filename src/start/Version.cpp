/*
 * Parses version text into a whole part without leading zeros and a fraction without trailing
 * zeros, so the defaulted comparison orders by whole-part length, then by its digits, then by the
 * fraction. isNewer uses this to compare a server version with a stored one.
 */
#include "start/Version.h"

namespace tolvane {

std::optional<DecimalVersion> DecimalVersion::parse(std::string_view s) {
    auto point = s.find('.');
    std::string_view whole = s.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    auto digits = [](std::string_view d) {
        for (char c : d)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if (!digits(whole) || !digits(fraction)) return std::nullopt;
    std::string w(whole), f(fraction);
    // Strips every leading zero, including all of "000", so "007.50" becomes whole "7" and
    // fraction "5".
    w.erase(0, w.find_first_not_of('0') == std::string::npos ? w.size() : w.find_first_not_of('0'));
    while (!f.empty() && f.back() == '0') f.pop_back();
    return DecimalVersion(std::move(w), std::move(f));
}

bool isNewer(const DecimalVersion& server, const std::string& stored, const std::string& fallback) {
    auto installed = DecimalVersion::parse(stored);
    if (!installed) installed = DecimalVersion::parse(fallback);
    return !installed || *installed < server;
}

}  // namespace tolvane
