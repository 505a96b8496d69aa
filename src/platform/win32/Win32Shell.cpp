/*
 * Implements the shell object for Windows. The factory accepts only the "WScript.Shell" program id
 * and hands out a Win32Shell, which joins COM in a single-threaded apartment for as long as it
 * lives. SpecialFolders resolves the two names it knows through knownFolder, which asks the
 * shell's known-folder API first and falls back to the older CSIDL call. Save builds a shortcut
 * through IShellLinkW, sets its target, description, working folder and window style, then writes
 * the .lnk file through IPersistFile. Every failing HRESULT goes through check and raise, which
 * turn it into a Failure carrying a program error number and the system's message.
 */
#include "platform/win32/Win32Shell.h"

// The shell headers build on windows.h.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Errors.h"
#include "start/Failure.h"
#include "start/Text.h"

namespace tolvane {
namespace {

// Owns one COM interface pointer and calls Release on it when it goes out of scope. out() hands
// the raw slot to a creating call, so use it only while the pointer is still null.
template <typename T>
class Com {
public:
    ~Com() {
        if (p_) p_->Release();
    }
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// For a Win32-facility result the low 16 bits are the system error code that numberFor maps; for
// example, 0x80070005 yields 5. Any other HRESULT is passed whole. The message is always looked up
// from the full HRESULT.
[[noreturn]] void raise(HRESULT hr, const char* what) {
    const unsigned long code =
        HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<unsigned long>(hr);
    throw Failure(win32::numberFor(code, err::PathNotFound, err::PathFileAccess),
                  std::string(what) + ": " + win32::systemMessage(static_cast<unsigned long>(hr)));
}

void check(HRESULT hr, const char* what) {
    if (FAILED(hr)) raise(hr, what);
}

// Returns an empty string when both lookups fail or the known-folder call gives an empty path. The
// string from SHGetKnownFolderPath is freed on both branches.
std::string knownFolder(REFKNOWNFOLDERID id, int csidl) {
    wchar_t* path = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) {
        std::wstring found = path;
        CoTaskMemFree(path);
        if (!found.empty()) return wide::to(found);
    } else if (path) {
        CoTaskMemFree(path);
    }
    // The CSIDL call is the fallback for when the known-folder lookup fails or returns nothing.
    wchar_t old[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, old)))
        return wide::to(old);
    return {};
}

class Win32Shell : public ShellObject {
public:
    Win32Shell() {
        // S_FALSE, meaning COM was already set up in this mode, also counts as success and needs
        // its own CoUninitialize. A different threading mode fails here, so the destructor leaves
        // COM alone.
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        initialized_ = SUCCEEDED(hr);  // a thread already in another mode works as it is
    }
    ~Win32Shell() override {
        if (initialized_) CoUninitialize();
    }
    Win32Shell(const Win32Shell&) = delete;
    Win32Shell& operator=(const Win32Shell&) = delete;

    std::string SpecialFolders(const std::string& name) override {
        std::string folder;
        if (text::equalsNoCase(name, "desktop"))
            folder = knownFolder(FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY);
        else if (text::equalsNoCase(name, "AllUsersDesktop"))
            folder = knownFolder(FOLDERID_PublicDesktop, CSIDL_COMMON_DESKTOPDIRECTORY);
        while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
        return folder;
    }

    void Save(const Shortcut& s) override {
        Com<IShellLinkW> link;
        check(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(link.out())),
              "The shell's shortcut object is not available");
        check(link->SetPath(wide::from(s.TargetPath).c_str()), "The shortcut's target");
        check(link->SetDescription(wide::from(s.Description).c_str()),
              "The shortcut's description");
        check(link->SetWorkingDirectory(wide::from(s.WorkingDirectory).c_str()),
              "The shortcut's working folder");
        // The script host's styles: 1 normal, 3 maximized, 7 minimized.
        const int show = s.WindowStyle == 3   ? SW_SHOWMAXIMIZED
                         : s.WindowStyle == 7 ? SW_SHOWMINNOACTIVE
                                              : SW_SHOWNORMAL;
        // Style 3 maps to maximized and 7 to minimized without activation; any other value shows
        // the window normally.
        check(link->SetShowCmd(show), "The shortcut's window style");
        Com<IPersistFile> file;
        check(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out())),
              "The shortcut cannot be saved");
        // TRUE makes the written path the object's current file. The path is passed through as
        // given.
        check(file->Save(wide::from(s.path).c_str(), TRUE), "The shortcut file cannot be written");
    }

private:
    bool initialized_ = false;
};

}  // namespace

// Any other program id fails with error 429.
std::unique_ptr<ShellObject> Win32ShellFactory::CreateObject(const std::string& progId) {
    if (progId != "WScript.Shell") throw Failure(429, "ActiveX component can't create object");
    return std::make_unique<Win32Shell>();
}

}  // namespace tolvane
