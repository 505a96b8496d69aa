// The language and wait windows as the Qt window system shows them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "QtWorld.h"
#include "start/clsRechner.h"
#include "start/frmLanguage.h"
#include "start/frmWait.h"

using namespace tolvane;
using namespace tolvane::qttest;

namespace {

// A fixed window with an entry in the task bar (a tool window has none, and a user who
// switched away could not come back): no system menu, no close, minimise or maximise button,
// a size the user cannot change, no icon.
void expectFixedWindowInTheTaskBar(QWidget* win) {
    EXPECT_EQ(win->windowType(), Qt::Window);
    const Qt::WindowFlags flags = win->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(win->minimumSize(), win->maximumSize());
    // Not even the program's icon, which a window without one of its own would show.
    QImage icon = win->windowIcon().pixmap(16, 16).toImage();
    ASSERT_FALSE(icon.isNull());
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) ASSERT_EQ(icon.pixelColor(x, y).alpha(), 0);
}

class StartWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(w.windows.dpi(), 96.0); }
    QtWorld w;
};

TEST_F(StartWindowsTest, LanguageWindowAsDesigned) {
    auto form = std::make_shared<frmLanguage>(w.ctx);
    w.windows.show(form, false);
    QWidget* win = w.windows.window(*form);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), "Tolvane Download Manager");
    EXPECT_EQ(win->pos(), QPoint(413, 331));
    EXPECT_EQ(win->size(), QSize(282, 83));
    expectFixedWindowInTheTaskBar(win);

    expectControls(
        w.windows, *form,
        {{"Label1", {6, 17, 256, 20}, "Please klick here if you speak English/Amercian"},
         {"cmdEnglish", {250, 12, 23, 23}, ""},
         {"Label2", {5, 55, 247, 18}, "Bitte klicken Sie hier, wenn Sie Deutsch sprechen"},
         {"cmdGerman", {250, 51, 23, 23}, ""},
         {"Command1", {63, 109, 15, 13}, "Command1"}});
    // Command1 lies wholly below the client area: never seen.
    EXPECT_FALSE(win->rect().intersects(w.windows.widget(*form, "Command1")->geometry()));

    // Each row in one colour: the label's text and its square.
    struct Row {
        const char* label;
        const char* square;
        QColor text, fill;
    } rows[] = {{"Label1", "cmdEnglish", {128, 0, 0}, {192, 0, 0}},
                {"Label2", "cmdGerman", {128, 128, 0}, {128, 128, 0}}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        QWidget* label = w.windows.widget(*form, r.label);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), r.text);
        EXPECT_TRUE(hasPixel(label->grab().toImage(), r.text));
        QImage square = w.windows.widget(*form, r.square)->grab().toImage();
        EXPECT_EQ(square.pixelColor(11, 11), r.fill);
        EXPECT_EQ(square.pixelColor(4, 18), r.fill);
    }

    // Labels take no focus; Command1, out of sight, still has its place.
    EXPECT_EQ(focusChain(w.windows, *form, w.windows.widget(*form, "cmdGerman")),
              (QStringList{"cmdGerman", "cmdEnglish", "Command1"}));
}

TEST_F(StartWindowsTest, WaitWindowAsDesignedInEitherLanguage) {
    struct Case {
        const char* language;
        QString wait, cancel;
    } cases[] = {{"EN", "Please wait a moment...", "Cancel"},
                 {"SG", "Bitte warten Sie einen Moment.....", "Abbrechen"},
                 {"XX", "Bitte warten Sie einen Moment.....", "Abbrechen"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        w.ctx.strLanguage = c.language;
        auto form = std::make_shared<frmWait>(w.ctx);
        w.windows.show(form, false);
        QWidget* win = w.windows.window(*form);
        ASSERT_NE(win, nullptr);
        EXPECT_EQ(win->windowTitle(), "Tolvane Download-Manager");
        EXPECT_EQ(win->pos(), QPoint(467, 358));
        EXPECT_EQ(win->size(), QSize(217, 64));
        expectFixedWindowInTheTaskBar(win);
        expectControls(
            w.windows, *form,
            {{"lblWait", {5, 11, 209, 22}, c.wait}, {"cmdCancel", {4, 42, 210, 18}, c.cancel}});
        QWidget* wait = w.windows.widget(*form, "lblWait");
        EXPECT_TRUE(wait->font().bold());
        EXPECT_TRUE(QFontInfo(wait->font()).bold());  // a bold face was found, not just asked for
        EXPECT_FALSE(w.windows.widget(*form, "cmdCancel")->font().bold());
        EXPECT_EQ(focusChain(w.windows, *form, w.windows.widget(*form, "cmdCancel")),
                  QStringList{"cmdCancel"});

        // The title bar has no close button; a close request from elsewhere is refused.
        win->close();
        QApplication::processEvents();
        EXPECT_TRUE(win->isVisible());
        EXPECT_TRUE(form->loaded);
        w.windows.unload(*form);
    }
}

TEST_F(StartWindowsTest, ClickOnASquareChoosesAndEndsTheModalShow) {
    struct Case {
        const char* square;
        std::string tag;
    } cases[] = {{"cmdEnglish", "EN"}, {"cmdGerman", "SG"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.square);
        auto form = std::make_shared<frmLanguage>(w.ctx);
        bool acted = false;
        whenReady([&] {
            QWidget* win = w.windows.window(*form);
            if (!win || !win->isVisible() || QApplication::activeModalWidget() != win) return false;
            acted = true;
            // Neither closing nor the hidden button chooses anything.
            win->close();
            QApplication::processEvents();
            click(w.windows.widget(*form, "Command1"));
            EXPECT_TRUE(win->isVisible());
            EXPECT_EQ(form->tag, "");
            click(w.windows.widget(*form, c.square));
            return true;
        });
        w.windows.show(form, true);  // returns once the click has hidden the window
        EXPECT_TRUE(acted);
        EXPECT_EQ(form->tag, c.tag);
        EXPECT_TRUE(form->loaded);
        EXPECT_FALSE(form->visible);
        EXPECT_FALSE(w.windows.window(*form)->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        w.windows.unload(*form);
    }
}

// Prints every write so that the parent sees what the child did before it ended.
class PrintingStore : public fake::FakeSettingsStore {
public:
    void write(const std::string& app, const std::string& section, const std::string& key,
               const std::string& value) override {
        std::fprintf(stderr, "write %s/%s=%s\n", section.c_str(), key.c_str(), value.c_str());
        FakeSettingsStore::write(app, section, key, value);
    }
};

// The start sequence for real up to the wait window: the user chooses German, then cancels
// while the definitions list arrives. Runs in the child process.
[[noreturn]] void startThenCancel() {
    fake::FakeServices sys;
    QtWindowSystem windows;
    PrintingStore store;
    fake::FakeHttpClient http;
    fake::FakeShellFactory shell;
    Context ctx(sys, windows, store, http, shell, "http://vendor.test");
    std::string list;
    for (int i = 1; i <= 30; ++i)
        list += "def" + std::to_string(i) + ".cld:Definition:Definition\r\n";
    http.responses["http://vendor.test/money/deflist.txt"] =
        fake::FakeResponse{list, std::vector<std::size_t>(list.size(), 1)};
    http.onOpenUrl = [](const std::string& url) {
        std::fprintf(stderr, "open %s\n", url.c_str());
        if (url.find("deflist") == std::string::npos) return;
        // The user's click arrives while the list is being read.
        QTimer::singleShot(0, [] {
            QWidget* wait = topLevel("frmWait");
            if (!wait) std::_Exit(4);
            click(wait->findChild<QPushButton*>("cmdCancel"));
            std::fprintf(stderr, "after the click\n");
        });
        // A server takes a moment to answer: the yields after it look at the events.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    whenReady([] {
        QWidget* language = topLevel("frmLanguage");
        if (!language) return false;
        click(language->findChild<QPushButton*>("cmdGerman"));
        return true;
    });
    auto rechner = std::make_shared<clsRechner>(ctx);
    windows.runGuarded([&] { rechner->Start(); });
    std::fprintf(stderr, "after Start\n");
    std::_Exit(3);
}

// The program ends with status 0 and goes no further: the language stays stored, the version
// file is never asked for.
TEST(WaitWindowCancelTest, EndsTheProgramDuringTheDefinitionsList) {
    using ::testing::AllOf;
    using ::testing::ContainsRegex;
    using ::testing::HasSubstr;
    using ::testing::Not;
    EXPECT_EXIT(startThenCancel(), ::testing::ExitedWithCode(0),
                AllOf(ContainsRegex("write Settings/Language=SG\n(.|\n)*"
                                    "open http://vendor.test/money/deflist.txt\n"),
                      Not(HasSubstr("after")), Not(HasSubstr("rechnerversion")),
                      Not(ContainsRegex("write (.|\n)*write "))));
}

// "MS Sans Serif" 8.25 pt, for which the windows were laid out, maps to a face narrow enough
// that the language window's labels stay on one line.
TEST_F(StartWindowsTest, DesignFontFitsTheLanguageLabelsOnOneLine) {
    auto form = std::make_shared<frmLanguage>(w.ctx);
    w.windows.show(form, false);
    auto* label1 = qobject_cast<QLabel*>(w.windows.widget(*form, "Label1"));
    const QFontInfo info(label1->font());
    EXPECT_EQ(label1->font().family(), "MS Sans Serif");
    EXPECT_DOUBLE_EQ(label1->font().pointSizeF(), 8.25);
    EXPECT_NE(info.family(), "MS Sans Serif");
    const QStringList narrow{"Liberation Sans", "Arimo", "DejaVu Sans Condensed"};
    if (!narrow.contains(info.family()))
        GTEST_SKIP() << "no narrow sans serif face installed; got " << info.family().toStdString();
    for (const char* name : {"Label1", "Label2"}) {
        SCOPED_TRACE(name);
        auto* label = qobject_cast<QLabel*>(w.windows.widget(*form, name));
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
        // The label lays its text out as one line.
        EXPECT_LE(label->heightForWidth(label->width()), label->fontMetrics().height() + 1);
    }
}

}  // namespace
