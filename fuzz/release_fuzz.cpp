// The release list and the signature and key encodings, from bytes a server or a build sends:
// what is accepted is well-formed and converts back to exactly what came in.
#include <cstdint>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include "remote/ReleaseList.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);

    std::string why;
    if (auto list = release::parse(in, why)) {
        std::set<std::string> names;
        FUZZ_CHECK(list->serial >= 1);
        std::string again = "tolvane-release 1\nserial " + std::to_string(list->serial) + "\n";
        if (list->signedAt) again += "signed " + release::listTime(*list->signedAt) + "\n";
        if (list->expires) again += "expires " + release::listTime(*list->expires) + "\n";
        for (const auto& e : list->entries) {
            FUZZ_CHECK(!e.name.empty() && e.size >= 0);
            // Every name is ASCII in the one spelling the program's look-up makes.
            for (unsigned char c : e.name) FUZZ_CHECK(c > 0x20 && c < 0x7F);
            FUZZ_CHECK(release::nameOf(e.name) == e.name);
            FUZZ_CHECK(names.insert(e.name).second);
            again += "file " + std::to_string(e.size) + " " + release::hex(e.sha256) + " " + e.name + "\n";
        }
        std::string why2;
        auto list2 = release::parse(again, why2);
        FUZZ_CHECK(list2 && list2->serial == list->serial &&
                   list2->entries.size() == list->entries.size() &&
                   list2->signedAt == list->signedAt && list2->expires == list->expires);
    } else {
        FUZZ_CHECK(!why.empty());
    }

    // A request path's name is a fixed point of the spelling, whatever the path.
    const std::string name = release::nameOf(in);
    FUZZ_CHECK(release::nameOf(name) == name);
    if (auto t = release::parseTime(in)) FUZZ_CHECK(release::listTime(*t) == in);

    const std::string raw = release::signatureToRaw(in);
    FUZZ_CHECK(raw.empty() || raw.size() == 64);
    // DER is read only in its one canonical form, so it converts back byte for byte.
    if (!raw.empty() && in.size() != 64) FUZZ_CHECK(release::rawToDer(raw) == in);
    if (in.size() == 64) FUZZ_CHECK(release::signatureToRaw(release::rawToDer(in)) == in);

    const std::string point = release::p256PointFromSpki(in);
    if (!point.empty()) FUZZ_CHECK(release::spkiFromP256Point(point) == in);
    release::pemToDer(in);
    return 0;
}
