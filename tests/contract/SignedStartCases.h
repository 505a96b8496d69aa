#pragma once

// Starts of a keyed program against lists of other serials and times, as each ring's road
// meets them with its own settings store: the serial kept there before and after, and what
// the start says. Each row starts twice, so that what the first start stored is read back by
// the second as the next run of the program would.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "remote/ReleaseList.h"

namespace tolvane::contract {

struct SignedStartCase {
    const char* what;
    const char* stored;  // ReleaseSerial before; null: none
    std::int64_t serial;
    std::optional<std::int64_t> signedIn;   // the list's times, seconds from now
    std::optional<std::int64_t> expiresIn;
    const char* why;    // in the message that ends the start; empty: the selection window opens
    const char* after;  // ReleaseSerial after both starts
    friend void PrintTo(const SignedStartCase& c, std::ostream* os) { *os << c.what; }
};

inline constexpr std::int64_t kDay = 24 * 60 * 60;

inline const std::vector<SignedStartCase>& signedStartCases() {
    static const std::vector<SignedStartCase> cases = {
        {"the bottom of the range", nullptr, 1, {}, {}, "", "1"},
        {"the top of the range", "9223372036854775806", 9223372036854775807, {}, {}, "",
         "9223372036854775807"},
        {"a shorter serial after a longer one", "10", 9, {}, {},
         "has serial 9, older than serial 10 seen before", "10"},
        {"a stored serial that is no number", "abc", 5, {}, {}, "ReleaseSerial", "abc"},
        {"a stored serial past the range", "9223372036854775808", 5, {}, {}, "is damaged",
         "9223372036854775808"},
        {"a list that expired yesterday", nullptr, 3, -31 * kDay, -kDay,
         "the server may be serving an old copy", ""},
        {"a list that expires in a month", "2", 3, -3600, 30 * kDay, "", "3"},
        {"a clock two days behind the signing", nullptr, 3, 2 * kDay, 30 * kDay,
         "the clock is wrong", ""},
    };
    return cases;
}

// The lines of a list's times, as the vendor's tool writes them, from seconds from now.
inline std::string listTimes(std::optional<std::int64_t> signedIn,
                             std::optional<std::int64_t> expiresIn) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::string lines;
    if (signedIn) lines += "signed " + release::listTime(now + *signedIn) + "\n";
    if (expiresIn) lines += "expires " + release::listTime(now + *expiresIn) + "\n";
    return lines;
}

inline std::string listTimes(const SignedStartCase& c) { return listTimes(c.signedIn, c.expiresIn); }

}  // namespace tolvane::contract
