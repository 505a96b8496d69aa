#include "ui/EntryText.h"

#include "start/Text.h"

namespace tolvane::entry {

std::string make(const std::string& label, std::size_t spaces, const std::string& name) {
    return label + text::spaces(spaces) + name;
}

namespace {

// Where the last run of four or more spaces begins, or npos.
std::size_t lastRun(std::string_view entryText) {
    auto p = entryText.rfind("    ");
    if (p == std::string_view::npos) return p;
    while (p > 0 && entryText[p - 1] == ' ') --p;
    return p;
}

}  // namespace

std::string fileName(const std::string& entryText) {
    // The last run, not the first: a label from the server may hold four spaces itself.
    const std::string_view all = entryText;
    const auto p = lastRun(all);
    return text::trimSpaces(p == std::string_view::npos ? all : all.substr(p));
}

std::string label(const std::string& entryText) {
    const std::string_view all = entryText;
    const auto p = lastRun(all);
    if (p == std::string_view::npos) return entryText;
    return std::string(all.substr(0, p));
}

}  // namespace tolvane::entry
