#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tolvane {

class SettingsSection {
public:
    virtual ~SettingsSection() = default;
    virtual std::optional<std::string> read(const std::string& key) = 0;
    virtual void write(const std::string& key, const std::string& value) = 0;
};

// The per-user store: application, section and key to one text value. Names match
// without regard to case; values come back exactly.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<std::string> read(const std::string& app, const std::string& section,
                                            const std::string& key) = 0;
    virtual void write(const std::string& app, const std::string& section, const std::string& key,
                       const std::string& value) = 0;
};

}  // namespace tolvane
