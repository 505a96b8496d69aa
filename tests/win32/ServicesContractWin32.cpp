// The ring guarantees, held by the Win32 ring under Wine.
#include "../contract/ServicesContract.h"
#include "Win32TestSupport.h"
#include "platform/win32/Win32Services.h"

namespace tolvane::contract {
namespace {

using namespace tolvane::test;

// Gives the shared services contract a Win32Services and a temporary folder to work in.
class Win32Ring : public Ring {
public:
    std::string folder() const override { return temp_.path(); }
    // Each call makes a new Win32Services.
    std::unique_ptr<Services> copy() override { return std::make_unique<Win32Services>(); }
    void plant(const std::string& path, const std::string& bytes) override {
        writeFile(path, bytes);
    }
    void plantFolder(const std::string& path) override {
        // Fails quietly if the folder exists.
        CreateDirectoryW(wide::from(path).c_str(), nullptr);
    }
    std::optional<std::string> read(const std::string& path) const override {
        const DWORD a = attributes(path);
        // A missing path and a folder both read as absent.
        if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
        return readFile(path);
    }
    char separator() const override { return '\\'; }
    // True only when the calling thread's priority is exactly THREAD_PRIORITY_LOWEST.
    bool belowOthers() const override {
        return GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_LOWEST;
    }

private:
    TempFolder temp_;
};

}  // namespace

// The shared contract tests get their ring through this factory.
std::unique_ptr<Ring> makeRing() { return std::make_unique<Win32Ring>(); }

}  // namespace tolvane::contract
