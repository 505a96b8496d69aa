#pragma once

// What the tests of the native renderer share: the real window system with fakes for every
// other service, and a user's mouse and keyboard as messages.

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/Fakes.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32WindowSystem.h"
#include "start/Context.h"
#include "start/clsRechner.h"
#include "ui/frmDownload.h"

// Found by argument lookup: RECT lives in the global namespace.
inline bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& os, const RECT& r) {
    return os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

namespace tolvane::wintest {

struct Win32World {
    fake::FakeServices sys;
    Win32WindowSystem windows;
    fake::FakeSettingsStore store;
    fake::FakeHttpClient http;
    fake::FakeShellFactory shell;
    Context ctx{sys, windows, store, http, shell, "http://vendor.test"};
};

// Steps run from a thread timer, so that they also run inside a modal loop or a message box.
inline std::vector<std::function<bool()>>& steps() {
    static std::vector<std::function<bool()>> all;
    return all;
}

inline void CALLBACK runSteps(HWND, UINT, UINT_PTR, DWORD) {
    static bool running = false;  // a step that pumps messages must not run the steps again
    if (running) return;
    running = true;
    auto& all = steps();
    for (std::size_t i = 0; i < all.size();) {
        auto step = all[i];
        if (step()) {
            all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    running = false;
}

// Runs `step` every few milliseconds from the message loop until it returns true.
inline void whenReady(std::function<bool()> step) {
    static UINT_PTR timer = SetTimer(nullptr, 0, 5, runSteps);
    (void)timer;
    steps().push_back(std::move(step));
}

inline void pumpFor(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    MSG msg;
    while (GetTickCount64() < end) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(1);
    }
}

inline std::string text(HWND hwnd) {
    wchar_t buf[512] = {};
    GetWindowTextW(hwnd, buf, 512);
    return wide::to(buf);
}

// A control's rectangle in its parent's client area.
inline RECT placed(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

inline RECT twipsRect(Win32WindowSystem& ws, double l, double t, double w, double h) {
    return RECT{ws.toPixels(l), ws.toPixels(t), ws.toPixels(l) + ws.toPixels(w),
                ws.toPixels(t) + ws.toPixels(h)};
}

// The message box the thread shows, if any.
inline HWND messageBoxWindow() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM p) -> BOOL {
            wchar_t cls[64] = {};
            GetClassNameW(h, cls, 64);
            if (std::wstring(cls) == L"#32770" && IsWindowVisible(h)) {
                *reinterpret_cast<HWND*>(p) = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

inline std::string messageBoxText(HWND box) {
    std::string all;
    EnumChildWindows(
        box,
        [](HWND h, LPARAM p) -> BOOL {
            wchar_t cls[64] = {};
            GetClassNameW(h, cls, 64);
            if (std::wstring(cls) == L"Static") *reinterpret_cast<std::string*>(p) += text(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

// A key pressed and let go on the control with the focus, as the keyboard sends it.
inline void key(UINT vk, bool shift = false) {
    BYTE state[256] = {};
    GetKeyboardState(state);
    state[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(state);
    HWND focus = GetFocus();
    PostMessageW(focus, WM_KEYDOWN, vk, 1);
    PostMessageW(focus, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
}

// Yields as a busy program does, for `ms`: the keys go through the window system's own loop.
inline void yieldFor(WindowSystem& windows, DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        windows.doEvents();
        Sleep(1);
    }
}

// The selection window of a run in `language`, shown and drawn.
inline std::shared_ptr<frmDownload> showSelection(Win32World& w, const std::string& language) {
    w.ctx.strLanguage = language;
    auto selection = std::make_shared<frmDownload>(w.ctx);
    selection->objRechner = std::make_shared<clsRechner>(w.ctx);
    w.windows.show(selection, false);
    yieldFor(w.windows, 30);
    return selection;
}

// Runs the stages one after another from the message loop, each once its turn comes.
inline void inTurn(std::vector<std::function<void()>> stages) {
    auto at = std::make_shared<std::size_t>(0);
    auto all = std::make_shared<std::vector<std::function<void()>>>(std::move(stages));
    auto last = std::make_shared<ULONGLONG>(0);
    whenReady([at, all, last] {
        if (GetTickCount64() - *last < 40) return false;  // the keys of a stage act first
        *last = GetTickCount64();
        (*all)[(*at)++]();
        return *at == all->size();
    });
}

}  // namespace tolvane::wintest
