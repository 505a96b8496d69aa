// Renders every window of the program into bitmap files, as the native Windows renderer shows
// it:
//
//     window-screenshots.exe <folder>            every window
//     window-screenshots.exe <folder> --screen   the whole screen with the selection window
//
// The windows are the program's own form models; only the services behind them (settings,
// server, files) are stand-ins filled with sample data. Each picture is the whole window,
// copied from the screen once it has been drawn, written as a 24-bit BMP.

#include <windows.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../Samples.h"
#include "fakes/Fakes.h"
#include "install/CheckInstallPath.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32WindowSystem.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"
#include "start/clsRechner.h"
#include "start/frmLanguage.h"
#include "start/frmWait.h"
#include "ui/frmDownload.h"

using namespace tolvane;

namespace {

// Set once in wmain; save joins it with the picture name.
std::wstring outDir;
// Counts missing windows, unwritable files, pictures never taken and wrong list counts; wmain
// turns any of them into exit code 1.
int failures = 0;

// Pumps every message of this thread for `ms` milliseconds, with short sleeps in between instead
// of a busy spin. The thread timer's messages are dispatched here as well, so queued steps also
// run during a settle.
void settle(DWORD ms = 150) {
    const ULONGLONG end = GetTickCount64() + ms;
    MSG msg;
    while (GetTickCount64() < end) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
}

// GetDIBits converts the device bitmap into 24-bit rows in the layout the file keeps; the headers
// are then written in front of the rows. Returns false if the file cannot be created or any write
// fails.
bool writeBmp(const std::wstring& path, HBITMAP bitmap, int w, int h) {
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    bi.biHeight = h;  // bottom-up, as the file keeps it
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    // Each row is padded to a multiple of 4 bytes: a width of 101 gives 303 bytes, rounded up to a
    // stride of 304.
    const int stride = (w * 3 + 3) & ~3;
    std::vector<char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
    HDC screen = GetDC(nullptr);
    GetDIBits(screen, bitmap, 0, static_cast<UINT>(h), pixels.data(),
              reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    // With 24 bits per pixel there is no colour table, so the pixels start right after the two
    // headers.
    fh.bfOffBits = sizeof fh + sizeof bi;
    fh.bfSize = static_cast<DWORD>(fh.bfOffBits + pixels.size());
    // CREATE_ALWAYS replaces a picture left by an earlier run.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    // The && chain stops at the first failed write, and the handle is closed on both paths.
    bool ok = WriteFile(f, &fh, sizeof fh, &done, nullptr) &&
              WriteFile(f, &bi, sizeof bi, &done, nullptr) &&
              WriteFile(f, pixels.data(), static_cast<DWORD>(pixels.size()), &done, nullptr);
    CloseHandle(f);
    return ok;
}

// Saves what the screen shows of `window`, or of the whole screen.
void save(HWND window, const std::string& name, bool wholeScreen = false) {
    // A window that is missing or hidden counts as a failure, since nothing of it could be copied
    // from the screen.
    if (!window || !IsWindowVisible(window)) {
        std::fprintf(stderr, "%s: no window\n", name.c_str());
        ++failures;
        return;
    }
    // The picture is copied from the screen, so the window is brought to the front and fully
    // repainted, frame and children included, then given time to finish before the copy.
    SetForegroundWindow(window);
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    settle(100);
    RECT r;
    GetWindowRect(window, &r);
    // For a whole-screen picture the window's rect is replaced by the primary screen's size.
    if (wholeScreen) r = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(mem, bitmap);
    // What is on the screen: the window lies on top, every control drawn by its own code.
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // The bitmap is deselected before writeBmp, because GetDIBits needs a bitmap that is not
    // selected into any device context.
    SelectObject(mem, old);
    const std::wstring path = outDir + L"\\" + wide::from(name) + L".bmp";
    if (!writeBmp(path, bitmap, w, h)) {
        std::fprintf(stderr, "%s: cannot write\n", name.c_str());
        ++failures;
    } else {
        std::printf("%s.bmp (%dx%d)\n", name.c_str(), w, h);
    }
    // The GDI objects are freed whether or not the file was written.
    DeleteObject(bitmap);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

// Sends the mouse messages straight to the control, in its client coordinates, bypassing the input
// queue, so no real cursor is involved.
void press(HWND control, POINT p) {
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
}

// Steps run from a thread timer, so that they also run inside a modal loop.
std::vector<std::function<bool()>> steps;

// Runs each queued step once per tick; a step that returns true is removed, and the index only
// advances past steps that stay. Each step is copied before it runs, so a step that queues
// another, and so grows the vector, does not pull the running function out from under itself.
void CALLBACK runSteps(HWND, UINT, UINT_PTR, DWORD) {
    static bool running = false;  // a step that pumps messages must not run the steps again
    if (running) return;
    running = true;
    for (std::size_t i = 0; i < steps.size();) {
        auto step = steps[i];
        if (step())
            steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    running = false;
}

// Queues a step for the next timer ticks; it is retried on every tick until it returns true.
void whenReady(std::function<bool()> step) { steps.push_back(std::move(step)); }

// A fresh set of fake services per picture. `ctx` is declared last because members are built in
// declaration order and it refers to the services above it.
struct World {
    fake::FakeServices sys;
    Win32WindowSystem windows;
    fake::FakeSettingsStore store;
    samples::SnapshotHttp http;
    fake::FakeShellFactory shell;
    Context ctx{sys, windows, store, http, shell, "http://vendor.test"};

    explicit World(const std::string& language) {
        ctx.strLanguage = language;
        // Windows-style sample paths, with the program folder and its subfolder created in the
        // fake file system so path checks find them.
        sys.env["programfiles"] = "C:\\Users\\erika\\AppData\\Local\\Programs";
        sys.env["homedrive"] = "C:";
        sys.env["Homepath"] = "\\users\\erika";
        sys.addFolder("C:\\Users\\erika\\AppData\\Local\\Programs");
        sys.addFolder("C:\\Users\\erika\\AppData\\Local\\Programs\\tolvane");
    }
};

void languageWindow() {
    World w("");
    auto form = std::make_shared<frmLanguage>(w.ctx);
    w.windows.show(form, false);
    settle();
    save(w.windows.window(*form), "language");
}

void waitWindow(const std::string& language, const std::string& name) {
    World w(language);
    auto form = std::make_shared<frmWait>(w.ctx);
    w.windows.show(form, false);
    settle();
    save(w.windows.window(*form), name);
}

// The user goes on, moves two entries to the right and selects one of them.
void pickTwo(World& w, frmDownload& form);

// Saves the form's first page, then the list page after pickTwo's simulated user steps.
void selectionWindow(const std::string& language, const std::string& suffix) {
    World w(language);
    auto rechner = samples::selectionOffers(w.ctx);
    auto form = std::make_shared<frmDownload>(w.ctx);
    form->objRechner = rechner;
    w.windows.show(form, false);
    settle();
    save(w.windows.window(*form), "selection-welcome-" + suffix);
    pickTwo(w, *form);
    save(w.windows.window(*form), "selection-lists-" + suffix);
}

// The whole screen with the selection window on it, above a task bar as tall as Windows makes
// it at this DPI: the window kept inside the work area.
void selectionOnScreen() {
    // Screen size and task-bar height are read first so the fake bar and the reduced work area
    // match them.
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    // The bar height is 40 pixels scaled by the screen's DPI: at 144 dpi, MulDiv(40, 144, 96)
    // gives 60.
    const int bar = MulDiv(40, GetDeviceCaps(screen, LOGPIXELSY), 96);
    ReleaseDC(nullptr, screen);
    RECT before{}, work{0, 0, width, height - bar};
    // The current work area is saved so it can be put back at the end.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &before, 0);
    // Shrinking the work area to end above the fake bar keeps the window from being placed under
    // it.
    SystemParametersInfoW(SPI_SETWORKAREA, 0, &work, 0);
    // A grey, topmost popup across the bottom of the screen draws the task bar in the picture; as
    // a tool window it also stays out of the task list.
    HWND taskBar = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"STATIC", L"",
                                   WS_POPUP | WS_VISIBLE | SS_GRAYRECT, 0, height - bar, width, bar,
                                   nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    {
        // The inner block destroys the World, and with it the form's window, before the bar is
        // removed and the work area restored.
        World w("EN");
        auto form = std::make_shared<frmDownload>(w.ctx);
        form->objRechner = samples::selectionOffers(w.ctx);
        w.windows.show(form, false);
        settle();
        pickTwo(w, *form);
        save(w.windows.window(*form),
             "selection-on-" + std::to_string(width) + "x" + std::to_string(height), true);
    }
    DestroyWindow(taskBar);
    SystemParametersInfoW(SPI_SETWORKAREA, 0, &before, 0);
}

// BM_CLICK presses a button the way a user would; cmdNext comes first because it leads to the page
// with both lists.
void pickTwo(World& w, frmDownload& form) {
    SendMessageW(w.windows.control(form, "cmdNext"), BM_CLICK, 0, 0);
    SendMessageW(w.windows.control(form, "cmdRight"), BM_CLICK, 0, 0);
    HWND available = w.windows.control(form, "lstAvailable");
    // The press goes to the middle of the check box of row 1 in the available list.
    RECT box = Win32WindowSystem::checkBoxRect(available, 1);
    press(available, {(box.left + box.right) / 2, (box.top + box.bottom) / 2});
    settle(50);  // the tick reaches the model from the message queue
    HWND download = w.windows.control(form, "lstDownload");
    RECT item{};
    // Fetches the rect of row 1 in the download list and presses 20 pixels in from its left edge,
    // halfway down.
    SendMessageW(download, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
    press(download, {item.left + 20, (item.top + item.bottom) / 2});
    settle();
    // The count is read from the form's model, not from the control, so it checks what the program
    // itself now holds.
    if (form.lstDownload.listCount() != 2) ++failures;
}

// Only the English progress window is rendered here.
void progressWindow() {
    World w("EN");
    const bool taken = samples::progressMidway(
        w.ctx, w.http, w.sys, "C:\\Users\\erika\\AppData\\Local\\Programs\\tolvane\\quarnel.exe",
        w.windows, [&](Form& form) {
            w.windows.syncNow();
            settle();
            save(w.windows.window(form), "progress");
        });
    if (!taken) ++failures;
}

void confirmation(const std::string& language, const std::string& name) {
    World w(language);
    w.sys.addFolder("C:\\Rechner");
    w.store.set("Quarnel", "AppPath", "C:\\Rechner\\");
    bool taken = false;
    whenReady([&] {
        // The question is the one form that takes input while it is up.
        HWND win = FindWindowW(L"TolvaneForm", nullptr);
        // Walks the windows of the form class and skips those that are hidden or disabled; the
        // forms behind the question are disabled while it is up.
        while (win && !(IsWindowVisible(win) && IsWindowEnabled(win)))
            win = FindWindowExW(nullptr, win, L"TolvaneForm", nullptr);
        if (!win) return false;
        HWND disabled = nullptr, cancel = nullptr;
        // Only the direct children of the form are looked at.
        for (HWND c = GetWindow(win, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            wchar_t cls[32] = {};
            GetClassNameW(c, cls, 32);
            // Check boxes and radio buttons share the Button class, so the style's type bits are
            // used to keep only push buttons.
            const bool push = std::wstring(cls) == L"Button" &&
                              (GetWindowLongPtrW(c, GWL_STYLE) & BS_TYPEMASK) == BS_PUSHBUTTON;
            if (!push || !IsWindowVisible(c)) continue;
            // Among visible push buttons, the enabled one is taken as Cancel and the disabled one
            // as OK; if several match, the last of each kind wins.
            if (IsWindowEnabled(c))
                cancel = c;
            else
                disabled = c;
        }
        if (!disabled || !cancel) return false;  // OK is disabled by the form's first paint
        save(win, name);
        taken = true;
        // Clicking Cancel closes the question, so CheckInstallPath can return.
        SendMessageW(cancel, BM_CLICK, 0, 0);
        return true;
    });
    // Blocks inside the question's modal loop, where the queued step takes the picture and closes
    // it.
    CheckInstallPath(w.ctx);
    if (!taken) ++failures;
}

// Renders a message box and an input box, each through a step queued before the blocking call that
// shows it.
void boxes() {
    World w("SG");
    whenReady([&] {
        // The message box is found by the system dialog class.
        HWND box = FindWindowW(L"#32770", nullptr);
        if (!box || !IsWindowVisible(box)) return false;
        save(box, "message-exclamation");
        // Posted rather than sent, so the box closes from its own loop after this step has
        // returned.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return true;
    });
    // Blocks until the step above posts IDOK.
    w.windows.messageBox(
        "Die folgenden Dateien wurden heruntergeladen und installiert:\r\n\r\nzins.cld\r\n"
        "kredit.cls",
        mb::Exclamation, "Tolvane Download-Manager");
    whenReady([&] {
        HWND box = FindWindowW(L"TolvaneInputBox", nullptr);
        if (!box || !IsWindowVisible(box)) return false;
        // Fills the box's edit field with sample text and lets it repaint before the picture is
        // taken.
        SetWindowTextW(FindWindowExW(box, nullptr, L"Edit", nullptr), L"erika@example.test");
        settle(50);
        save(box, "input-mail");
        // IDCANCEL closes the input box without accepting the text.
        PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        return true;
    });
    w.windows.inputBox("Bitte geben Sie Ihre E-Mail-Adresse ein:", "E-Mail");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The screen mode needs exactly one extra argument, and it must be --screen.
    const bool screens = argc == 3 && std::wstring(argv[2]) == L"--screen";
    if (argc != 2 && !screens) {
        std::fprintf(stderr, "usage: window-screenshots <folder> [--screen]\n");
        return 2;
    }
    outDir = argv[1];
    // A folder that already exists is fine; if it cannot be made, each save fails and is counted.
    CreateDirectoryW(outDir.c_str(), nullptr);
    // A thread timer with no window: its messages reach runSteps from any message loop on this
    // thread, settle included.
    SetTimer(nullptr, 0, 20, runSteps);
    {
        Win32WindowSystem probe;
        std::printf("%.0f dpi\n", probe.dpi());
    }
    // The screen mode writes only its one picture and skips the rest.
    if (screens) {
        selectionOnScreen();
        return failures == 0 ? 0 : 1;
    }
    languageWindow();
    waitWindow("EN", "wait-en");
    waitWindow("SG", "wait-de");
    selectionWindow("EN", "en");
    selectionWindow("SG", "de");
    progressWindow();
    confirmation("EN", "confirm-install-path-en");
    confirmation("SG", "confirm-install-path-de");
    boxes();
    return failures == 0 ? 0 : 1;
}
