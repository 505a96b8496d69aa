#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "start/SettingsStore.h"

namespace tolvane {

// An in-memory store with the real store's name rules: names match without regard to
// case, the first spelling is kept, values come back exactly.
class FakeSettingsStore : public SettingsStore {
  public:
    std::optional<std::string> read(const std::string& app, const std::string& section,
                                    const std::string& key) override;
    void write(const std::string& app, const std::string& section, const std::string& key,
               const std::string& value) override;

    // Every entry as "App\Section\Key=value" with the first spellings, in name order.
    std::map<std::string, std::string> dump() const;
    int writes = 0;

  private:
    struct Entry {
        std::string app, section, key, value;
    };
    std::map<std::tuple<std::string, std::string, std::string>, Entry> entries_;
};

}  // namespace tolvane
