// List entry texts: the file name a built entry carries always comes back out of it.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "start/Text.h"
#include "ui/EntryText.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string s = text::fromCp1252(std::string(reinterpret_cast<const char*>(data), size));
    // The input splits at its first newline into label and name, so "Sum\nzins.cls" gives "Sum"
    // and "zins.cls"; with no newline the name is "x.cls".
    auto cut = s.find('\n');
    std::string label = s.substr(0, cut);
    std::string name = cut == std::string::npos ? "x.cls" : s.substr(cut + 1);
    name = text::trimSpaces(name);
    std::string extracted = entry::fileName(s);
    FUZZ_CHECK(extracted == text::trimSpaces(extracted));
    // The round trip is checked only for a nonempty name, no run of four spaces in either piece,
    // and a label not ending in a space.
    if (label.find("    ") == std::string::npos && name.find("    ") == std::string::npos &&
        !name.empty() && (label.empty() || label.back() != ' ')) {
        // Built with both the 75 and the 131 count.
        FUZZ_CHECK(entry::fileName(entry::make(label, 75, name)) == name);
        FUZZ_CHECK(entry::fileName(entry::make(label, 131, name)) == name);
    }
    return 0;
}
