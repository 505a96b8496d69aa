#pragma once

// What the benchmarks of both builds share: a window system that nobody watches, and a
// download set up the way the program sets one up.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"
#include "start/Context.h"
#include "start/WindowSystem.h"

namespace tolvane {

// The renderer's windows, but a message box is printed instead of waiting for a click.
class UnattendedWindows : public WindowSystem {
public:
    explicit UnattendedWindows(WindowSystem& native) : native_(native) {}
    void show(const std::shared_ptr<Form>& form, bool modal) override { native_.show(form, modal); }
    void hide(Form& form) override { native_.hide(form); }
    void unload(Form& form) override { native_.unload(form); }
    // Marks the yield for the processor-time sampler of the benchmark.
    void doEvents() override {
        inYield = 1;
        native_.doEvents();
        inYield = 0;
    }
    void messageBox(const std::string& prompt, int, const std::string& title) override {
        std::fprintf(stderr, "message box \"%s\": %s\n", title.c_str(), prompt.c_str());
        ++boxes;
    }
    std::string inputBox(const std::string&, const std::string&) override { return {}; }
    void beep() override {}
    [[noreturn]] void endProgram() override { std::_Exit(3); }

    int boxes = 0;
    static inline volatile std::sig_atomic_t inYield = 0;

private:
    WindowSystem& native_;
};

// A download of url into fileName (in the logic's Windows form), its progress window shown.
inline std::shared_ptr<clsDownload> showDownload(Context& ctx, const std::string& url,
                                                 const std::string& fileName) {
    auto download = std::make_shared<clsDownload>(ctx);
    download->URL = url;
    download->FileName = fileName;
    auto window = std::make_shared<frmShowDownload>();
    window->objDownload = download;
    download->frmShowDownload = window;
    ctx.windows.show(window, false);
    return download;
}

}  // namespace tolvane
