#pragma once

#include <functional>
#include <optional>
#include <string>

#include "start/SettingsStore.h"

namespace tolvane {

// The settings store in the per-user registry, where the suite's other programs keep theirs:
// HKEY_CURRENT_USER\Software\VB and VBA Program Settings\<app>\<section>, one string value
// (REG_SZ) per key. The registry matches names without regard to case; values come back
// exactly. A value of another type counts as absent.
class RegistrySettingsStore : public SettingsStore {
public:
    // `root` is the key under HKEY_CURRENT_USER that holds the applications.
    explicit RegistrySettingsStore(std::wstring root = kRoot);

    std::optional<std::string> read(const std::string& app, const std::string& section,
                                    const std::string& key) override;
    void write(const std::string& app, const std::string& section, const std::string& key,
               const std::string& value) override;
    // Holds a named mutex of the application for the whole change, so that two copies of the
    // program never both see a slot free; the writes are made when `change` returns, and none
    // of them when it fails.
    void update(const std::string& app, const std::string& section,
                const std::function<void(SettingsSection&)>& change) override;
    std::string where(const std::string& app, const std::string& section,
                      const std::string& key) const override;

    static constexpr const wchar_t* kRoot = L"Software\\VB and VBA Program Settings";

private:
    std::wstring keyPath(const std::string& app, const std::string& section) const;
    std::wstring root_;
};

}  // namespace tolvane
