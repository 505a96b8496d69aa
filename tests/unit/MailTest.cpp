/*
 * Tests the download window's newsletter option. Ticking chkShowInfo, or clicking lblShowInfo,
 * asks for a mail address, stores SendMail and MailAddress under Settings, sends one request
 * through clsRechner and shows a box in the chosen language. Clearing it withdraws using the
 * stored address. Each test builds a World holding the settings store, the HTTP exchange, the
 * window system and the shared context, then shows a frmDownload with its clsRechner attached. The
 * query carries value 1 or 0, the encoded address and a tag R<program version>_B<Quarnel
 * version>_<language>, and the reply's first eight bytes decide the outcome.
 */
#include <gtest/gtest.h>

#include "fakes/Fakes.h"
#include "start/clsRechner.h"
#include "ui/frmDownload.h"

using namespace tolvane;
using namespace tolvane::fake;

namespace {

// The base of every expected request; url appends the three parameters in a fixed order.
const std::string kScript = "http://vendor.test/cgi/rechner/newsletter.pl?";

// For one language: the prompt for the address, the text shown on withdrawing, and the thanks
// after subscribing.
struct Texts {
    std::string prompt, farewell, thanks;
};

const Texts kEnglish = {
    "Please enter your valid e-mail address. Tolvane will treat this e-mail address "
    "confidentially. Your mail-address is not given to any third party and also not used for "
    "spam.",
    "You will not receive any further mail messages from Tolvane.",
    "Thank you for transmitting your Mail-Address. You will now receive \r\ninformation by mail "
    "when a new version is downloadable by E-Mail."};
// These texts are used when strLanguage is SG.
const Texts kGerman = {
    "Bitte geben Sie Ihre gültige E-Mail Adresse ein. Tolvane wird Ihre Mail-Adresse vertraulich "
    "behandeln, sie nicht Dritten übergeben und auch nicht für Spam verwenden.",
    "Sie werden ab sofort keine weiteren Mails von Tolvane erhalten.",
    "Danke, dass Sie Ihre E-Mail Adresse übermittelt haben. Sie werden von nun an \r\neine "
    "Meldung per E-Mail erhalten, wenn eine neue Version verfügbar ist."};

// Fixture for tests that need a single form. The constructor stores versions 2.1 and 1.3, which
// give the default tag R2.1_B1.3_EN.
struct MailTest : ::testing::Test {
    World w;
    std::shared_ptr<frmDownload> form;

    MailTest() {
        w.store.set("Settings", "Version", "2.1");
        w.store.set("Quarnel", "Version", "1.3");
    }
    // The language goes into the context before the form is built, and the form gets its own
    // clsRechner before it is shown.
    void open(const std::string& language = "EN") {
        w.ctx.strLanguage = language;
        form = std::make_shared<frmDownload>(w.ctx);
        form->objRechner = std::make_shared<clsRechner>(w.ctx);
        w.windows.show(form, false);
    }
    // Builds the expected request from a value, an already encoded address and a tag. For example,
    // url("1", "b") is the script followed by value=1&mail=b&version=R2.1_B1.3_EN.
    static std::string url(const std::string& value, const std::string& mail,
                           const std::string& tag = "R2.1_B1.3_EN") {
        return kScript + "value=" + value + "&mail=" + mail + "&version=" + tag;
    }
    // Registers the reply for exactly that URL. A request for any other URL finds no reply, as in
    // the no-server case of TheAnswerDecides.
    void answer(const std::string& url, const std::string& body) { w.http.responses[url] = {body}; }
    // The URLs of all requests opened, in order.
    std::vector<std::string> requested() const {
        std::vector<std::string> urls;
        for (auto& o : w.http.opens) urls.push_back(o.url);
        return urls;
    }
    // The texts of all message boxes shown, in order.
    std::vector<std::string> prompts() const {
        std::vector<std::string> p;
        for (auto& b : w.windows.boxes) p.push_back(b.prompt);
        return p;
    }
    std::optional<std::string> setting(const std::string& key) const {
        return w.store.get("Settings", key);
    }
};

// Each language runs in its own World. The box must end ticked and the prompt be asked once. Both
// settings must be written, with exactly one request sent using the program's user agent and one
// thanks box titled Mail-Newsletter.
TEST_F(MailTest, TickAndTypeStoresSendsAndThanksInBothLanguages) {
    for (const auto& [language, texts] :
         std::vector<std::pair<std::string, Texts>>{{"EN", kEnglish}, {"SG", kGerman}}) {
        World world;
        world.store.set("Settings", "Version", "2.1");
        world.store.set("Quarnel", "Version", "1.3");
        world.ctx.strLanguage = language;
        const std::string expected = url("1", "ann@example.de", "R2.1_B1.3_" + language);
        world.http.responses[expected] = {"YES"};
        auto f = std::make_shared<frmDownload>(world.ctx);
        f->objRechner = std::make_shared<clsRechner>(world.ctx);
        world.windows.show(f, false);
        world.windows.inputAnswers = {"ann@example.de"};

        FakeWindowSystem::tick(f->chkShowInfo);

        EXPECT_EQ(f->chkShowInfo.value(), 1);
        EXPECT_EQ(world.windows.inputPrompts, std::vector<std::string>{texts.prompt});
        // The input box must be raised only once, whatever events the tick sets off.
        EXPECT_EQ(
            std::count(world.windows.events.begin(), world.windows.events.end(), "input:E-Mail"),
            1);
        EXPECT_EQ(world.store.get("Settings", "SendMail"), "1");
        EXPECT_EQ(world.store.get("Settings", "MailAddress"), "ann@example.de");
        ASSERT_EQ(world.http.opens.size(), 1u);
        EXPECT_EQ(world.http.opens[0].url, expected);
        EXPECT_EQ(world.http.opens[0].agent, "Tolvane Rechner/quarnel v.3.2");
        ASSERT_EQ(world.windows.boxes.size(), 1u);
        EXPECT_EQ(world.windows.boxes[0].prompt, texts.thanks);
        EXPECT_EQ(world.windows.boxes[0].style, 64);
        EXPECT_EQ(world.windows.boxes[0].title, "Mail-Newsletter");
    }
}

// With no versions stored, both halves of the tag are empty, giving R_B_SG.
TEST_F(MailTest, VersionTagWithNothingStored) {
    World world;
    world.ctx.strLanguage = "SG";
    auto f = std::make_shared<frmDownload>(world.ctx);
    f->objRechner = std::make_shared<clsRechner>(world.ctx);
    world.windows.show(f, false);
    world.windows.inputAnswers = {"x"};
    FakeWindowSystem::tick(f->chkShowInfo);
    ASSERT_EQ(world.http.opens.size(), 1u);
    EXPECT_EQ(world.http.opens[0].url, url("1", "x", "R_B_SG"));
}

// No input answer is queued here. The box is cleared again and SendMail becomes 0. The withdrawal
// goes out once, with the address stored earlier or with none.
TEST_F(MailTest, TickAndCancelWithdrawsOnceWithTheEarlierAddress) {
    for (const std::optional<std::string>& earlier :
         {std::optional<std::string>("old@example.de"), std::optional<std::string>()}) {
        SCOPED_TRACE(earlier.value_or("(no address stored)"));
        World world;
        world.store.set("Settings", "Version", "2.1");
        world.store.set("Quarnel", "Version", "1.3");
        if (earlier) world.store.set("Settings", "MailAddress", *earlier);
        // Without a stored address, the withdrawal carries an empty mail parameter.
        const std::string expected = url("0", earlier ? "old@example.de" : "");
        world.http.responses[expected] = {"YES"};
        world.ctx.strLanguage = "EN";
        auto f = std::make_shared<frmDownload>(world.ctx);
        f->objRechner = std::make_shared<clsRechner>(world.ctx);
        world.windows.show(f, false);

        FakeWindowSystem::tick(f->chkShowInfo);  // the input box is cancelled

        EXPECT_EQ(f->chkShowInfo.value(), 0);
        EXPECT_EQ(world.store.get("Settings", "SendMail"), "0");
        // A cancel writes no address, so the stored one stays, or stays absent.
        EXPECT_EQ(world.store.get("Settings", "MailAddress"), earlier);
        ASSERT_EQ(world.http.opens.size(), 1u);
        EXPECT_EQ(world.http.opens[0].url, expected);
        ASSERT_EQ(world.windows.boxes.size(), 1u);
        EXPECT_EQ(world.windows.boxes[0].prompt, kEnglish.farewell);
        EXPECT_EQ(world.windows.boxes[0].style, 64);
        EXPECT_EQ(world.windows.boxes[0].title, "Mail-Newsletter");
    }
}

TEST_F(MailTest, ClearingByLabelOrBoxWithdrawsAndKeepsTheAddress) {
    // The window opens ticked from the store; the label and the box then act alike.
    std::vector<std::vector<std::string>> seen;
    // Both runs record their events, requests and box texts, and the records must be identical, so
    // clicking the label acts the same as clearing the box.
    for (bool byLabel : {true, false}) {
        World world;
        world.store.set("Settings", "SendMail", "1");
        world.store.set("Settings", "MailAddress", "ann@example.de");
        world.store.set("Settings", "Version", "2.1");
        world.store.set("Quarnel", "Version", "1.3");
        world.http.responses[url("0", "ann@example.de", "R2.1_B1.3_SG")] = {"YES"};
        world.ctx.strLanguage = "SG";
        auto f = std::make_shared<frmDownload>(world.ctx);
        f->objRechner = std::make_shared<clsRechner>(world.ctx);
        world.windows.show(f, false);
        ASSERT_EQ(f->chkShowInfo.value(), 1);
        // Opening already ticked from the store sends nothing.
        ASSERT_TRUE(world.http.opens.empty());

        if (byLabel)
            FakeWindowSystem::click(f->lblShowInfo);
        else
            FakeWindowSystem::tick(f->chkShowInfo);

        EXPECT_EQ(f->chkShowInfo.value(), 0);
        EXPECT_EQ(world.store.get("Settings", "SendMail"), "0");
        EXPECT_EQ(world.store.get("Settings", "MailAddress"), "ann@example.de");
        // Clearing never asks for an address.
        EXPECT_TRUE(world.windows.inputPrompts.empty());
        std::vector<std::string> record = world.windows.events;
        for (auto& o : world.http.opens) record.push_back(o.url);
        for (auto& b : world.windows.boxes) record.push_back(b.prompt);
        seen.push_back(record);
    }
    EXPECT_EQ(seen[0], seen[1]);
    // The record must also hold the German farewell and the withdrawal with the kept address.
    EXPECT_NE(std::find(seen[0].begin(), seen[0].end(), kGerman.farewell), seen[0].end());
    EXPECT_NE(std::find(seen[0].begin(), seen[0].end(), url("0", "ann@example.de", "R2.1_B1.3_SG")),
              seen[0].end());
}

// A click on the label ticks the box too, so it asks for the address and subscribes.
TEST_F(MailTest, LabelTicksTooAndAsksForTheAddress) {
    open();
    answer(url("1", "b"), "YES");
    w.windows.inputAnswers = {"b"};
    FakeWindowSystem::click(form->lblShowInfo);
    EXPECT_EQ(form->chkShowInfo.value(), 1);
    EXPECT_EQ(requested(), std::vector<std::string>{url("1", "b")});
    EXPECT_EQ(prompts(), std::vector<std::string>{kEnglish.thanks});
}

// Each reply is tried both when ticking and when clearing. Only an exact upper-case YES within the
// first 8 bytes counts, even next to NO. In ok:YES\r\n it sits at offset 3, while in 12345678YES
// it sits at offset 8, just past what is read. A failed open or read, or no reply at all, fails
// too.
TEST_F(MailTest, TheAnswerDecides) {
    struct Case {
        std::string name;
        std::optional<FakeResponse> response;  // none: the server is not reached
        bool failed;
    };
    const std::vector<Case> cases = {
        {"YES", FakeResponse{"YES"}, false},
        {"YES within the first 8 bytes", FakeResponse{"ok:YES\r\n"}, false},
        {"YES and NO", FakeResponse{"NO YES"}, false},
        {"NO", FakeResponse{"NO"}, true},
        {"lower case", FakeResponse{"yes"}, true},
        {"neither", FakeResponse{"OK"}, true},
        {"empty body", FakeResponse{""}, true},
        {"YES beyond the 8 bytes read", FakeResponse{"12345678YES"}, true},
        {"open fails", FakeResponse{"YES", {}, true}, true},
        {"read fails", FakeResponse{"YES", {}, false, 0}, true},
        {"no server", std::nullopt, true},
    };
    for (const Case& c : cases) {
        for (bool tick : {true, false}) {
            SCOPED_TRACE(c.name + (tick ? " (ticking)" : " (clearing)"));
            World world;
            world.store.set("Settings", "Version", "2.1");
            world.store.set("Quarnel", "Version", "1.3");
            world.store.set("Settings", "MailAddress", "a");
            // The clearing runs start from a ticked box.
            if (!tick) world.store.set("Settings", "SendMail", "1");
            // A buffer left holding "YES" by an earlier exchange must not count.
            world.ctx.strBuffer = "YESYESYE";
            if (c.response) world.http.responses[url(tick ? "1" : "0", "a")] = *c.response;
            world.ctx.strLanguage = "EN";
            auto f = std::make_shared<frmDownload>(world.ctx);
            f->objRechner = std::make_shared<clsRechner>(world.ctx);
            world.windows.show(f, false);
            world.windows.inputAnswers = {"a"};

            FakeWindowSystem::tick(f->chkShowInfo);

            // Clearing shows the farewell before the outcome. A failure adds the failure box, and
            // only a successful tick shows the thanks.
            std::vector<std::string> expected;
            if (!tick) expected.push_back(kEnglish.farewell);
            if (c.failed) expected.push_back("fehlgeschlagen");
            if (tick && !c.failed) expected.push_back(kEnglish.thanks);
            std::vector<std::string> shown;
            for (auto& b : world.windows.boxes) shown.push_back(b.prompt);
            EXPECT_EQ(shown, expected);
            for (auto& b : world.windows.boxes) {
                if (b.prompt != "fehlgeschlagen") continue;
                EXPECT_EQ(b.style, 0);
                EXPECT_EQ(b.title, "");  // the program's own title
            }
            // Exactly one request is made whatever the outcome, so a failure is not retried.
            EXPECT_EQ(world.http.opens.size(), 1u);
            // A refused subscription leaves the box clear and says so in the store, without
            // asking or sending again.
            const bool subscribed = tick && !c.failed;
            EXPECT_EQ(f->chkShowInfo.value(), subscribed ? 1 : 0);
            EXPECT_EQ(world.store.get("Settings", "SendMail"), subscribed ? "1" : "0");
            EXPECT_EQ(world.store.get("Settings", "MailAddress"), "a");
        }
    }
}

// Each reply overwrites strBuffer from the front, and strResult grows by the whole buffer. YES
// turns 2.1__1.3 into YES__1.3, then NO turns that into NOS__1.3. The second answer must still be
// read as NO, although YES remains in the earlier result.
TEST_F(MailTest, EarlierYesNoLongerHidesALaterNo) {
    w.ctx.strResult = "2.1__1.3";  // left by the version file
    w.ctx.strBuffer = std::string("2.1__1.3");
    answer(url("1", "a"), "YES");
    answer(url("0", "a"), "NO");
    open();
    w.windows.inputAnswers = {"a"};

    FakeWindowSystem::tick(form->chkShowInfo);
    EXPECT_EQ(prompts(), std::vector<std::string>{kEnglish.thanks});
    // The second tick clears the box, so the farewell comes first and the refused withdrawal then
    // adds the failure box.
    FakeWindowSystem::tick(form->chkShowInfo);
    EXPECT_EQ(prompts(),
              (std::vector<std::string>{kEnglish.thanks, kEnglish.farewell, "fehlgeschlagen"}));
    // The shared result still grows by the whole buffer per request.
    EXPECT_EQ(w.ctx.strResult,
              "2.1__1.3"
              "YES__1.3"
              "NOS__1.3");
    EXPECT_EQ(w.ctx.strBuffer, "NOS__1.3");
}

// Characters that would split or end the query are encoded in both the address and the version.
// The expected URL has & as %26, = as %3D, a space as %20, # as %23 and ü as %FC. The sent URL
// therefore keeps only its own two & and three =.
TEST_F(MailTest, AddressAndVersionStayOneParameterEach) {
    w.store.set("Settings", "Version", "2.1&mail=x");
    const std::string address = "ann&value=1 #ü@x.de";
    const std::string expected =
        url("1", "ann%26value%3D1%20%23%FC@x.de", "R2.1%26mail%3Dx_B1.3_EN");
    answer(expected, "YES");
    open();
    w.windows.inputAnswers = {address};

    FakeWindowSystem::tick(form->chkShowInfo);

    EXPECT_EQ(w.store.get("Settings", "MailAddress"), address);  // stored as typed
    ASSERT_EQ(requested(), std::vector<std::string>{expected});
    const std::string sent = requested()[0];
    EXPECT_EQ(sent.find(' '), std::string::npos);
    EXPECT_EQ(sent.find('#'), std::string::npos);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '&'), 2);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '='), 3);
    EXPECT_EQ(prompts(), std::vector<std::string>{kEnglish.thanks});
}

TEST_F(MailTest, AnOrdinaryAddressIsSentAsTyped) {
    // Letters, digits, dots, hyphens, underscores, the apostrophe and ~ ! $ * ( ) , : / ? all pass
    // through unencoded. With nothing stored, the tag is R_B_EN.
    for (const std::string address :
         {"anna.maria-o'neil+tag@mail.example.de", "a_b~c!d$e*f(g)h,i:j/k?l@x.de"}) {
        World world;
        world.ctx.strLanguage = "EN";
        auto f = std::make_shared<frmDownload>(world.ctx);
        f->objRechner = std::make_shared<clsRechner>(world.ctx);
        world.windows.show(f, false);
        world.windows.inputAnswers = {address};
        FakeWindowSystem::tick(f->chkShowInfo);
        ASSERT_EQ(world.http.opens.size(), 1u);
        // Only the plus sign is encoded: a form decoder would read it as a space.
        std::string expected = address;
        if (auto plus = expected.find('+'); plus != std::string::npos)
            expected.replace(plus, 1, "%2B");
        EXPECT_EQ(world.http.opens[0].url, url("1", expected, "R_B_EN"));
    }
}

// ActivateMail resends the box's current state without touching the store or showing anything. The
// box is clear after open, so value 0 goes out with the address stored afterwards.
TEST_F(MailTest, ActivateMailSendsTheBoxStateAsItIsNow) {
    open();
    w.store.set("Settings", "MailAddress", "c");
    answer(url("0", "c"), "YES");
    form->ActivateMail();
    EXPECT_EQ(requested(), std::vector<std::string>{url("0", "c")});
    EXPECT_TRUE(w.windows.boxes.empty());
    EXPECT_EQ(w.store.writes, 0);
}

}  // namespace

TEST_F(MailTest, TheAddressGoesInTheSystemsCodePage) {
    // As the server's texts are read: a letter is its byte in this code page.
    w.sys.useCyrillicCodePage();
    // The expected URL has one escaped byte for the Cyrillic letter, where its UTF-8 form would
    // need two.
    open();
    w.windows.inputAnswers = {"anд@x.ru"};
    FakeWindowSystem::tick(form->chkShowInfo);
    ASSERT_EQ(w.http.opens.size(), 1u);
    EXPECT_EQ(w.http.opens[0].url, url("1", "an%E4@x.ru"));
}
