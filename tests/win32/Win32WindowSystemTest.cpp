// The native renderer under a real window system: the program's own form models and a few
// small ones, driven with the messages a user's mouse and keyboard send.

#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "fakes/Fakes.h"
#include "install/CheckInstallPath.h"
#include "install/frmMSGBox.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32WindowSystem.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"
#include "start/Failure.h"
#include "start/Layout.h"
#include "start/clsRechner.h"
#include "start/frmLanguage.h"
#include "start/frmWait.h"
#include "ui/frmDownload.h"

using namespace tolvane;
using namespace tolvane::wintest;

namespace {

class Panel : public Form {
public:
    Panel()
        : Form("Panel"),
          lblText(add("lblText", ControlKind::Label, "Start", 120, 120, 3000, 300, 3)),
          lstPick(add("lstPick", ControlKind::CheckList, "", 120, 480, 3000, 1500, 0)),
          cmdGo(add("cmdGo", ControlKind::Button, "Go", 120, 2100, 1200, 375, 1)),
          cmdStop(add("cmdStop", ControlKind::Button, "Stop", 1440, 2100, 1200, 375, 2)) {
        caption = "Panel";
        width = 3300;
        height = 2600;
        for (auto* entry : {"Zinsrechnung", "Kredite", "Leasing"}) lstPick.addItem(entry);
        lstPick.onClick = [this] { ++clicks; };
    }
    Control& lblText;
    Control& lstPick;
    Control& cmdGo;
    Control& cmdStop;
    int clicks = 0;
    bool unloadRan = false;
    void Form_Unload() override { unloadRan = true; }
};

}  // namespace

TEST(Win32WindowSystem, ControlsLieWhereTheirTwipsSayInTheirFonts) {
    Win32World w;
    w.ctx.strLanguage = "EN";
    auto wait = std::make_shared<frmWait>(w.ctx);
    w.windows.show(wait, false);
    HWND win = w.windows.window(*wait);
    ASSERT_NE(win, nullptr);
    RECT client;
    GetClientRect(win, &client);
    EXPECT_EQ(client.right, w.windows.toPixels(3255));
    EXPECT_EQ(client.bottom, w.windows.toPixels(960));
    EXPECT_EQ(text(win), "Tolvane Download-Manager");
    // Fixed, without a close box or a minimise or maximise button, and in the task bar and
    // Alt+Tab: not a tool window, which has no entry there.
    const LONG_PTR style = GetWindowLongPtrW(win, GWL_STYLE);
    EXPECT_FALSE(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    const LONG_PTR ex = GetWindowLongPtrW(win, GWL_EXSTYLE);
    EXPECT_FALSE(ex & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(ex & WS_EX_APPWINDOW);

    HWND label = w.windows.control(*wait, "lblWait");
    EXPECT_EQ(placed(label), twipsRect(w.windows, 75, 165, 3135, 330));
    EXPECT_EQ(text(label), "Please wait a moment...");
    EXPECT_EQ(placed(w.windows.control(*wait, "cmdCancel")),
              twipsRect(w.windows, 60, 630, 3150, 270));
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(font.lfWeight, FW_BOLD);
    EXPECT_EQ(-font.lfHeight, MulDiv(11, static_cast<int>(w.windows.dpi()), 96));

    // Controls on a frame are its children, placed within it; the window has a close box.
    auto selection = std::make_shared<frmDownload>(w.ctx);
    selection->objRechner = std::make_shared<clsRechner>(w.ctx);
    w.windows.show(selection, false);
    HWND frame = w.windows.control(*selection, "fmeStart");
    HWND next = w.windows.control(*selection, "cmdNext");
    EXPECT_EQ(GetParent(next), frame);
    EXPECT_EQ(placed(next), twipsRect(w.windows, 3675, 3915, 2130, 420));
    EXPECT_TRUE(GetWindowLongPtrW(w.windows.window(*selection), GWL_STYLE) & WS_SYSMENU);
    // Its small icon is one of the small size, not the large one for the system to shrink.
    auto small = reinterpret_cast<HICON>(
        SendMessageW(w.windows.window(*selection), WM_GETICON, ICON_SMALL, 0));
    ICONINFO iconInfo{};
    ASSERT_TRUE(GetIconInfo(small, &iconInfo));
    BITMAP bits{};
    GetObjectW(iconInfo.hbmColor ? iconInfo.hbmColor : iconInfo.hbmMask, sizeof bits, &bits);
    EXPECT_EQ(bits.bmWidth, GetSystemMetrics(SM_CXSMICON));
    if (iconInfo.hbmColor) DeleteObject(iconInfo.hbmColor);
    DeleteObject(iconInfo.hbmMask);
    // The model's colours reach the screen.
    HDC dc = GetDC(label);
    HWND info = w.windows.control(*selection, "lblShowInfo");
    SendMessageW(GetParent(info), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(info));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 128));
    ReleaseDC(label, dc);
}

TEST(Win32WindowSystem, ModalShowReturnsWhenAClickHidesTheForm) {
    Win32World w;
    auto form = std::make_shared<frmLanguage>(w.ctx);
    HWND german = nullptr;
    bool othersDisabled = false;
    auto wait = std::make_shared<frmWait>(w.ctx);
    w.windows.show(wait, false);
    whenReady([&] {
        german = w.windows.control(*form, "cmdGerman");
        if (!german || !IsWindowVisible(german)) return false;
        othersDisabled = !IsWindowEnabled(w.windows.window(*wait));
        SendMessageW(german, BM_CLICK, 0, 0);
        return true;
    });
    w.windows.show(form, true);
    EXPECT_EQ(form->tag, "SG");
    EXPECT_FALSE(form->visible);
    EXPECT_TRUE(form->loaded);
    EXPECT_TRUE(othersDisabled);  // the window beneath took no input meanwhile
    EXPECT_TRUE(IsWindowEnabled(w.windows.window(*wait)));
    // The two squares are drawn by the renderer in the model's colours, without text; their
    // window text is what a screen reader says.
    EXPECT_EQ(GetWindowLongPtrW(german, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
    EXPECT_EQ(text(german), "Bitte klicken Sie hier, wenn Sie Deutsch sprechen");
    EXPECT_EQ(text(w.windows.control(*form, "cmdEnglish")),
              "Please klick here if you speak English/Amercian");
}

TEST(Win32WindowSystem, UnloadFromAHandlerEndsTheModalShowAndDestroysTheWindowAfterTheEvent) {
    Win32World w;
    auto panel = std::make_shared<Panel>();
    HWND win = nullptr;
    panel->cmdStop.onClick = [&] {
        w.windows.unload(*panel);
        // The model lives until its event is done.
        EXPECT_FALSE(panel->loaded);
        panel->lblText.caption = "after";
    };
    whenReady([&] {
        HWND stop = w.windows.control(*panel, "cmdStop");
        if (!stop || !IsWindowVisible(stop)) return false;
        win = w.windows.window(*panel);
        SendMessageW(stop, BM_CLICK, 0, 0);
        return true;
    });
    w.windows.show(panel, true);
    EXPECT_TRUE(panel->unloadRan);
    EXPECT_FALSE(panel->loaded);
    EXPECT_EQ(w.windows.window(*panel), nullptr);
    pumpFor(20);
    EXPECT_FALSE(IsWindow(win));
    EXPECT_EQ(w.windows.run(), 0);  // nothing left: returns at once
}

TEST(Win32WindowSystem, CheckListIsAListViewWhoseTicksGoBothWays) {
    Win32World w;
    auto panel = std::make_shared<Panel>();
    w.windows.show(panel, false);
    HWND list = w.windows.control(*panel, "lstPick");
    wchar_t cls[64] = {};
    GetClassNameW(list, cls, 64);
    EXPECT_EQ(std::wstring(cls), WC_LISTVIEWW);
    EXPECT_TRUE(ListView_GetExtendedListViewStyle(list) & LVS_EX_CHECKBOXES);
    ASSERT_EQ(ListView_GetItemCount(list), 3);
    auto entry = [&](int row) {
        wchar_t buf[64] = {};
        ListView_GetItemText(list, row, 0, buf, 64);
        return wide::to(buf);
    };
    auto ticked = [&](int row) { return ListView_GetCheckState(list, static_cast<UINT>(row)) != 0; };
    EXPECT_EQ(entry(1), "Kredite");
    EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_SELECTED), 0);  // the first entry is current

    // The model's ticks and current entry reach the list without a click event.
    panel->lstPick.setSelected(2, true);
    panel->lstPick.setListIndex(1);
    w.windows.syncNow();
    EXPECT_TRUE(ticked(2));
    EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_FOCUSED), 1);
    panel->lstPick.setSelected(2, false);
    w.windows.syncNow();
    EXPECT_FALSE(ticked(2));
    pumpFor(20);
    EXPECT_EQ(panel->clicks, 0);

    // A tick set and cleared through the list's own messages, as a screen reader's user does:
    // each a click on that entry for the model.
    ListView_SetCheckState(list, 0, TRUE);
    pumpFor(20);
    EXPECT_TRUE(panel->lstPick.selected(0));
    EXPECT_EQ(panel->lstPick.listIndex(), 0);
    EXPECT_EQ(panel->clicks, 1);
    ListView_SetCheckState(list, 0, FALSE);
    pumpFor(20);
    EXPECT_FALSE(panel->lstPick.selected(0));
    EXPECT_EQ(panel->clicks, 2);

    auto press = [&](POINT p, UINT down = WM_LBUTTONDOWN) {
        PostMessageW(list, down, MK_LBUTTON, MAKELPARAM(p.x, p.y));
        PostMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
        pumpFor(20);
    };
    // The mouse on a box ticks it; on the text it only makes the entry current.
    RECT box = Win32WindowSystem::checkBoxRect(list, 1);
    ASSERT_GT(box.right, box.left);
    const POINT onBox{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    LVHITTESTINFO hit{};
    hit.pt = onBox;
    EXPECT_EQ(ListView_HitTest(list, &hit), 1);
    EXPECT_TRUE(hit.flags & LVHT_ONITEMSTATEICON);
    press(onBox);
    EXPECT_TRUE(panel->lstPick.selected(1));
    EXPECT_TRUE(ticked(1));
    EXPECT_EQ(panel->lstPick.listIndex(), 1);
    const int afterBox = panel->clicks;
    RECT row2 = Win32WindowSystem::checkBoxRect(list, 2);
    press({box.right + 40, (row2.top + row2.bottom) / 2});
    EXPECT_FALSE(panel->lstPick.selected(2));
    EXPECT_EQ(panel->lstPick.listIndex(), 2);
    EXPECT_EQ(panel->clicks, afterBox + 1);
    // Space ticks the entry with the focus.
    SetFocus(list);
    key(VK_SPACE);
    pumpFor(20);
    EXPECT_TRUE(panel->lstPick.selected(2));
    EXPECT_TRUE(ticked(2));
    EXPECT_EQ(panel->clicks, afterBox + 2);
    // Below the last entry nothing happens, and the current entry stays.
    RECT client;
    GetClientRect(list, &client);
    press({box.right + 40, client.bottom - 2});
    EXPECT_EQ(panel->clicks, afterBox + 2);
    EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_SELECTED), 2);

    // A handler that takes the ticked entry away, as the selection window does: the list
    // follows the model, and the second press of a double click moves nothing further.
    for (int row = 0; row < panel->lstPick.listCount(); ++row) panel->lstPick.setSelected(row, false);
    panel->lstPick.onClick = [&] {
        const int at = panel->lstPick.listIndex();
        if (at >= 0 && panel->lstPick.selected(at)) panel->lstPick.removeItem(at);
    };
    w.windows.syncNow();
    box = Win32WindowSystem::checkBoxRect(list, 0);
    const POINT first{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    press(first);
    press(first, WM_LBUTTONDBLCLK);
    ASSERT_EQ(ListView_GetItemCount(list), 2);
    EXPECT_EQ(entry(0), "Kredite");
    EXPECT_FALSE(ticked(0));
    EXPECT_FALSE(panel->lstPick.selected(0));
}

TEST(Win32WindowSystem, RepaintAndMessagesAreThrottledAndNoTimerRunsAtIdle) {
    Win32World w;
    auto panel = std::make_shared<Panel>();
    w.windows.show(panel, false);
    HWND label = w.windows.control(*panel, "lblText");
    w.windows.doEvents();
    const long before = w.windows.syncCount();
    const long passesBefore = w.windows.eventPassCount();
    const ULONGLONG start = GetTickCount64();
    int changes = 0;
    // As a fast download yields: at least 100 ms and 300 changes, however busy the machine is.
    while (GetTickCount64() - start < 100 || changes < 300) {
        panel->lblText.caption = "step " + std::to_string(++changes);
        w.windows.doEvents();
    }
    const long elapsed = static_cast<long>(GetTickCount64() - start);
    const long frames = w.windows.syncCount() - before;
    EXPECT_LE(frames, elapsed / 16 + 3);
    EXPECT_GE(frames, 2);
    // The messages are looked at once per gap, and after each frame drawn.
    const long passes = w.windows.eventPassCount() - passesBefore;
    std::printf("%d yields in %ld ms: %ld passes through the messages\n", changes, elapsed, passes);
    EXPECT_GE(passes, 1);
    EXPECT_LE(passes, elapsed * 1'000'000 / layout::YieldPace::PassGapNs + elapsed / 16 + 3);
    // The last change waits for its frame; the timer brings it, then stops.
    panel->lblText.caption = "last";
    w.windows.doEvents();
    pumpFor(60);
    EXPECT_EQ(text(label), "last");
    EXPECT_FALSE(w.windows.repaintPending());
    const long idle = w.windows.syncCount();
    pumpFor(100);
    EXPECT_EQ(w.windows.syncCount(), idle);
}

TEST(Win32WindowSystem, AClickActsAtTheYieldsThatFollowIt) {
    Win32World w;
    auto panel = std::make_shared<Panel>();
    int clicks = 0;
    panel->cmdGo.onClick = [&clicks] { ++clicks; };
    w.windows.show(panel, false);
    w.windows.doEvents();
    PostMessageW(w.windows.control(*panel, "cmdGo"), BM_CLICK, 0, 0);
    const ULONGLONG clicked = GetTickCount64();
    while (clicks == 0 && GetTickCount64() - clicked < 5000) w.windows.doEvents();
    EXPECT_EQ(clicks, 1);
}

TEST(Win32WindowSystem, FailureEscapingAHandlerIsShownInAMessageBox) {
    Win32World w;
    auto panel = std::make_shared<Panel>();
    panel->cmdGo.onClick = [] { throw Failure(53, "Datei nicht gefunden: ä.cls"); };
    w.windows.show(panel, false);
    std::string shown, title;
    whenReady([&] {
        HWND box = messageBoxWindow();
        if (!box) return false;
        shown = messageBoxText(box);
        title = text(box);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return true;
    });
    SendMessageW(w.windows.control(*panel, "cmdGo"), BM_CLICK, 0, 0);
    EXPECT_NE(shown.find("Error 53"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Datei nicht gefunden: ä.cls"), std::string::npos) << shown;
    EXPECT_EQ(title, "Tolvane Download Manager");
    EXPECT_TRUE(panel->loaded);  // the program goes on
}

TEST(Win32WindowSystem, InputBoxReturnsTheTypedTextOrEmptyOnCancel) {
    Win32World w;
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        std::string prompt;
        whenReady([&] {
            HWND box = FindWindowW(L"TolvaneInputBox", nullptr);
            if (!box) return false;
            prompt = text(GetWindow(box, GW_CHILD));
            HWND edit = FindWindowExW(box, nullptr, L"Edit", nullptr);
            SetWindowTextW(edit, L"jörg@example.test");
            PostMessageW(box, WM_COMMAND, accept ? IDOK : IDCANCEL, 0);
            return true;
        });
        std::string answer = w.windows.inputBox("Ihre E-Mail-Adresse:", "Mail");
        EXPECT_EQ(answer, accept ? "jörg@example.test" : "");
        EXPECT_EQ(prompt, "Ihre E-Mail-Adresse:");
    }
}

TEST(Win32WindowSystem, LanguageWindowTakesTabSpaceAndEnterAndNoEscape) {
    Win32World w;
    for (const bool enter : {true, false}) {
        SCOPED_TRACE(enter ? "Enter" : "Space");
        auto form = std::make_shared<frmLanguage>(w.ctx);
        std::vector<std::string> focus;
        auto focused = [&] {
            for (const char* name : {"cmdGerman", "cmdEnglish", "Command1"})
                if (GetFocus() == w.windows.control(*form, name)) return std::string(name);
            return std::string("elsewhere");
        };
        inTurn({[&] { focus.push_back(focused()); key(VK_ESCAPE); },
                [&] { key(VK_TAB); },
                [&] { focus.push_back(focused()); key(VK_TAB, true); },
                [&] { focus.push_back(focused()); key(VK_DOWN); },
                [&] { focus.push_back(focused()); key(enter ? VK_RETURN : VK_SPACE); }});
        w.windows.show(form, true);
        // The squares in their tab order; Escape chose nothing; the button with the focus chose.
        EXPECT_EQ(focus, (std::vector<std::string>{"cmdGerman", "cmdEnglish", "cmdGerman",
                                                   "cmdEnglish"}));
        EXPECT_EQ(form->tag, "EN");
        w.windows.unload(*form);
    }
}

TEST(Win32WindowSystem, EnterSpaceAndEscapeClickTheCancelOfTheWaitAndProgressWindows) {
    Win32World w;
    w.ctx.strLanguage = "EN";
    auto wait = std::make_shared<frmWait>(w.ctx);
    int waitClicks = 0;
    wait->cmdCancel.onClick = [&] { ++waitClicks; };  // the real one ends the process
    auto progress = std::make_shared<frmShowDownload>();
    auto download = std::make_shared<clsDownload>(w.ctx);
    progress->objDownload = download;
    for (auto* form : std::vector<Form*>{wait.get(), progress.get()}) {
        SCOPED_TRACE(form->name);
        auto shared = form == wait.get() ? std::shared_ptr<Form>(wait) : progress;
        w.windows.show(shared, false);
        yieldFor(w.windows, 30);
        EXPECT_EQ(GetFocus(), w.windows.control(*form, "cmdCancel"));
        for (UINT vk : {VK_RETURN, VK_SPACE, VK_ESCAPE, VK_TAB}) {
            key(vk);
            yieldFor(w.windows, 40);
        }
        EXPECT_EQ(GetFocus(), w.windows.control(*form, "cmdCancel"));  // Tab: the only stop
    }
    EXPECT_EQ(waitClicks, 3);
    EXPECT_TRUE(download->bolCancel);
}

TEST(Win32WindowSystem, SelectionWindowKeepsTheFocusOnWhatTheUserSees) {
    Win32World w;
    auto selection = showSelection(w, "SG");  // the manuals and the solver: three entries
    auto at = [&](const char* name) { return GetFocus() == w.windows.control(*selection, name); };
    // The welcome panel covers the lists: the focus starts on its button, and Tab walks only
    // what can be seen; Escape has no visible cancel to click.
    EXPECT_TRUE(at("cmdNext"));
    key(VK_TAB);
    yieldFor(w.windows, 40);
    EXPECT_TRUE(at("chkShowInfo"));
    key(VK_TAB);
    yieldFor(w.windows, 40);
    EXPECT_TRUE(at("cmdNext"));
    key(VK_ESCAPE);
    yieldFor(w.windows, 40);
    EXPECT_TRUE(selection->loaded);
    // Enter on "Next": the focus lands on the left list, where Space ticks the current entry.
    key(VK_RETURN);
    yieldFor(w.windows, 40);
    EXPECT_FALSE(selection->fmeStart.visible);
    EXPECT_TRUE(at("lstAvailable"));
    // The arrow moves the list's own focus mark; Space ticks that entry, which moves right.
    const int available = selection->lstAvailable.listCount();
    ASSERT_GE(available, 2);
    const std::string second = selection->lstAvailable.list(1);
    key(VK_DOWN);
    yieldFor(w.windows, 40);
    EXPECT_EQ(selection->lstAvailable.listIndex(), 1);
    key(VK_SPACE);
    yieldFor(w.windows, 40);
    EXPECT_EQ(selection->lstAvailable.listCount(), available - 1);
    ASSERT_EQ(selection->lstDownload.listCount(), 1);
    EXPECT_EQ(selection->lstDownload.list(0), second);
    EXPECT_EQ(ListView_GetItemCount(w.windows.control(*selection, "lstAvailable")), available - 1);
    key(VK_TAB);
    yieldFor(w.windows, 40);
    EXPECT_TRUE(at("lstDownload"));
    // Away and back (Alt+Tab): the focus returns where it was.
    auto other = std::make_shared<Panel>();
    w.windows.show(other, false);
    yieldFor(w.windows, 30);
    EXPECT_FALSE(at("lstDownload"));
    SetActiveWindow(w.windows.window(*selection));
    yieldFor(w.windows, 30);
    EXPECT_TRUE(at("lstDownload"));
    // Escape now clicks the visible cancel, which closes the window.
    key(VK_ESCAPE);
    yieldFor(w.windows, 40);
    EXPECT_FALSE(selection->loaded);
}

namespace {

// What a control shows on the screen now.
std::vector<COLORREF> pixels(HWND control) {
    RECT r;
    GetClientRect(control, &r);
    HDC dc = GetDC(control);
    std::vector<COLORREF> out;
    for (int y = 0; y < r.bottom; ++y)
        for (int x = 0; x < r.right; ++x) out.push_back(GetPixel(dc, x, y));
    ReleaseDC(control, dc);
    return out;
}

}  // namespace

TEST(Win32WindowSystem, MailCheckBoxIsNamedForScreenReadersAndMarksItsFocus) {
    Win32World w;
    auto selection = showSelection(w, "EN");
    HWND box = w.windows.control(*selection, "chkShowInfo");
    // A check box, named by the label beside it, whose text is not drawn: what a screen reader
    // reads of it, its role and its state, come from the control itself.
    EXPECT_EQ(GetWindowLongPtrW(box, GWL_STYLE) & BS_TYPEMASK, BS_CHECKBOX);
    EXPECT_EQ(text(box), text(w.windows.control(*selection, "lblShowInfo")));
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    RECT client;
    GetClientRect(box, &client);
    const auto plain = pixels(box);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const int size = MulDiv(12, static_cast<int>(w.windows.dpi()), 96) + 1;
    for (int y = 0; y < client.bottom; ++y)
        for (int x = size + 3; x < client.right; ++x)
            ASSERT_EQ(plain[static_cast<std::size_t>(y * client.right + x)], face)
                << "beside the box at " << x << "," << y;
    // With the focus it draws a mark; without it, as before.
    SetFocus(box);
    yieldFor(w.windows, 40);
    EXPECT_NE(pixels(box), plain);
    SetFocus(w.windows.control(*selection, "cmdNext"));
    yieldFor(w.windows, 40);
    EXPECT_EQ(pixels(box), plain);
}

TEST(Win32WindowSystem, ConfirmationDialogByKeyboardAndItsOwnerActiveAfterwards) {
    Win32World w;
    auto owner = std::make_shared<Panel>();
    w.windows.show(owner, false);
    yieldFor(w.windows, 30);
    HWND ownerWindow = w.windows.window(*owner);
    // Space ticks the box, Tab reaches OK, Enter clicks it.
    inTurn({[] { key(VK_SPACE); }, [] { key(VK_TAB); }, [] { key(VK_RETURN); }});
    EXPECT_TRUE(Maxibox(w.ctx, "Verschieben?", "Frage", "Ja, verschieben", "OK", "Abbrechen"));
    EXPECT_EQ(GetActiveWindow(), ownerWindow);
    // Escape is Cancel, ticked or not.
    inTurn({[] { key(VK_SPACE); }, [] { key(VK_ESCAPE); }});
    EXPECT_FALSE(Maxibox(w.ctx, "Verschieben?", "Frage", "Ja, verschieben", "OK", "Abbrechen"));
    EXPECT_TRUE(IsWindowEnabled(ownerWindow));
    EXPECT_EQ(GetActiveWindow(), ownerWindow);
}

TEST(Win32WindowSystem, InputBoxTakesEnterAndEscapeAndSpeaksTheRunsLanguage) {
    Win32World w;
    w.windows.setLanguage("SG");
    for (const UINT vk : {VK_RETURN, VK_ESCAPE}) {
        std::vector<std::string> buttons;
        whenReady([vk, &buttons] {
            HWND box = FindWindowW(L"TolvaneInputBox", nullptr);
            if (!box || GetFocus() != FindWindowExW(box, nullptr, L"Edit", nullptr)) return false;
            for (HWND b = FindWindowExW(box, nullptr, L"Button", nullptr); b;
                 b = FindWindowExW(box, b, L"Button", nullptr))
                buttons.push_back(text(b));
            for (wchar_t c : std::wstring(L"a@b.test")) PostMessageW(GetFocus(), WM_CHAR, c, 1);
            key(vk);
            return true;
        });
        EXPECT_EQ(w.windows.inputBox("Mail:", "Mail"), vk == VK_RETURN ? "a@b.test" : "");
        EXPECT_EQ(buttons, (std::vector<std::string>{"OK", "Abbrechen"}));
    }
}

namespace {

// The height the text of a label needs at its width, in the font the label draws with.
int neededHeight(HWND label) {
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    RECT client;
    GetClientRect(label, &client);
    std::wstring t = wide::from(text(label));
    RECT r{0, 0, client.right, 0};
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    return r.bottom;
}

// Every shown label's text fits it in its own font, and the label lies within its parent's
// client area (a frame's, or the window's).
void expectWhole(HWND win) {
    EnumChildWindows(
        win,
        [](HWND h, LPARAM) -> BOOL {
            wchar_t cls[32] = {};
            GetClassNameW(h, cls, 32);
            if (!IsWindowVisible(h) || std::wstring(cls) != L"Static") return TRUE;
            SCOPED_TRACE(text(h));
            RECT inParent = placed(h), area, client;
            GetClientRect(GetParent(h), &area);
            GetClientRect(h, &client);
            EXPECT_LE(neededHeight(h), client.bottom);
            EXPECT_GE(inParent.left, 0);
            EXPECT_GE(inParent.top, 0);
            EXPECT_LE(inParent.right, area.right);
            EXPECT_LE(inParent.bottom, area.bottom);
            return TRUE;
        },
        0);
}

}  // namespace

// Run at several DPI settings (see the test list): nothing is cut at any of them.
TEST(Win32WindowSystem, EveryWindowIsWholeAtTheScreensDpi) {
    std::printf("at %g DPI\n", Win32World().windows.dpi());
    for (const char* language : {"EN", "DE"}) {
        SCOPED_TRACE(language);
        Win32World w;
        w.ctx.strLanguage = language;
        auto selection = std::make_shared<frmDownload>(w.ctx);
        selection->objRechner = std::make_shared<clsRechner>(w.ctx);
        auto progress = std::make_shared<frmShowDownload>();
        progress->objDownload = std::make_shared<clsDownload>(w.ctx);
        auto box = std::make_shared<frmMSGBox>(w.ctx);
        box->lblMessage.caption = std::string(language) == "DE"
                                      ? "Die Datei konnte nicht gespeichert werden, weil der "
                                        "Datentr\xc3\xa4ger voll ist. Bitte schaffen Sie Platz "
                                        "und versuchen Sie es dann noch einmal."
                                      : "The file could not be saved because the disk is full. "
                                        "Please make room and then try once more.";
        std::vector<std::shared_ptr<Form>> forms{std::make_shared<frmLanguage>(w.ctx),
                                                 std::make_shared<frmWait>(w.ctx), selection,
                                                 progress, box};
        for (const auto& form : forms) {
            SCOPED_TRACE(form->name);
            w.windows.show(form, false);
            yieldFor(w.windows, 30);
            expectWhole(w.windows.window(*form));
            w.windows.unload(*form);
        }
    }
}

TEST(Win32WindowSystem, ALabelTooSmallForItsTextGrowsAndPushesTheWindowDown) {
    Win32World w;
    auto panel = std::make_shared<Panel>();
    w.windows.show(panel, false);
    HWND win = w.windows.window(*panel);
    HWND label = w.windows.control(*panel, "lblText");
    HWND go = w.windows.control(*panel, "cmdGo");
    RECT design;
    GetClientRect(win, &design);
    const RECT goAtDesign = placed(go);
    EXPECT_EQ(placed(label), twipsRect(w.windows, 120, 120, 3000, 300));

    // Four lines where one was laid out: the label, what lies below it and the window grow
    // alike; what lies beside it stays.
    panel->lblText.caption = "Erste Zeile\nZweite Zeile\nDritte Zeile\nVierte Zeile";
    w.windows.syncNow();
    expectWhole(win);
    const LONG grown = placed(label).bottom - twipsRect(w.windows, 120, 120, 3000, 300).bottom;
    EXPECT_GT(grown, 0);
    RECT client;
    GetClientRect(win, &client);
    EXPECT_EQ(client.bottom, design.bottom + grown);
    EXPECT_EQ(placed(go).top, goAtDesign.top + grown);
    EXPECT_EQ(placed(label).left, goAtDesign.left);

    // A short text again: back to the design.
    panel->lblText.caption = "Start";
    w.windows.syncNow();
    GetClientRect(win, &client);
    EXPECT_EQ(client, design);
    EXPECT_EQ(placed(go), goAtDesign);
}

TEST(Win32WindowSystem, BothListsShowAnEntrysLabelWholeAndNeverItsFileName) {
    Win32World w;
    w.ctx.arrDefs[1] = DefEntry{"steuer.cls", "Tax    rates", "Steuer    sätze", false};
    auto selection = showSelection(w, "EN");
    selection->cmdNext_Click();
    selection->lstAvailable.setListIndex(0);
    selection->cmdRight_Click();  // the definition moves to the plain list
    w.windows.syncNow();
    HWND available = w.windows.control(*selection, "lstAvailable");
    HWND download = w.windows.control(*selection, "lstDownload");
    wchar_t buf[256] = {};
    ASSERT_EQ(SendMessageW(download, LB_GETCOUNT, 0, 0), 1);
    SendMessageW(download, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(buf));
    EXPECT_EQ(wide::to(buf), "DEF: Tax    rates");
    selection->lstDownload.setListIndex(0);
    selection->cmdLeft_Click();  // and back, to the end of the list view
    w.windows.syncNow();
    const int last = ListView_GetItemCount(available) - 1;
    ListView_GetItemText(available, last, 0, buf, 256);
    EXPECT_EQ(wide::to(buf), "DEF: Tax    rates");
}
