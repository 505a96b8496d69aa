/*
 * Tests drive Maxibox through a fake World whose window system calls onModal while the dialog is
 * shown modally, so a scripted user can inspect and act on the frmMSGBox before Maxibox returns.
 * The fixture counts each showing and, after every call made through ask, checks that the shared
 * result field intMaxiboxResult is back at 0. The cases cover the dialog's design values, how the
 * confirm tick enables OK across paints, the hiding of controls given empty texts and the centring
 * of a lone OK, a fresh state on each call, and the message box shown when the dialog fails.
 */
#include <gtest/gtest.h>

#include "fakes/Fakes.h"
#include "install/CheckInstallPath.h"
#include "install/frmMSGBox.h"
#include "start/Failure.h"

using namespace tolvane;
using namespace tolvane::fake;

namespace {

struct MaxiboxTest : ::testing::Test {
    World w;
    // Counts how often onModal ran, which is how many dialogs were shown over all calls in one
    // test.
    int shows = 0;

    // The scripted user acts on the dialog while it is shown.
    void user(std::function<void(frmMSGBox&)> act) {
        // Setting onModal again replaces the previous script, so only the latest one acts. An
        // ASSERT_EQ failure inside the lambda returns from it early, so act is skipped if another
        // form was shown.
        w.windows.onModal = [this, act](Form& f) {
            ++shows;
            ASSERT_EQ(f.name, "frmMSGBox");
            act(static_cast<frmMSGBox&>(f));
        };
    }
    bool ask(const std::string& confirm = "Tick me", const std::string& ok = "Go",
             const std::string& cancel = "Stay") {
        bool r = Maxibox(w.ctx, "Line one\r\nLine two", "A title", confirm, ok, cancel);
        // Each call through ask checks that Maxibox leaves the context's result field reset to 0,
        // whatever the answer.
        EXPECT_EQ(w.ctx.intMaxiboxResult, 0);
        return r;
    }
};

TEST_F(MaxiboxTest, DesignState) {
    frmMSGBox f(w.ctx);
    EXPECT_EQ(f.caption, "#");
    EXPECT_EQ(std::tuple(f.left, f.top, f.width, f.height), std::tuple(5850., 4470., 6105., 3495.));
    EXPECT_EQ(f.borderStyle, BorderStyle::FixedSingle);
    EXPECT_FALSE(f.controlBox);
    EXPECT_FALSE(f.minButton);
    EXPECT_FALSE(f.maxButton);
    EXPECT_TRUE(f.showIcon);
    struct Row {
        Control* c;
        ControlKind kind;
        std::string caption;
        double l, t, wd, h;
    };
    // Each row pairs a control with its designed kind, caption and rectangle, and the control's
    // name printed on a failure tells which row broke.
    for (const Row& r :
         std::vector<Row>{{&f.lblMessage, ControlKind::Label, "Label1", 840, 240, 4935, 1695},
                          {&f.Picture1, ControlKind::Picture, "", 120, 360, 615, 615},
                          {&f.chkConfirm, ControlKind::CheckBox, "Check1", 720, 2160, 5055, 255},
                          {&f.cmdOK, ControlKind::Button, "#", 1680, 2760, 1455, 495},
                          {&f.cmdCancel, ControlKind::Button, "#", 3240, 2760, 1455, 495}}) {
        EXPECT_EQ(r.c->kind, r.kind) << r.c->name;
        EXPECT_EQ(r.c->caption, r.caption) << r.c->name;
        EXPECT_EQ(std::tuple(r.c->left, r.c->top, r.c->width, r.c->height),
                  std::tuple(r.l, r.t, r.wd, r.h))
            << r.c->name;
        EXPECT_TRUE(r.c->visible && r.c->enabled) << r.c->name;
    }
    EXPECT_EQ(f.Picture1.picture, "warning");
    EXPECT_EQ(f.chkConfirm.value(), 0);
}

TEST_F(MaxiboxTest, OkWaitsForTheTickAndFollowsItThroughPaints) {
    user([](frmMSGBox& f) {
        EXPECT_EQ(f.caption, "A title");
        EXPECT_EQ(f.lblMessage.caption, "Line one\r\nLine two");
        EXPECT_EQ(f.chkConfirm.caption, "Tick me");
        EXPECT_EQ(f.cmdOK.caption, "Go");
        EXPECT_EQ(f.cmdCancel.caption, "Stay");
        // The first paint with a confirm text disables OK, because the box is not ticked yet.
        f.Form_Paint();  // first shown
        EXPECT_FALSE(f.cmdOK.enabled);
        FakeWindowSystem::tick(f.chkConfirm);
        EXPECT_TRUE(f.cmdOK.enabled);
        FakeWindowSystem::tick(f.chkConfirm);
        EXPECT_FALSE(f.cmdOK.enabled);
        // A repaint with the box unticked keeps OK disabled, and after a tick the repaint leaves
        // it enabled, so OK follows the tick's value and not the number of paints.
        f.Form_Paint();
        EXPECT_FALSE(f.cmdOK.enabled);
        FakeWindowSystem::tick(f.chkConfirm);
        f.Form_Paint();  // covered and uncovered
        EXPECT_TRUE(f.cmdOK.enabled);
        EXPECT_TRUE(f.loaded);  // ticking alone closes nothing while buttons show
        FakeWindowSystem::click(f.cmdOK);
    });
    // One showing only, and after the answer no form stays loaded and no message box was raised.
    EXPECT_TRUE(ask());
    EXPECT_EQ(shows, 1);
    EXPECT_TRUE(w.windows.loadedForms.empty());
    EXPECT_TRUE(w.windows.boxes.empty());
}

TEST_F(MaxiboxTest, CancelAnswersNoTickedOrNot) {
    // Both tick states run in the same World, and user replaces the script each round.
    for (bool ticked : {false, true}) {
        user([ticked](frmMSGBox& f) {
            f.Form_Paint();
            if (ticked) FakeWindowSystem::tick(f.chkConfirm);
            FakeWindowSystem::click(f.cmdCancel);
        });
        EXPECT_FALSE(ask()) << ticked;
    }
}

TEST_F(MaxiboxTest, NoConfirmTextGivesAPlainDialog) {
    user([](frmMSGBox& f) {
        f.Form_Paint();
        EXPECT_FALSE(f.chkConfirm.visible);
        EXPECT_TRUE(f.cmdOK.enabled);
        FakeWindowSystem::click(f.cmdOK);
    });
    // An empty confirm text hides the box and leaves OK enabled from the first paint.
    EXPECT_TRUE(ask(""));
}

TEST_F(MaxiboxTest, NoCancelCentresOkOnTheOuterWidth) {
    user([](frmMSGBox& f) {
        EXPECT_FALSE(f.cmdCancel.visible);
        // (6105 + 2 * 90) / 2 - 1455 / 2: the halves are kept, not rounded one by one.
        EXPECT_EQ(f.cmdOK.left, 2415.0);
        EXPECT_EQ(f.cmdOK.top, 2760);
        FakeWindowSystem::tick(f.chkConfirm);
        FakeWindowSystem::click(f.cmdOK);
    });
    // An empty cancel text hides Cancel, and OK moves to the centre.
    EXPECT_TRUE(ask("Tick me", "Go", ""));
}

TEST_F(MaxiboxTest, CentringKeepsAHalfTwip) {
    frmMSGBox f(w.ctx);
    f.frameWidth = 52.5;  // what a renderer at another resolution may measure
    f.centreOK();
    // With a frame width of 52.5 the left is (6105 + 105) / 2 - 727.5 = 3105 - 727.5 = 2377.5, so
    // the half twip survives.
    EXPECT_EQ(f.cmdOK.left, 2377.5);
}

TEST_F(MaxiboxTest, NoOkLeavesOnlyCancel) {
    user([](frmMSGBox& f) {
        EXPECT_FALSE(f.cmdOK.visible);
        FakeWindowSystem::tick(f.chkConfirm);
        // With OK hidden, ticking does not close the dialog while Cancel is still shown.
        EXPECT_TRUE(f.loaded);
        FakeWindowSystem::click(f.cmdCancel);
    });
    EXPECT_FALSE(ask("Tick me", "", "Stay"));
}

TEST_F(MaxiboxTest, TickClosesADialogWithoutButtons) {
    user([](frmMSGBox& f) {
        f.Form_Paint();
        FakeWindowSystem::tick(f.chkConfirm);
        // With both buttons hidden, the tick itself closes and unloads the dialog, and ask sees
        // true.
        EXPECT_FALSE(f.loaded);
    });
    EXPECT_TRUE(ask("Tick me", "", ""));
}

// Three calls share one World. The first two hide controls, and the third must still find every
// control visible, OK at its designed left and the box unticked.
TEST_F(MaxiboxTest, EachCallStartsFromTheDesign) {
    user([](frmMSGBox& f) { FakeWindowSystem::tick(f.chkConfirm); });
    EXPECT_TRUE(ask("Tick me", "", ""));
    user([](frmMSGBox& f) { FakeWindowSystem::click(f.cmdCancel); });
    EXPECT_FALSE(ask("", "", "Stay"));

    user([](frmMSGBox& f) {
        for (Control* c : {&f.chkConfirm, &f.cmdOK, &f.cmdCancel}) EXPECT_TRUE(c->visible);
        EXPECT_EQ(f.cmdOK.left, 1680);
        EXPECT_EQ(f.chkConfirm.value(), 0);
        FakeWindowSystem::click(f.cmdCancel);
    });
    EXPECT_FALSE(ask());
    EXPECT_EQ(shows, 3);
}

TEST_F(MaxiboxTest, HiddenWithoutAnAnswerIsNoAndUnloaded) {
    // Hiding the form from outside, with no click, makes Maxibox return false and still unload it.
    user([this](frmMSGBox& f) { w.windows.hide(f); });
    EXPECT_FALSE(ask());
    EXPECT_TRUE(w.windows.loadedForms.empty());
}

TEST_F(MaxiboxTest, FailureGivesTheSorryMessageAndNo) {
    // Even an answer already given before the failure is dropped.
    for (bool answeredFirst : {false, true}) {
        // A fresh World each round, so the box count of the first round does not carry into the
        // second.
        World world;
        world.windows.onModal = [&](Form& f) {
            if (answeredFirst) world.ctx.intMaxiboxResult = -1;
            // Maxibox must catch the Failure thrown inside the modal showing, so it does not leave
            // the call.
            throw Failure(err::OutOfMemory);
            (void)f;
        };
        EXPECT_FALSE(Maxibox(world.ctx, "m", "t", "c", "OK", "Cancel"));
        EXPECT_EQ(world.ctx.intMaxiboxResult, 0);
        // Exactly one box is shown, with style 16, the bilingual text and its title.
        ASSERT_EQ(world.windows.boxes.size(), 1u);
        EXPECT_EQ(world.windows.boxes[0].prompt,
                  "Error in Maxibox Function. Please notify Tolvane\r\n\r\n"
                  "Fehler in der Maxibox-Funktion. Bitte melden Sie diesen Fehler an Tolvane!");
        EXPECT_EQ(world.windows.boxes[0].style, 16);
        EXPECT_EQ(world.windows.boxes[0].title, "Sorry....");
        EXPECT_TRUE(world.windows.loadedForms.empty());
    }
}

}  // namespace
