#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "remote/HttpClient.h"
#include "remote/HttpRules.h"
#include "remote/ReleaseList.h"

namespace tolvane {

class Services;
class WindowSystem;
class SettingsStore;
class ShellFactory;

struct DefEntry {
    std::string strDefName;
    std::string strTextEN;
    std::string strTextDE;
    bool bolInstalled = false;
};

// What the vendor's signature asks of a run. With no key nothing is checked.
struct Signing {
    const Crypto* crypto = nullptr;
    std::string publicKeyPem;               // the vendor's key, built into the program
    std::optional<release::List> list;      // verified at the start
    std::map<std::string, std::string> texts;  // URL path -> checked bytes fetched at the start
    bool on() const { return crypto != nullptr && !publicKeyPem.empty(); }
};

// The program-wide state and the services. One per process; every test makes its own.
struct Context {
    Context(Services& sys, WindowSystem& windows, SettingsStore& store, HttpClient& http,
            ShellFactory& shell, std::string vendorBase)
        : sys(sys), windows(windows), store(store), http(http), shell(shell),
          vendorBase(std::move(vendorBase)) {}

    Services& sys;
    WindowSystem& windows;
    SettingsStore& store;
    HttpClient& http;
    ShellFactory& shell;
    std::string vendorBase;  // scheme and host (and port) of the vendor's site, no trailing slash
    // How long a text exchange with the vendor's site may take in all.
    std::int64_t textTimeLimitMs = http::kTextSeconds * 1000;

    std::string strLanguage;
    bool bolLanguageStored = false;

    HINTERNET hSession = 0;
    HINTERNET hUrl = 0;
    std::string strBuffer = std::string(8, '\0');  // the raw transfer bytes
    std::string strResult;
    std::int32_t lngBytesRead = 0;

    std::array<DefEntry, 31> arrDefs{};  // entries 1 to 30; 0 is unused

    std::int16_t intMaxiboxResult = 0;

    Signing signing;

    bool english() const { return strLanguage == "EN"; }
};

inline constexpr char kApp[] = "Tolvane-Rechner";

std::string ReadSetting(Context& ctx, const std::string& section, const std::string& key,
                        const std::string& def);
void WriteSetting(Context& ctx, const std::string& section, const std::string& key,
                  const std::string& value);

}  // namespace tolvane
