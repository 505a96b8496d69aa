#pragma once

// The sample data every window picture shows, whichever renderer draws it.

#include <functional>
#include <memory>
#include <string>

#include "fakes/Fakes.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"
#include "start/clsRechner.h"

namespace tolvane::samples {

// The fake server, which also lets a picture be taken after a given number of reads.
class SnapshotHttp : public fake::FakeHttpClient {
public:
    std::function<void(int)> onRead;
    bool InternetReadFile(HINTERNET handle, char* buffer, std::uint32_t wanted,
                          std::uint32_t& delivered) override {
        if (onRead) onRead(++reads_);
        return FakeHttpClient::InternetReadFile(handle, buffer, wanted, delivered);
    }

private:
    int reads_ = 0;
};

// Definitions (one of them installed) and both program offers, for the selection window.
inline std::shared_ptr<clsRechner> selectionOffers(Context& ctx) {
    const bool en = ctx.strLanguage == "EN";
    ctx.arrDefs[1] = {"zins.cld", "Interest calculation", "Zinsrechnung", false};
    ctx.arrDefs[2] = {"kredit.cls", "Loans and mortgages", "Kredite und Hypotheken", false};
    ctx.arrDefs[3] = {"rente.cld", "Pensions", "Renten", true};  // installed: not offered
    ctx.arrDefs[4] = {"leasing.cld", "Leasing", "Leasing", false};
    auto rechner = std::make_shared<clsRechner>(ctx);
    rechner->strRechnerText = std::string(en ? "Tolvane-Calculator " : "Tolvane-Rechner ") + "3.5" +
                              std::string(131, ' ') + "Tolvane-Rechner.exe";
    rechner->strCalcText = std::string(en ? "calculation module " : "Berechnungsmodul ") + "1.4" +
                           std::string(131, ' ') + "quarnel.exe";
    return rechner;
}

// A download of the module into `fileName` with its progress window: 45.6 MB arriving at
// 8.1 MB/s by the fake clock, whose picture `take` takes at 12.3 MB. Whether it was taken.
inline bool progressMidway(Context& ctx, SnapshotHttp& http, fake::FakeServices& sys,
                           const std::string& fileName, WindowSystem& windows,
                           const std::function<void(Form&)>& take) {
    const std::string url = "http://vendor.test/money/quarnel.exe";
    constexpr std::size_t total = 45'600'000;
    constexpr int shotAt = 12'300'000 / 4096 + 1;
    http.responses[url] = fake::FakeResponse{std::string(total, 'x')};
    auto download = std::make_shared<clsDownload>(ctx);
    download->URL = url;
    download->FileName = fileName;
    auto progress = std::make_shared<frmShowDownload>();
    progress->objDownload = download;
    download->frmShowDownload = progress;
    bool taken = false;
    http.onRead = [&](int read) {
        sys.ticks = static_cast<std::int64_t>(read * 4096.0 / 8100.0);
        if (read != shotAt) return;
        take(*progress);
        taken = true;
        download->bolCancel = true;  // the rest of the body is not needed
    };
    windows.show(progress, false);
    download->CopyURLToFile();
    http.onRead = nullptr;
    return taken;
}

}  // namespace tolvane::samples
