/*
 * Keeps settings in a map keyed by the lower-cased app, section and key, so reads and writes
 * ignore case while each entry keeps the spelling of its first write, which dump shows.
 */
#include "fakes/FakeSettingsStore.h"

#include "start/Text.h"

namespace tolvane {

std::optional<std::string> FakeSettingsStore::read(const std::string& app,
                                                   const std::string& section,
                                                   const std::string& key) {
    auto it = entries_.find({text::lower(app), text::lower(section), text::lower(key)});
    if (it == entries_.end()) return std::nullopt;
    return it->second.value;
}

void FakeSettingsStore::write(const std::string& app, const std::string& section,
                              const std::string& key, const std::string& value) {
    ++writes;
    // try_emplace leaves an existing entry untouched, so writing "App" and then "APP" keeps "App"
    // and only the value is replaced below.
    auto [it, added] =
        entries_.try_emplace({text::lower(app), text::lower(section), text::lower(key)},
                             Entry{app, section, key, value});
    if (!added) it->second.value = value;
}

std::map<std::string, std::string> FakeSettingsStore::dump() const {
    std::map<std::string, std::string> out;
    for (const auto& [id, e] : entries_) out[e.app + "\\" + e.section + "\\" + e.key] = e.value;
    return out;
}

}  // namespace tolvane
