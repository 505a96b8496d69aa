// The ring guarantees, held by the fake the logic's tests run on.
#include "../contract/ServicesContract.h"
#include "fakes/Fakes.h"

namespace tolvane::contract {
namespace {

class FakeRing : public Ring {
public:
    std::string folder() const override { return "C:\\contract"; }
    std::unique_ptr<Services> copy() override { return disk_.anotherCopy(); }
    void plant(const std::string& path, const std::string& bytes) override {
        disk_.addFile(path, bytes);
    }
    void plantFolder(const std::string& path) override { disk_.addFolder(path); }
    std::optional<std::string> read(const std::string& path) const override {
        if (!disk_.exists(path)) return std::nullopt;
        return disk_.content(path);
    }
    char separator() const override { return '\\'; }
    bool readsBack() const override { return false; }

private:
    fake::FakeServices disk_;  // the disk itself, never a program
};

}  // namespace

std::unique_ptr<Ring> makeRing() {
    auto ring = std::make_unique<FakeRing>();
    ring->plantFolder(ring->folder());
    return ring;
}

}  // namespace tolvane::contract
