// Every window within the user's reach on any screen: inside the work area of its monitor, a
// window too tall for it scrolled, and one moved to a monitor of another DPI laid out again.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "install/frmMSGBox.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"
#include "start/Layout.h"
#include "start/frmLanguage.h"
#include "start/frmWait.h"

using namespace tolvane;
using namespace tolvane::wintest;

namespace {

RECT windowRect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

RECT clientOnScreen(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    MapWindowPoints(h, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

RECT workArea(HWND h) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &info);
    RECT system{}, both{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &system, 0);
    IntersectRect(&both, &info.rcWork, &system);
    return both;
}

// A task bar at the foot of the screen, as tall as Windows makes it at this DPI: the work
// area ends above it.
struct TaskBar {
    RECT before{};
    explicit TaskBar(double dpi) {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &before, 0);
        RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN),
                  GetSystemMetrics(SM_CYSCREEN) - MulDiv(40, static_cast<int>(dpi), 96)};
        SystemParametersInfoW(SPI_SETWORKAREA, 0, &work, 0);
    }
    ~TaskBar() { SystemParametersInfoW(SPI_SETWORKAREA, 0, &before, 0); }
    TaskBar(const TaskBar&) = delete;
    TaskBar& operator=(const TaskBar&) = delete;
};

// A form as tall as no screen is: its last button lies 30000 twips down.
class Tall : public Form {
public:
    Tall()
        : Form("frmTall"),
          cmdTop(add("cmdTop", ControlKind::Button, "Top", 120, 120, 1200, 375, 0)),
          cmdBottom(add("cmdBottom", ControlKind::Button, "Bottom", 120, 29400, 1200, 375, 1)) {
        caption = "Tall";
        width = 3000;
        height = 30000;
        left = 1500;
        top = 1500;
    }
    Control& cmdTop;
    Control& cmdBottom;
};

}  // namespace

// Run at several DPIs on screens of 1366 × 768 and 1920 × 1080 (see the test list), with a
// task bar: each window inside the work area, and every control of the selection window, the
// mail row included, within the user's reach.
TEST(Win32Screens, EveryWindowStaysInsideTheWorkAreaOfItsMonitor) {
    std::printf("at %g DPI on %dx%d\n", Win32World().windows.dpi(), GetSystemMetrics(SM_CXSCREEN),
                GetSystemMetrics(SM_CYSCREEN));
    TaskBar bar(Win32World().windows.dpi());
    for (const char* language : {"EN", "SG"}) {
        SCOPED_TRACE(language);
        Win32World w;
        w.ctx.strLanguage = language;
        auto progress = std::make_shared<frmShowDownload>();
        progress->objDownload = std::make_shared<clsDownload>(w.ctx);
        std::vector<std::shared_ptr<Form>> forms{std::make_shared<frmLanguage>(w.ctx),
                                                 std::make_shared<frmWait>(w.ctx), progress,
                                                 std::make_shared<frmMSGBox>(w.ctx)};
        for (const auto& form : forms) {
            SCOPED_TRACE(form->name);
            w.windows.show(form, false);
            yieldFor(w.windows, 20);
            HWND win = w.windows.window(*form);
            EXPECT_TRUE(inside(windowRect(win), workArea(win)));
            w.windows.unload(*form);
        }

        auto selection = showSelection(w, language);
        HWND win = w.windows.window(*selection);
        const RECT work = workArea(win);
        EXPECT_TRUE(inside(windowRect(win), work));
        auto reachable = [&](const char* name) {
            const RECT r = windowRect(w.windows.control(*selection, name));
            return inside(r, clientOnScreen(win)) && inside(r, work);
        };
        EXPECT_TRUE(reachable("cmdNext"));
        // The keyboard reaches every control, and each it reaches is in view.
        key(VK_RETURN);
        yieldFor(w.windows, 40);
        ASSERT_FALSE(selection->fmeStart.visible);
        std::vector<std::string> visited;
        for (int i = 0; i < 8; ++i) {
            for (const auto& c : selection->controls())
                if (GetFocus() == w.windows.control(*selection, c->name)) {
                    visited.push_back(c->name);
                    EXPECT_TRUE(reachable(c->name.c_str())) << c->name;
                }
            key(VK_TAB);
            yieldFor(w.windows, 40);
        }
        for (const char* name : {"lstAvailable", "lstDownload", "cmdRight", "cmdLeft", "cmdOK",
                                 "cmdCancel", "chkShowInfo"})
            EXPECT_NE(std::find(visited.begin(), visited.end(), name), visited.end()) << name;
        // The mail row, label and all, once the window is scrolled to its foot (if it scrolls).
        SendMessageW(win, WM_VSCROLL, SB_BOTTOM, 0);
        yieldFor(w.windows, 20);
        EXPECT_TRUE(reachable("chkShowInfo"));
        EXPECT_TRUE(reachable("lblShowInfo"));

        // The message box and the input box come up inside it too.
        whenReady([&] {
            HWND box = messageBoxWindow();
            if (!box) return false;
            EXPECT_TRUE(inside(windowRect(box), work));
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return true;
        });
        w.windows.messageBox("Die Datei wurde auf Ihren Desktop gelegt.", mb::Exclamation, "");
        whenReady([&] {
            HWND box = FindWindowW(L"TolvaneInputBox", nullptr);
            if (!box || !IsWindowVisible(box)) return false;
            EXPECT_TRUE(inside(windowRect(box), work));
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
            return true;
        });
        w.windows.inputBox("Bitte geben Sie Ihre E-Mail-Adresse ein:", "E-Mail");
        w.windows.unload(*selection);
    }
}

TEST(Win32Screens, AWindowTallerThanTheWorkAreaScrollsAndTheKeyboardBringsEachControlIntoView) {
    Win32World w;
    auto tall = std::make_shared<Tall>();
    w.windows.show(tall, false);
    yieldFor(w.windows, 30);
    HWND win = w.windows.window(*tall);
    EXPECT_TRUE(inside(windowRect(win), workArea(win)));
    EXPECT_TRUE(GetWindowLongPtrW(win, GWL_STYLE) & WS_VSCROLL);
    RECT client;
    GetClientRect(win, &client);
    EXPECT_EQ(client.right, w.windows.toPixels(3000));  // the scroll bar comes on top of it
    HWND top = w.windows.control(*tall, "cmdTop"), bottom = w.windows.control(*tall, "cmdBottom");
    EXPECT_EQ(GetFocus(), top);
    EXPECT_TRUE(inside(windowRect(top), clientOnScreen(win)));
    EXPECT_FALSE(inside(windowRect(bottom), clientOnScreen(win)));
    // Tab reaches the button far below and scrolls it into view; Tab again goes back up.
    key(VK_TAB);
    yieldFor(w.windows, 40);
    EXPECT_EQ(GetFocus(), bottom);
    EXPECT_TRUE(inside(windowRect(bottom), clientOnScreen(win)));
    EXPECT_GT(GetScrollPos(win, SB_VERT), 0);
    key(VK_TAB);
    yieldFor(w.windows, 40);
    EXPECT_EQ(GetFocus(), top);
    EXPECT_TRUE(inside(windowRect(top), clientOnScreen(win)));
    // The wheel and the scroll bar move the controls; the model's places stay.
    SendMessageW(win, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    EXPECT_LT(placed(top).top, w.windows.toPixels(120));
    SendMessageW(win, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(placed(top).top, w.windows.toPixels(120));
    EXPECT_EQ(tall->cmdBottom.top, 29400);
    // Short again, it no longer scrolls.
    tall->height = 1000;
    tall->cmdBottom.top = 600;
    w.windows.syncNow();
    EXPECT_FALSE(GetWindowLongPtrW(win, GWL_STYLE) & WS_VSCROLL);
    EXPECT_TRUE(inside(windowRect(bottom), clientOnScreen(win)));
}

TEST(Win32Screens, AWindowMovedToAMonitorOfAnotherDpiIsLaidOutAgainAtIt) {
    Win32World w;
    auto selection = showSelection(w, "EN");
    HWND win = w.windows.window(*selection);
    const double from = w.windows.dpi(*selection), to = from * 2;
    auto at = [](double twips, double dpi) { return layout::toPixels(twips, dpi); };
    auto fontHeight = [](HWND control) {
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font,
                   &font);
        return -font.lfHeight;
    };
    HWND next = w.windows.control(*selection, "cmdNext");
    HWND info = w.windows.control(*selection, "lblShowInfo");
    for (const double dpi : {to, from}) {
        SCOPED_TRACE(dpi);
        // What the system sends when the window reaches the other monitor: the new DPI and
        // where it suggests the window go there.
        const RECT now = windowRect(win);
        RECT suggested{now.left, now.top, now.left + (now.right - now.left) * 2,
                       now.top + (now.bottom - now.top) * 2};
        const auto n = static_cast<WORD>(dpi);
        SendMessageW(win, WM_DPICHANGED, MAKEWPARAM(n, n), reinterpret_cast<LPARAM>(&suggested));
        yieldFor(w.windows, 30);
        EXPECT_EQ(w.windows.dpi(*selection), dpi);
        RECT client;
        GetClientRect(win, &client);
        const int scrollBar = (GetWindowLongPtrW(win, GWL_STYLE) & WS_VSCROLL) ? 1 : 0;
        if (!scrollBar) {
            EXPECT_EQ(client.right, at(6090, dpi));
        }
        EXPECT_EQ(placed(next), (RECT{at(3675, dpi), at(3915, dpi), at(3675, dpi) + at(2130, dpi),
                                      at(3915, dpi) + at(420, dpi)}));
        EXPECT_EQ(fontHeight(info), layout::pointsToPixels(8.25, dpi));
        EXPECT_EQ(fontHeight(w.windows.control(*selection, "lblHeader")),
                  layout::pointsToPixels(18, dpi));
        EXPECT_TRUE(inside(windowRect(win), workArea(win)));
    }
}

TEST(Win32Screens, TheInputBoxMovedToAMonitorOfAnotherDpiIsLaidOutAgainAtIt) {
    Win32World w;
    const double to = w.windows.dpi() * 2;
    RECT edit{}, box{};
    whenReady([&] {
        HWND input = FindWindowW(L"TolvaneInputBox", nullptr);
        if (!input || !IsWindowVisible(input)) return false;
        RECT suggested = windowRect(input);
        const auto n = static_cast<WORD>(to);
        SendMessageW(input, WM_DPICHANGED, MAKEWPARAM(n, n), reinterpret_cast<LPARAM>(&suggested));
        edit = placed(FindWindowExW(input, nullptr, L"Edit", nullptr));
        box = windowRect(input);
        EXPECT_TRUE(inside(box, workArea(input)));
        PostMessageW(input, WM_COMMAND, IDCANCEL, 0);
        return true;
    });
    w.windows.inputBox("Bitte geben Sie Ihre E-Mail-Adresse ein:", "E-Mail");
    auto at = [to](double twips) { return layout::toPixels(twips, to); };
    EXPECT_EQ(edit, (RECT{at(120), at(1620), at(120) + at(5760), at(1620) + at(315)}));
}
