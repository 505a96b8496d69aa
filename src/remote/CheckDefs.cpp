#include <exception>

#include "remote/DefList.h"
#include "remote/ReleaseGate.h"
#include "remote/RemoteText.h"
#include "start/Context.h"
#include "start/Services.h"
#include "start/Text.h"
#include "start/WindowSystem.h"
#include "start/clsRechner.h"

namespace tolvane {

bool isPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        // Wildcards too: a clean-up by this name would take other files with it.
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
            c == '<' || c == '>' || c == '"' || c == '|')
            return false;
    }
    // Windows drops a trailing dot or blank, so the file written would be another one.
    if (name.back() == '.' || name.back() == ' ') return false;
    // Device names stand for the device, with any extension.
    std::string stem = text::lower(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (const char* device : {"con", "prn", "aux", "nul"})
        if (stem == device) return false;
    if (stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
        stem[3] >= '0' && stem[3] <= '9')
        return false;
    return true;
}

void clsRechner::CheckDefs() {
    std::string list;
    try {
        if (ctx_.signing.on()) {
            // Checked against the signed list at the start; read as the server's text is.
            list = ctx_.sys.fromCodePage(remote::checkedText(ctx_, "/money/deflist.txt"));
            ctx_.strResult.clear();
        } else {
            list = remote::readUntilEmpty(ctx_, remote::agentDownloadManager(ctx_),
                                          remote::url(ctx_, "/money/deflist.txt"));
        }
    } catch (const std::exception& e) {
        ctx_.windows.messageBox(
            "Wenn Sie diesen Fehler sehen, melden Sie diesen bitte an Tolvane: \r\n\r\n"
            "If you see this error, please notify Tolvane\r\n\r\n" +
                std::string(e.what()),
            16, "CheckDefs-Function");
        return;
    }
    if (list.empty()) return;

    auto& defs = ctx_.arrDefs;
    int n = 0;
    for (int i = 1; i <= 30; ++i) {
        ctx_.windows.doEvents();
        auto p = list.find("\r\n");
        n = i;
        if (p == std::string::npos) {
            defs[i].strDefName = list;
            break;
        }
        defs[i].strDefName = list.substr(0, p);
        list.erase(0, p + 2);
        if (list.empty()) break;  // a closing CR LF starts no further line
    }

    for (int j = 1; j <= n; ++j) {
        ctx_.windows.doEvents();
        std::string line = defs[j].strDefName;
        auto p = line.find(':');
        defs[j].strDefName = line.substr(0, p);
        if (p == std::string::npos) continue;
        line.erase(0, p + 1);
        auto q = line.find(':');
        defs[j].strTextEN = line.substr(0, q);
        if (q != std::string::npos) defs[j].strTextDE = line.substr(q + 1);
    }

    // A name that could point outside the installation folder is dropped: never offered,
    // fetched or written.
    for (int j = 1; j <= n; ++j)
        if (!isPlainFileName(defs[j].strDefName)) defs[j] = DefEntry{};

    for (int j = 1; j <= n; ++j) {
        ctx_.windows.doEvents();
        if (defs[j].strDefName.empty()) continue;
        if (ReadSetting(ctx_, "Quarnel", defs[j].strDefName, "NO") != "NO")
            defs[j].bolInstalled = true;
    }
}

}  // namespace tolvane
