#include <exception>
#include <string>

#include "install/Setup.h"
#include "start/Services.h"
#include "start/SettingsStore.h"
#include "start/Text.h"
#include "start/WindowSystem.h"
#include "start/clsRechner.h"

namespace tolvane {
namespace {

constexpr int kSlots = 99;

}  // namespace

void clsRechner::InstallFiles(const std::string& strFileName, const std::string& strFilePath) {
    try {
        if (text::upper(strFileName) == "QUARNEL.EXE") {
            try {
                startModuleSetup(ctx_, strFilePath);
            } catch (const std::exception&) {
                // A start can fail for a passing reason; one more try before giving up.
                startModuleSetup(ctx_, strFilePath);
            }
        }

        const std::string ending = text::right(text::upper(strFileName), 3);
        if (ending == "CLS" || ending == "CLD") {
            const std::string descriptionKey = text::lower(strFileName);
            // A name of three characters or fewer has nothing left once its ending is gone.
            std::string description = text::dropRight(strFileName, 4);
            for (int i = 1; i <= 30; ++i) {
                const DefEntry& d = ctx_.arrDefs[i];
                if (d.strDefName == strFileName)
                    description = ctx_.english() ? d.strTextEN : d.strTextDE;
            }
            // The test, the search for a slot and both writes under one hold of the lock: two
            // copies of the program registering at once never take one slot or one file twice.
            ctx_.store.update(kApp, "Quarnel", [&](SettingsSection& quarnel) {
                if (quarnel.read(descriptionKey).value_or("NO") != "NO") return;
                int slot = 0;
                for (int n = 1; n <= kSlots && slot == 0; ++n)
                    if (quarnel.read("calc" + std::to_string(n)).value_or("NO") == "NO") slot = n;
                if (slot == 0) return;
                quarnel.write("calc" + std::to_string(slot), strFileName);
                quarnel.write(descriptionKey, description);
            });
        }
    } catch (const std::exception& e) {
        ctx_.windows.messageBox(
            "Wenn Sie diese Meldung sehen, melden Sie den Fehler bitte an Tolvane!\r\n\r\n"
            "If you see this message, please notify Tolvane!\r\n\r\n" +
                std::string(e.what()),
            mb::Critical, "InstallFiles-Function");
    }
}

}  // namespace tolvane
