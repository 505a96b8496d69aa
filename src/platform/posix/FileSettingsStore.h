#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "start/SettingsStore.h"

namespace tolvane {

// The settings store as one per-user text file that the suite's programs share:
// $XDG_CONFIG_HOME/tolvane/settings.ini (XDG_CONFIG_HOME defaults to ~/.config).
// The format is described at the top of FileSettingsStore.cpp.
//
// Reads never fail and never create anything; they see what other processes wrote.
// Writes are durable and atomic, serialised between processes by a lock file next to
// the settings file.
class FileSettingsStore : public SettingsStore {
  public:
    FileSettingsStore();
    explicit FileSettingsStore(std::string path);
    ~FileSettingsStore() override;

    std::optional<std::string> read(const std::string& app, const std::string& section,
                                    const std::string& key) override;
    void write(const std::string& app, const std::string& section, const std::string& key,
               const std::string& value) override;
    void update(const std::string& app, const std::string& section,
                const std::function<void(SettingsSection&)>& change) override;
    std::string where(const std::string& app, const std::string& section,
                      const std::string& key) const override {
        return path_ + ", key " + key + " under [" + app + "\\" + section + "]";
    }

    // Human-readable notices about the file (a damaged file kept aside) since the last call.
    std::vector<std::string> takeNotices();

    const std::string& path() const { return path_; }

    // How long a write waits for another process's lock before it fails (10 s by default).
    void setLockTimeout(std::chrono::milliseconds timeout) { lockTimeout_ = timeout; }

    static std::string defaultPath();

    // A name as the store compares it: without regard to case, except that a name that is not
    // UTF-8 (another program's Windows-1252) matches in ASCII capitals only.
    static std::string foldName(std::string_view name);

    // Files larger than this are read only up to here and count as damaged.
    static constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;

    struct Model;  // the parsed file

  private:
    const Model& current();
    // Under the lock: reads the file, lets change alter the model and, when it says it did,
    // writes the file anew.
    void modify(const std::function<bool(Model&)>& change);
    void notice(std::string text);

    std::string path_;
    std::chrono::milliseconds lockTimeout_{10000};
    std::unique_ptr<Model> cache_;
    std::vector<std::string> notices_;
    std::string lastProblem_;  // said once on stderr
};

}  // namespace tolvane
