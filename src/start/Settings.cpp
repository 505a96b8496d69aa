/*
 * Reads and writes one setting of this program (application kApp) through the context's store; a
 * key the store lacks reads as `def`.
 */
#include "start/Context.h"
#include "start/SettingsStore.h"

namespace tolvane {

std::string ReadSetting(Context& ctx, const std::string& section, const std::string& key,
                        const std::string& def) {
    return ctx.store.read(kApp, section, key).value_or(def);
}

void WriteSetting(Context& ctx, const std::string& section, const std::string& key,
                  const std::string& value) {
    ctx.store.write(kApp, section, key, value);
}

}  // namespace tolvane
