// What a screen reader finds in the native windows, asked as a screen reader asks: through the
// accessibility interfaces where the system answers them, else by window class, styles and
// messages.

#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>
#include <oleacc.h>

#include <memory>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"
#include "start/frmLanguage.h"
#include "start/frmWait.h"

using namespace tolvane;
using namespace tolvane::wintest;

namespace {

// A function of a system library, loaded when a test first asks: the start of the test
// program must load no more than the program's does.
template <class F>
F systemFunction(const wchar_t* library, const char* name) {
    HMODULE lib = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return lib ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name))) : nullptr;
}

// The accessible object of a control's client area, as a screen reader gets it.
struct Accessible {
    IAccessible* acc = nullptr;
    explicit Accessible(HWND control) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        static const auto fromWindow = systemFunction<decltype(&AccessibleObjectFromWindow)>(
            L"oleacc.dll", "AccessibleObjectFromWindow");
        fromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                   reinterpret_cast<void**>(&acc));
    }
    ~Accessible() {
        if (acc) acc->Release();
    }
    Accessible(const Accessible&) = delete;
    Accessible& operator=(const Accessible&) = delete;

    static VARIANT self() {
        VARIANT v{};
        v.vt = VT_I4;
        v.lVal = CHILDID_SELF;
        return v;
    }
    std::string name() const {
        BSTR b = nullptr;
        if (!acc || acc->get_accName(self(), &b) != S_OK || !b) return "(none)";
        std::string out = wide::to(b);
        static const auto release =
            systemFunction<decltype(&SysFreeString)>(L"oleaut32.dll", "SysFreeString");
        release(b);
        return out;
    }
    long state() const {
        VARIANT v{};
        if (!acc || FAILED(acc->get_accState(self(), &v)) || v.vt != VT_I4) return -1;
        return v.lVal;
    }
};

std::string className(HWND h) {
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    return wide::to(cls);
}

// The events of one kind the system raised for a window while it is recorded.
struct EventLog {
    static std::vector<HWND>& seen() {
        static std::vector<HWND> all;
        return all;
    }
    HWINEVENTHOOK hook;
    explicit EventLog(DWORD event) {
        seen().clear();
        hook = SetWinEventHook(
            event, event, nullptr,
            [](HWINEVENTHOOK, DWORD, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
                if (object == OBJID_CLIENT && child == CHILDID_SELF) seen().push_back(hwnd);
            },
            GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    }
    ~EventLog() { UnhookWinEvent(hook); }
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    int count(HWND hwnd) const {
        pumpFor(20);
        int n = 0;
        for (HWND h : seen()) n += h == hwnd;
        return n;
    }
};

}  // namespace

TEST(Win32Accessibility, ListsAndArrowsAreNamedInTheRunsLanguageAndTheCaptionsStay) {
    struct Row {
        const char* control;
        const char* english;
        const char* german;
    };
    const std::vector<Row> rows = {
        {"lstAvailable", "Available files", "Verfügbare Dateien"},
        {"lstDownload", "Files to download", "Herunterzuladende Dateien"},
        {"cmdRight", "Move to the download list", "In die Download-Liste verschieben"},
        {"cmdLeft", "Move back to the available files", "Zurück zu den verfügbaren Dateien"},
        {"cmdOK", "Begin download", "Download beginnen"},  // a caption that says enough
    };
    for (const std::string language : {"EN", "SG"}) {
        SCOPED_TRACE(language);
        Win32World w;
        auto selection = showSelection(w, language);
        selection->cmdNext_Click();
        yieldFor(w.windows, 30);
        for (const Row& r : rows) {
            HWND control = w.windows.control(*selection, r.control);
            EXPECT_EQ(Accessible(control).name(), language == "EN" ? r.english : r.german)
                << r.control;
        }
        EXPECT_EQ(text(w.windows.control(*selection, "cmdRight")), ">");
        EXPECT_EQ(text(w.windows.control(*selection, "cmdLeft")), "<");
        // The entries of the left list are still the system's, with their check boxes.
        HWND available = w.windows.control(*selection, "lstAvailable");
        EXPECT_EQ(className(available), "SysListView32");
        EXPECT_TRUE(ListView_GetExtendedListViewStyle(available) & LVS_EX_CHECKBOXES);
        w.windows.unload(*selection);
    }
}

TEST(Win32Accessibility, WhatTheWelcomePanelCoversIsHiddenUntilItGoes) {
    Win32World w;
    auto selection = showSelection(w, "EN");
    const std::vector<const char*> covered = {"lblInfo",     "lstAvailable", "cmdRight", "cmdLeft",
                                              "lstDownload", "cmdOK",        "cmdCancel"};
    for (const char* name : covered) {
        SCOPED_TRACE(name);
        HWND control = w.windows.control(*selection, name);
        EXPECT_FALSE(GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE);
        EXPECT_TRUE(Accessible(control).state() & STATE_SYSTEM_INVISIBLE);
        EXPECT_TRUE(selection->control(name).visible);  // the model keeps them visible
    }
    // What lies below the panel stays within reach.
    for (const char* name : {"cmdNext", "chkShowInfo", "lblShowInfo"})
        EXPECT_FALSE(Accessible(w.windows.control(*selection, name)).state() &
                     STATE_SYSTEM_INVISIBLE)
            << name;
    selection->cmdNext_Click();
    yieldFor(w.windows, 30);
    for (const char* name : covered) {
        SCOPED_TRACE(name);
        HWND control = w.windows.control(*selection, name);
        EXPECT_TRUE(GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE);
        EXPECT_FALSE(Accessible(control).state() & STATE_SYSTEM_INVISIBLE);
    }
}

TEST(Win32Accessibility, TheBarIsTheSystemsProgressBarAndTheProgressLineIsReadAsItChanges) {
    Win32World w;
    w.ctx.strLanguage = "EN";
    auto progress = std::make_shared<frmShowDownload>();
    progress->objDownload = std::make_shared<clsDownload>(w.ctx);
    w.windows.show(progress, false);
    yieldFor(w.windows, 30);
    HWND bar = w.windows.control(*progress, "lblPercent");
    // The system's progress bar: what a screen reader reads as one, with a value. (Wine names
    // every control's role "client" and gives no value: the class and the bar's own messages
    // say it here.)
    EXPECT_EQ(className(bar), "msctls_progress32");
    EXPECT_EQ(GetParent(bar), w.windows.control(*progress, "Frame1"));
    const int full = w.windows.toPixels(5235);
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), full);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);  // the load step empties it
    // The bar's window spans the whole track; its position steps as the model's width does.
    RECT r;
    GetClientRect(bar, &r);
    EXPECT_EQ(r.right, full);
    EventLog values(EVENT_OBJECT_VALUECHANGE);
    for (double twips = 735; twips <= 5235; twips += 500) {
        SCOPED_TRACE(twips);
        progress->lblPercent.width = twips;
        w.windows.syncNow();
        const int filled = w.windows.toPixels(twips);
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), filled);
        // Drawn as the model says: that far in its light blue, no further.
        RedrawWindow(bar, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        HDC dc = GetDC(bar);
        EXPECT_EQ(GetPixel(dc, filled - 1, r.bottom / 2), RGB(128, 128, 255));
        if (filled < full) {
            EXPECT_NE(GetPixel(dc, filled, r.bottom / 2), RGB(128, 128, 255));
        }
        ReleaseDC(bar, dc);
    }
    EXPECT_GE(values.count(bar), 10);

    // The line under the bar is a text a screen reader reads, and hears change.
    HWND line = w.windows.control(*progress, "lblProgress");
    EventLog names(EVENT_OBJECT_NAMECHANGE);
    progress->lblProgress.caption = "12.3 of 45.6 MB — 8.1 MB/s — 4 s left";
    w.windows.syncNow();
    EXPECT_EQ(Accessible(line).name(), "12.3 of 45.6 MB — 8.1 MB/s — 4 s left");
    EXPECT_EQ(names.count(line), 1);
    w.windows.syncNow();  // nothing changed: nothing said
    EXPECT_EQ(names.count(line), 1);
}

TEST(Win32Accessibility, TheLanguageAndWaitWindowsHaveAnEntryInTheTaskBarAndAltTab) {
    Win32World w;
    std::vector<std::shared_ptr<Form>> forms{std::make_shared<frmLanguage>(w.ctx),
                                             std::make_shared<frmWait>(w.ctx)};
    for (const auto& form : forms) {
        SCOPED_TRACE(form->name);
        w.windows.show(form, false);
        HWND win = w.windows.window(*form);
        const LONG_PTR ex = GetWindowLongPtrW(win, GWL_EXSTYLE);
        EXPECT_FALSE(ex & WS_EX_TOOLWINDOW);
        EXPECT_TRUE(ex & WS_EX_APPWINDOW);
        // Still fixed, with nothing in the title bar to close, minimise or maximise it.
        EXPECT_FALSE(GetWindowLongPtrW(win, GWL_STYLE) &
                     (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
        // The task bar shows the program's icon.
        EXPECT_NE(SendMessageW(win, WM_GETICON, ICON_BIG, 0), 0);
        w.windows.unload(*form);
    }
}
