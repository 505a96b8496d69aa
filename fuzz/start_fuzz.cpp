// The start sequence against any version file: it ends with the no-connection message or
// with the selection window, and an offer always carries its version, exactly 131 spaces and
// the right file name.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "fakes/Fakes.h"
#include "start/Text.h"
#include "start/Version.h"
#include "start/clsRechner.h"
#include "ui/EntryText.h"
#include "ui/frmDownload.h"

using namespace tolvane;

namespace {

void checkOffer(const std::string& offer, const std::string& label, const std::string& version,
                const std::string& file) {
    if (offer.empty()) return;
    FUZZ_CHECK(offer == label + version + std::string(131, ' ') + file);
    FUZZ_CHECK(entry::fileName(offer) == file);
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    fake::World w;
    static const char* const kLanguages[] = {"EN", "SG", "", "xx"};
    w.store.set("Settings", "Language", kLanguages[flags & 3]);
    if (flags & 4) {
        w.sys.addFile("C:\\Program Files\\tolvane\\quarnel.exe", "M");
        w.store.set("Quarnel", "Path", "C:\\Program Files\\tolvane\\quarnel.exe");
        w.store.set("Quarnel", "Version", "1.2");
    }
    if (flags & 8) w.store.set("Settings", "Version", "2.0");
    if (!(flags & 16)) w.http.responses["http://vendor.test/money/rechnerversion.txt"] = {body};
    w.http.responses["http://vendor.test/money/deflist.txt"] = {"zins.cls:Interest:Zinsen"};

    auto rechner = std::make_shared<clsRechner>(w.ctx);
    rechner->Start();

    FUZZ_CHECK(w.windows.find("frmWait") == nullptr);
    auto selection = std::dynamic_pointer_cast<frmDownload>(w.windows.find("frmDownload"));
    // Line ends and padding around the file and its pieces are no part of the numbers.
    const std::string read =
        trimmed(flags & 16 ? std::string() : text::fromCp1252(body.substr(0, 8)));
    const std::string m = trimmed(text::left(read, 3)), c = trimmed(text::right(read, 3));
    const bool usable =
        !m.empty() && !c.empty() && DecimalVersion::parse(m) && DecimalVersion::parse(c);
    if (!usable) {
        FUZZ_CHECK(!selection);
        FUZZ_CHECK(w.windows.boxes.size() == 1);
        FUZZ_CHECK(w.windows.boxes[0].title == "Keine Verbindung");
        FUZZ_CHECK(w.windows.boxes[0].style == 64);
        FUZZ_CHECK(rechner->strRechnerText.empty() && rechner->strCalcText.empty());
        return 0;
    }
    FUZZ_CHECK(selection && selection->objRechner == rechner);
    FUZZ_CHECK(w.windows.boxes.empty());
    const bool german = w.ctx.strLanguage == "SG";
    checkOffer(rechner->strRechnerText, german ? "Tolvane-Rechner " : "Tolvane-Calculator ", m,
               "Tolvane-Rechner.exe");
    checkOffer(rechner->strCalcText, german ? "Berechnungsmodul " : "calculation module ", c,
               "quarnel.exe");
    // Without a module on the disk it is offered whatever its version.
    if (!(flags & 4)) FUZZ_CHECK(!rechner->strCalcText.empty());
    return 0;
}
