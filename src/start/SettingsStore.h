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
    // Runs `change` on one section under one hold of the store's lock, so that no other
    // writer comes between what it read and what it wrote; its writes take effect together
    // when it returns.
    virtual void update(const std::string& app, const std::string& section,
                        const std::function<void(SettingsSection&)>& change) = 0;
    // Where a key is kept, as its user would look for it there; for messages.
    virtual std::string where(const std::string& app, const std::string& section,
                              const std::string& key) const {
        return app + "\\" + section + "\\" + key;
    }
};

}  // namespace tolvane
