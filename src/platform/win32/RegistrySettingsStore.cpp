/*
 * Keeps string settings as registry values under HKEY_CURRENT_USER, one key per application and
 * section beneath a root. read and write open the key on each call, write creating it when
 * missing. update takes a per-application named mutex, hands the caller a PendingSection that
 * buffers writes, and writes them only after the caller's change returns, with the mutex still
 * held. Any registry error status becomes a thrown Failure.
 */
#include "platform/win32/RegistrySettingsStore.h"

#include <windows.h>
// after windows.h, which it needs

#include <map>
#include <vector>

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Errors.h"
#include "start/Failure.h"
#include "start/Text.h"

namespace tolvane {
namespace {

// How long an update waits for another copy's hold before it fails.
constexpr DWORD kLockTimeoutMs = 10000;

// Owns one open registry key and closes it on scope exit; out() lets an open or create call fill
// in the handle.
class Key {
public:
    Key() = default;
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Throws the Failure that win32 builds for a registry status, passing err::PathFileAccess as both
// fallbacks.
[[noreturn]] void raise(LSTATUS status) {
    throw win32::failureFor(static_cast<unsigned long>(status),
                            win32::numberFor(static_cast<unsigned long>(status),
                                             err::PathFileAccess, err::PathFileAccess));
}

// Starts with 512 bytes and grows as the registry asks; a missing value, any other error, or a
// type other than REG_SZ or REG_EXPAND_SZ gives nullopt.
std::optional<std::string> readValue(HKEY key, const std::wstring& name) {
    std::vector<BYTE> data(512);
    for (;;) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS status =
            RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            // At least the size the registry reported; the loop then asks again, and can grow
            // again if the value grew in between.
            data.resize(size + sizeof(wchar_t));
            continue;
        }
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        // The byte count is divided down to whole characters: 7 bytes give 3 characters.
        std::wstring value(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
        // The stored terminator is not part of the value; another program may have left it out.
        if (!value.empty() && value.back() == L'\0') value.pop_back();
        return wide::to(value);
    }
}

void writeValue(HKEY key, const std::wstring& name, const std::string& value) {
    const std::wstring data = wide::from(value);
    const LSTATUS status =
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) raise(status);
}

void createKey(HKEY hive, const std::wstring& path, Key& key) {
    // Creates any missing keys along the path, or opens the key that is there.
    const LSTATUS status = RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                           nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS) raise(status);
}

// Reads see the section as it is plus what this change wrote so far.
class PendingSection : public SettingsSection {
public:
    // key_ is borrowed: the caller's Key must stay open for as long as this section is used.
    explicit PendingSection(HKEY key) : key_(key) {}
    std::optional<std::string> read(const std::string& name) override {
        // Lowered names make "Slot" and "SLOT" the same entry, as they are in the registry.
        if (auto it = writes_.find(text::lower(name)); it != writes_.end())
            return it->second.second;
        return readValue(key_, wide::from(name));
    }
    void write(const std::string& name, const std::string& value) override {
        auto& entry = writes_[text::lower(name)];
        // The first spelling written names the value: write("Slot", "1") then write("SLOT", "2")
        // stores "2" under "Slot".
        if (entry.first.empty()) entry.first = name;
        entry.second = value;
    }
    // Runs only after the change returned; a throw from the change leaves the registry as it was.
    void commit() {
        for (const auto& [lowered, entry] : writes_)
            writeValue(key_, wide::from(entry.first), entry.second);
    }

private:
    HKEY key_;
    std::map<std::string, std::pair<std::string, std::string>> writes_;  // by lowered name
};

class Mutex {
public:
    // Opens the named mutex or creates it, then waits up to kLockTimeoutMs for it; a timeout or a
    // failed wait closes the handle and throws PermissionDenied.
    explicit Mutex(const std::wstring& name) : handle_(CreateMutexW(nullptr, FALSE, name.c_str())) {
        if (!handle_) win32::raiseLast(err::PathFileAccess);
        // An abandoned hold (a copy that died holding it) is ours now; its writes were
        // either all made or none.
        const DWORD wait = WaitForSingleObject(handle_, kLockTimeoutMs);
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
            CloseHandle(handle_);
            throw Failure(err::PermissionDenied, standardDescription(err::PermissionDenied) +
                                                     ": the settings are held by another program");
        }
    }
    ~Mutex() {
        // Gives back the hold the constructor took, then closes the handle.
        ReleaseMutex(handle_);
        CloseHandle(handle_);
    }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

private:
    HANDLE handle_;
};

}  // namespace

RegistrySettingsStore::RegistrySettingsStore(std::wstring root) : root_(std::move(root)) {}

std::wstring RegistrySettingsStore::keyPath(const std::string& app,
                                            const std::string& section) const {
    // For app "App" and section "Main" this gives root_\App\Main.
    return root_ + L"\\" + wide::from(app) + L"\\" + wide::from(section);
}

std::string RegistrySettingsStore::where(const std::string& app, const std::string& section,
                                         const std::string& key) const {
    // Text for messages, with the hive spelled out; the path itself is relative to
    // HKEY_CURRENT_USER, as read and write use it.
    return "HKEY_CURRENT_USER\\" + wide::to(keyPath(app, section)) + ", value " + key;
}

std::optional<std::string> RegistrySettingsStore::read(const std::string& app,
                                                       const std::string& section,
                                                       const std::string& key) {
    Key k;
    // A missing key counts as an absent value; read never creates one.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath(app, section).c_str(), 0, KEY_READ, k.out()) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return readValue(k.get(), wide::from(key));
}

void RegistrySettingsStore::write(const std::string& app, const std::string& section,
                                  const std::string& key, const std::string& value) {
    Key k;
    // Creates the application and section keys on the first write.
    createKey(HKEY_CURRENT_USER, keyPath(app, section), k);
    writeValue(k.get(), wide::from(key), value);
}

void RegistrySettingsStore::update(const std::string& app, const std::string& section,
                                   const std::function<void(SettingsSection&)>& change) {
    // One lock per application and user session; the name may hold no backslash.
    std::wstring name = L"Local\\tolvane-settings-" + wide::from(text::lower(app));
    // Starts at 6, past the "Local\" prefix, whose backslash picks the session namespace; a
    // backslash in the app name becomes "_", so "a\b" ends the name in "a_b".
    for (std::size_t i = 6; i < name.size(); ++i)
        if (name[i] == L'\\') name[i] = L'_';
    // Taken before the key is opened and, locals being destroyed in reverse, released last, after
    // pending and k.
    Mutex hold(name);
    Key k;
    createKey(HKEY_CURRENT_USER, keyPath(app, section), k);
    PendingSection pending(k.get());
    // The change's reads reach the registry while the lock is held, so what it saw stays true
    // until commit writes.
    change(pending);
    pending.commit();
}

}  // namespace tolvane
