// The definitions list as the server sends it: never more than 30 entries, never a name that
// leaves the installation folder, never a failure.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "fakes/Fakes.h"
#include "remote/DefList.h"
#include "start/Text.h"
#include "start/clsRechner.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fake::World w;
    const std::string body(reinterpret_cast<const char*>(data), size);
    w.http.responses["http://vendor.test/money/deflist.txt"] = {body};
    clsRechner(w.ctx).CheckDefs();
    FUZZ_CHECK(w.windows.boxes.empty());
    const DefEntry empty{};
    FUZZ_CHECK(w.ctx.arrDefs[0].strDefName == empty.strDefName && !w.ctx.arrDefs[0].bolInstalled);
    for (int i = 1; i <= 30; ++i) {
        const auto& d = w.ctx.arrDefs[i];
        FUZZ_CHECK(d.strDefName.empty() || isPlainFileName(d.strDefName));
        FUZZ_CHECK(d.strDefName.find("\r\n") == std::string::npos);
    }
    // Text comes back as valid UTF-8 that maps back to the bytes sent.
    std::string joined;
    for (int i = 1; i <= 30; ++i) joined += w.ctx.arrDefs[i].strTextDE;
    FUZZ_CHECK(text::fromCp1252(text::toCp1252(joined)) == joined);
    return 0;
}
