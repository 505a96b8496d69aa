// The shared desktop derived from any ALLUSERSPROFILE and any desktop folder: a failure the
// caller can report, or a folder beside the profiles named "All Users".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "fakes/Fakes.h"
#include "start/Failure.h"
#include "start/Text.h"
#include "start/clsRechner.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string s(reinterpret_cast<const char*>(data), size);
    const auto cut = s.find('\n');
    const std::string allUsers = s.substr(0, cut);
    const std::string desktop = cut == std::string::npos ? std::string() : s.substr(cut + 1);

    fake::World w;
    w.sys.env["ALLUSERSPROFILE"] = allUsers;
    std::string result;
    try {
        result = clsRechner(w.ctx).GetFolder(desktop);
    } catch (const Failure&) {
        // Only where there is too little to cut away.
        const std::size_t e = text::length(allUsers);
        FUZZ_CHECK(e < 9 || text::length(desktop) < e - 9);
        return 0;
    } catch (...) {
        std::fprintf(stderr, "GetFolder threw something other than a Failure\n");
        std::abort();
    }
    // R: ALLUSERSPROFILE less its last nine characters, a prefix of it.
    const std::string r = text::dropRight(allUsers, 9);
    FUZZ_CHECK(text::length(allUsers) - text::length(r) == 9);
    FUZZ_CHECK(allUsers.compare(0, r.size(), r) == 0);
    const std::string head = r + "All Users\\";
    FUZZ_CHECK(result.compare(0, head.size(), head) == 0);
    // The rest is the tail of the desktop folder.
    const std::string rest = result.substr(head.size());
    FUZZ_CHECK(desktop.size() >= rest.size() &&
               desktop.compare(desktop.size() - rest.size(), rest.size(), rest) == 0);
    return 0;
}
