// The ring guarantees, held by the POSIX ring on a real disk.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../contract/ServicesContract.h"
#include "platform/posix/PosixServices.h"

namespace tolvane::contract {
namespace {

namespace fs = std::filesystem;

class PosixRing : public Ring {
public:
    PosixRing() {
        std::string tmpl = (fs::temp_directory_path() / "tolvane-contract-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder");
        root_ = tmpl;
    }
    ~PosixRing() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string folder() const override { return PosixServices::toWindowsPath(root_.string()); }
    std::unique_ptr<Services> copy() override {
        return std::make_unique<PosixServices>(0, nullptr);
    }
    void plant(const std::string& path, const std::string& bytes) override {
        std::ofstream(local(path), std::ios::binary) << bytes;
    }
    void plantFolder(const std::string& path) override { fs::create_directories(local(path)); }
    std::optional<std::string> read(const std::string& path) const override {
        std::ifstream in(local(path), std::ios::binary);
        if (!in || !fs::is_regular_file(local(path))) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    char separator() const override { return '/'; }
    bool belowOthers() const override {
        errno = 0;
        const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        return errno == 0 && own == 19;
    }

private:
    static fs::path local(const std::string& path) { return PosixServices::toPosixPath(path); }
    fs::path root_;
};

}  // namespace

std::unique_ptr<Ring> makeRing() { return std::make_unique<PosixRing>(); }

}  // namespace tolvane::contract
