#include "ui/EntryText.h"

#include "start/Text.h"

namespace tolvane::entry {

std::string make(const std::string& label, std::size_t spaces, const std::string& name) {
    return label + text::spaces(spaces) + name;
}

std::string fileName(const std::string& entryText) {
    // The last run, not the first: a label from the server may hold four spaces itself.
    auto p = entryText.rfind("    ");
    return text::trimSpaces(p == std::string::npos ? std::string_view(entryText)
                                                   : std::string_view(entryText).substr(p + 4));
}

}  // namespace tolvane::entry
