// The mail-notice box of the selection window through the real HTTP client, against
// tools/vendor-server's subscription script; the user and the settings are scripted.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "VendorServerProcess.h"
#include "fakes/Fakes.h"
#include "platform/posix/CurlHttpClient.h"
#include "platform/posix/PosixServices.h"
#include "start/clsRechner.h"
#include "ui/frmDownload.h"

namespace tolvane {
namespace {

using testing::VendorServerProcess;
using namespace std::chrono_literals;

// Each expected box text is compared whole against the shown prompts, so the "\r\n" inside this
// one must match exactly.
const std::string kThanks =
    "Thank you for transmitting your Mail-Address. You will now receive \r\ninformation by mail "
    "when a new version is downloadable by E-Mail.";
const std::string kFarewell = "You will not receive any further mail messages from Tolvane.";
const std::string kFailed = "fehlgeschlagen";
// subscriptions() counts only requests to this path, so any other request the server records does
// not affect the counts below.
const std::string kScript = "/cgi/rechner/newsletter.pl";

// A writable, null-terminated argument array with argc 1, which PosixServices takes as the program
// path with no further arguments.
char arg0[] = "/opt/tolvane/tolvane-download-manager";
char* argv0[] = {arg0, nullptr};

// Each test gets its own vendor server process, fake windows, settings and shell, together with
// the real curl client. Members are built in declaration order, so server and the fakes already
// exist when ctx takes them and server.base().
struct MailRealTest : ::testing::Test {
    VendorServerProcess server;
    PosixServices sys{1, argv0};
    CurlHttpClient http{CurlHttpClient::Timeouts{2000ms, 5s}};
    fake::FakeWindowSystem windows;
    fake::FakeSettingsStore store;
    fake::FakeShellFactory shell;
    Context ctx{sys, windows, store, http, shell, server.base()};
    std::shared_ptr<frmDownload> form;

    // Settings/Version 2.1 and Quarnel/Version 1.3 with language EN give the version parameter
    // "R2.1_B1.3_EN" that the tests check.
    MailRealTest() {
        ctx.strLanguage = "EN";
        store.set("Settings", "Version", "2.1");
        store.set("Quarnel", "Version", "1.3");
    }

    // The form gets its own clsRechner on the same ctx. Calling open() again replaces the form,
    // which TheServersAnswerDecides does once per case after unloading the previous one.
    void open() {
        form = std::make_shared<frmDownload>(ctx);
        form->objRechner = std::make_shared<clsRechner>(ctx);
        windows.show(form, false);
    }

    // Sets the reply the subscription script gives. As TheServersAnswerDecides shows, this reply
    // outranks the script's own judgement of the address.
    void answerWith(const std::string& text) { server.putFile("newsletter-answer", text); }

    // Returns the recorded requests to kScript in arrival order. Each is a map of fields such as
    // method, query, user_agent and the decoded params.*.
    std::vector<std::map<std::string, std::string>> subscriptions() const {
        std::vector<std::map<std::string, std::string>> found;
        for (auto& r : server.requests())
            if (r["path"] == kScript) found.push_back(r);
        return found;
    }

    // Returns the prompt of each message box in the order shown. The input box for the address is
    // not among them, since the first test expects kThanks alone.
    std::vector<std::string> shown() const {
        std::vector<std::string> prompts;
        for (auto& b : windows.boxes) prompts.push_back(b.prompt);
        return prompts;
    }

    std::optional<std::string> setting(const std::string& key) const {
        return store.get("Settings", key);
    }
};

// A tick with a scripted address yields a ticked box, SendMail "1", the stored address and exactly
// one GET with value 1.
TEST_F(MailRealTest, TickAndTypeRegistersTheAddress) {
    open();
    windows.inputAnswers = {"ann@example.de"};

    fake::FakeWindowSystem::tick(form->chkShowInfo);

    EXPECT_EQ(form->chkShowInfo.value(), 1);
    EXPECT_EQ(setting("SendMail"), "1");
    EXPECT_EQ(setting("MailAddress"), "ann@example.de");
    auto sent = subscriptions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(sent[0]["params.value"], "1");
    EXPECT_EQ(sent[0]["params.mail"], "ann@example.de");
    EXPECT_EQ(sent[0]["params.version"], "R2.1_B1.3_EN");
    EXPECT_EQ(sent[0]["user_agent"], "Tolvane Rechner/quarnel v.3.2");
    EXPECT_EQ(shown(), std::vector<std::string>{kThanks});
}

// Each case has its own server, windows and settings, so its request log starts empty and holds
// only the one withdrawal. The real sys, http and shell are shared with the fixture.
TEST_F(MailRealTest, TickAndCancelWithdrawsOnceWithTheStoredAddress) {
    struct Case {
        std::optional<std::string> stored;
        std::vector<std::string> boxes;  // the server says NO to an address without '@'
    };
    for (const Case& c :
         std::vector<Case>{{"old@example.de", {kFarewell}}, {std::nullopt, {kFarewell, kFailed}}}) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        VendorServerProcess fresh;
        fake::FakeWindowSystem users;
        fake::FakeSettingsStore settings;
        if (c.stored) settings.set("Settings", "MailAddress", *c.stored);
        Context context{sys, users, settings, http, shell, fresh.base()};
        context.strLanguage = "EN";
        auto f = std::make_shared<frmDownload>(context);
        f->objRechner = std::make_shared<clsRechner>(context);
        users.show(f, false);
        // The empty list stands for a cancelled input. The box ends clear, yet a withdrawal with
        // value 0 is still sent with the stored address, or with an empty one when none is stored.
        users.inputAnswers = {};  // the user cancels the input box

        fake::FakeWindowSystem::tick(f->chkShowInfo);

        EXPECT_EQ(f->chkShowInfo.value(), 0);
        EXPECT_EQ(settings.get("Settings", "SendMail"), "0");
        EXPECT_EQ(settings.get("Settings", "MailAddress"), c.stored);
        auto log = fresh.requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["params.value"], "0");
        EXPECT_EQ(log[0]["params.mail"], c.stored.value_or(""));
        std::vector<std::string> prompts;
        for (auto& b : users.boxes) prompts.push_back(b.prompt);
        EXPECT_EQ(prompts, c.boxes);
    }
}

// A stored SendMail "1" loads as a ticked box without sending anything. The tick then clears it
// and sends the withdrawal.
TEST_F(MailRealTest, ClearingWithdrawsAndKeepsTheAddress) {
    store.set("Settings", "SendMail", "1");
    store.set("Settings", "MailAddress", "ann@example.de");
    open();
    ASSERT_EQ(form->chkShowInfo.value(), 1);
    EXPECT_TRUE(subscriptions().empty()) << "loading the stored state sends nothing";

    fake::FakeWindowSystem::tick(form->chkShowInfo);

    EXPECT_EQ(setting("SendMail"), "0");
    EXPECT_EQ(setting("MailAddress"), "ann@example.de");
    auto sent = subscriptions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params.value"], "0");
    EXPECT_EQ(sent[0]["params.mail"], "ann@example.de");
    EXPECT_EQ(shown(), std::vector<std::string>{kFarewell});
}

// The first click subscribes with the scripted address. The second withdraws with the address the
// first stored, so the log holds value 1 and then value 0.
TEST_F(MailRealTest, LabelClickActsAsTheBox) {
    open();
    windows.inputAnswers = {"ann@example.de"};
    fake::FakeWindowSystem::click(form->lblShowInfo);
    EXPECT_EQ(form->chkShowInfo.value(), 1);
    fake::FakeWindowSystem::click(form->lblShowInfo);
    EXPECT_EQ(form->chkShowInfo.value(), 0);

    auto sent = subscriptions();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["params.value"], "1");
    EXPECT_EQ(sent[1]["params.value"], "0");
    EXPECT_EQ(sent[1]["params.mail"], "ann@example.de");
    EXPECT_EQ(setting("SendMail"), "0");
    EXPECT_EQ(shown(), (std::vector<std::string>{kThanks, kFarewell}));
}

TEST_F(MailRealTest, TheServersAnswerDecides) {
    struct Case {
        std::string answer;
        std::string address;
        std::vector<std::string> boxes;
    };
    // The answer file wins over the script's own judgement of the address.
    for (const Case& c : std::vector<Case>{{"YES", "no-at-sign", {kThanks}},
                                           {"NO", "ann@example.de", {kFailed}},
                                           {"maybe", "ann@example.de", {kFailed}}}) {
        // The fixture is reused across cases. Boxes are cleared, SendMail is reset to "0" and the
        // form is reopened and then unloaded at the end, so every case starts from a clear box.
        SCOPED_TRACE(c.answer);
        windows.boxes.clear();
        answerWith(c.answer);
        store.set("Settings", "SendMail", "0");
        open();
        windows.inputAnswers = {c.address};

        fake::FakeWindowSystem::tick(form->chkShowInfo);

        EXPECT_EQ(shown(), c.boxes);
        // A refusal leaves the box clear and the store saying so.
        const bool subscribed = c.boxes == std::vector<std::string>{kThanks};
        // "maybe" counts as a refusal just like "NO". The address is stored in every case, whether
        // or not the server accepts it.
        EXPECT_EQ(setting("SendMail"), subscribed ? "1" : "0");
        EXPECT_EQ(form->chkShowInfo.value(), subscribed ? 1 : 0);
        EXPECT_EQ(setting("MailAddress"), c.address);
        windows.unload(*form);
    }
}

TEST_F(MailRealTest, AddressArrivesIntactAsOneParameter) {
    open();
    const std::string address = "ann&value=1 #\xC3\xBC@x.de";  // "ann&value=1 #ü@x.de"
    windows.inputAnswers = {address};

    fake::FakeWindowSystem::tick(form->chkShowInfo);

    auto sent = subscriptions();
    ASSERT_EQ(sent.size(), 1u);
    // &, =, space and # are escaped, so the address cannot split into extra parameters, while @
    // stays as is. The two UTF-8 bytes of the umlaut go out as the single byte %FC.
    EXPECT_EQ(sent[0]["query"], "value=1&mail=ann%26value%3D1%20%23%FC@x.de&version=R2.1_B1.3_EN");
    EXPECT_EQ(sent[0]["params.value"], "1");
    EXPECT_EQ(sent[0]["params.mail"], "ann&value=1 #\xFC@x.de");  // Windows-1252 on the wire
    EXPECT_EQ(sent[0]["params.version"], "R2.1_B1.3_EN");
    // The settings store keeps the address in the UTF-8 form the user typed, not in the encoding
    // sent on the wire.
    EXPECT_EQ(setting("MailAddress"), address);
    EXPECT_EQ(shown(), std::vector<std::string>{kThanks});
}

}  // namespace
}  // namespace tolvane
