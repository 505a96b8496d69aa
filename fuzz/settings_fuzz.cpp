// The settings file as anyone may have left it: whatever it holds, a write changes the one
// value and nothing else that could be read, and a fresh reader agrees.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "FuzzCheck.h"
#include "platform/posix/FileSettingsStore.h"
#include "start/Failure.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

using Id = std::tuple<std::string, std::string, std::string>;

fs::path folder() {
    static const fs::path dir = [] {
        // Memory-backed where there is such a folder: every write flushes to the disk.
        std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/tolvane-settings-fuzz-XXXXXX"
                                                        : "/tmp/tolvane-settings-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        static std::string made = tmpl;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(made, ignored);
        });
        return fs::path(tmpl);
    }();
    return dir;
}

std::string trim(std::string s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Names a reader might ask for: the headers and keys of the file as they stand (undecoded
// names are simply absent), crossed, plus the program's own.
std::vector<Id> candidates(const std::string& data) {
    std::vector<std::pair<std::string, std::string>> sections = {{"Tolvane-Rechner", "Settings"},
                                                                 {"Tolvane-Rechner", "Quarnel"}};
    std::vector<std::string> keys = {"Language", "Path", "calc1"};
    std::size_t pos = 0;
    while (pos < data.size() && sections.size() < 12 && keys.size() < 24) {
        auto end = data.find('\n', pos);
        std::string line = trim(data.substr(pos, end == std::string::npos ? end : end - pos));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end == std::string::npos ? data.size() : end + 1;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            auto sep = line.find('\\');
            if (sep != std::string::npos)
                sections.emplace_back(trim(line.substr(1, sep - 1)),
                                      trim(line.substr(sep + 1, line.size() - sep - 2)));
        } else if (auto eq = line.find('='); eq != std::string::npos) {
            keys.push_back(trim(line.substr(0, eq)));
        }
    }
    std::vector<Id> ids;
    for (auto& [app, section] : sections)
        for (auto& key : keys) ids.emplace_back(app, section, key);
    return ids;
}

bool sameName(const Id& a, const Id& b) {
    auto fold = FileSettingsStore::foldName;
    return fold(std::get<0>(a)) == fold(std::get<0>(b)) &&
           fold(std::get<1>(a)) == fold(std::get<1>(b)) &&
           fold(std::get<2>(a)) == fold(std::get<2>(b));
}

// Other capitals that name the same entry in every encoding: ASCII letters only.
std::string asciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // First byte: which name is written and where the value comes from; the rest is the file.
    const std::uint8_t choice = data[0];
    const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);

    const fs::path dir = folder();
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    const std::string path = (dir / "settings.ini").string();
    std::ofstream(path, std::ios::binary) << content;

    std::vector<Id> ids = candidates(content);
    FileSettingsStore store(path);
    std::vector<std::optional<std::string>> before;
    for (auto& [a, s, k] : ids) before.push_back(store.read(a, s, k));

    // An existing name (in other capitals) or a new one; a value cut from the file itself, so
    // it may hold anything a value can.
    Id written = ids[choice % ids.size()];
    if (choice & 0x80) std::get<2>(written) = asciiUpper(std::get<2>(written));
    if (choice & 0x40) std::get<2>(written) = "new.cls";
    const std::string value = content.substr(0, choice % 37);
    try {
        store.write(std::get<0>(written), std::get<1>(written), std::get<2>(written), value);
    } catch (const Failure& f) {
        // A sound temporary folder never refuses a write.
        std::fprintf(stderr, "write failed: %s\n", f.description().c_str());
        FUZZ_CHECK(false);
    }

    FileSettingsStore fresh(path);
    for (auto* reader : {&store, &fresh}) {
        FUZZ_CHECK(reader->read(std::get<0>(written), std::get<1>(written), std::get<2>(written)) ==
                   value);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto& [a, s, k] = ids[i];
            auto now = reader->read(a, s, k);
            if (sameName(ids[i], written))
                FUZZ_CHECK(now == value);
            else
                FUZZ_CHECK(now == before[i]);
        }
    }
    return 0;
}
