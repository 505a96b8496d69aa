#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// A version as a decimal number with a point ("2.0", "1.25"), compared as a number and never
// as text, independent of the locale.
class DecimalVersion {
public:
    static std::optional<DecimalVersion> parse(std::string_view s);
    auto operator<=>(const DecimalVersion& other) const = default;

private:
    DecimalVersion(std::string whole, std::string fraction)
        : wholeLength_(whole.size()), whole_(std::move(whole)), fraction_(std::move(fraction)) {}
    // Declared in comparison order: a longer whole part (no leading zeros) is a greater number.
    std::size_t wholeLength_;
    std::string whole_;
    std::string fraction_;  // without trailing zeros
};

// True when the server's version is newer than the stored one. A stored version that is no
// number counts as its default.
bool isNewer(const DecimalVersion& server, const std::string& stored, const std::string& fallback);

}  // namespace tolvane
