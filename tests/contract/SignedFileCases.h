#pragma once

// Files that the vendor's signed list does not vouch for, as a server may serve them. Each
// ring's road test runs every row against the definition zins.cls, which the list names as
// the 8 bytes "ZINS-NEW": the old file stays byte for byte, nothing is registered, and the
// messages name the file and say why.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tolvane::contract {

struct SignedFileCase {
    const char* what;
    const char* served;  // what the server holds for zins.cls
    bool listed;         // whether the list names zins.cls; an unlisted file is never fetched
    const char* why;     // in the error box
    const char* rule = nullptr;  // how the server sends it (a vendor-server fault rule)
    friend void PrintTo(const SignedFileCase& c, std::ostream* os) { *os << c.what; }
};

inline constexpr char kListedZins[] = "ZINS-NEW";
inline constexpr std::int64_t kListedZinsSize = sizeof kListedZins - 1;

inline const std::vector<SignedFileCase>& signedFileCases() {
    static const std::vector<SignedFileCase> cases = {
        {"tampered", "ZINS-BAD", true, "SHA-256 differs"},  // same size, other bytes
        {"longer", "ZINS-NEW and then some", true,
         "the server announces 22 bytes, the vendor's signed release list names 8"},
        {"announced shorter", "ZINS", true,
         "the server announces 4 bytes, the vendor's signed release list names 8"},
        // What a body cut without a length looks like to the client: whole, only shorter.
        {"shorter without a length", kListedZins, true,
         "the file has 4 bytes, the vendor's signed release list names 8", "http10 4"},
        // The listed bytes, then more without end: refused at the first byte past the entry.
        {"endless after the listed bytes", kListedZins, true,
         "the server sent more than the 8 bytes the vendor's signed release list names",
         "endless-after"},
        {"not in the list", kListedZins, false, "is not in the vendor's signed release list"},
    };
    return cases;
}

// A test name from a row's description.
inline std::string signedFileCaseName(const SignedFileCase& c) {
    std::string n = c.what;
    for (auto& ch : n)
        if (ch == ' ') ch = '_';
    return n;
}

}  // namespace tolvane::contract
