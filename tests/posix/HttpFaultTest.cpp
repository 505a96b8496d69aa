// A server that answers with something other than the file, or too much of it, or too slowly,
// met through the whole program: the old file is kept byte for byte, nothing is registered,
// and the user is told.
#include <set>

#include "RealRing.h"
#include "remote/frmShowDownload.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs a one-entry download against a server told to answer badly, once per fault rule. Each case
// checks that the old file stays byte for byte with no other file beside it, that the settings
// file is unchanged, that an error box names the fault and that the closing box lists the file. A
// second test stalls the body and clicks Cancel from the yield hook while the read waits. It
// measures the time until the first message box and checks that the whole run used one connection.
// namesIn sorts directory listings so they compare as vectors.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Hostile {
    const char* what;
    const char* rule;  // on /money/big.cls
    const char* told;  // in the error message
};

// Lets gtest print a case by its what text instead of its bytes.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.what; }

class HostileAnswerTest : public RealRing, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileAnswerTest, KeepsTheOldFileRegistersNothingAndSaysSo) {
    const auto& c = GetParam();
    fs::create_directories(folder());
    spit(folder() / "big.cls", "OLD BIG");
    storeLanguage("EN");
    // Read before build, so any write by the run shows as a difference.
    const std::string settingsBefore = slurp(settingsPath());
    // The rule is tied to /money/big.cls alone.
    server->fault("/money/big.cls", c.rule);
    build();
    start();
    pickAndRun({"DEF: Big"});

    const auto* error = box("Error in download");
    ASSERT_TRUE(error) << boxes();
    // The error box has style 16, while the closing box below has 48.
    EXPECT_EQ(error->style, 16);
    EXPECT_NE(error->prompt.find(c.told), std::string::npos) << error->prompt;
    EXPECT_EQ(slurp(folder() / "big.cls"), "OLD BIG");
    // Only big.cls is in the folder, so no partial or temporary file was left beside it.
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"big.cls"});
    const auto* done = box("Tolvane Download-Manager");
    ASSERT_TRUE(done) << boxes();
    EXPECT_EQ(done->style, 48);
    // The closing box lists big.cls on a line of its own.
    EXPECT_NE(done->prompt.find("\r\nbig.cls"), std::string::npos) << done->prompt;
    EXPECT_EQ(slurp(settingsPath()), settingsBefore);
}

const char kOpenFailed[] = "An error occurred calling InternetOpenUrl function";

// Test names come from each case's what, and each told string is searched for inside the prompt.
INSTANTIATE_TEST_SUITE_P(
    Server, HostileAnswerTest,
    ::testing::Values(
        Hostile{"status204", "status 204", kOpenFailed},
        Hostile{"status299", "status 299", kOpenFailed},
        Hostile{"status300", "status 300", kOpenFailed},
        Hostile{"status302WithoutLocation", "status 302", kOpenFailed},
        Hostile{"status304", "status 304", kOpenFailed},
        Hostile{"unasked206", "unasked-206", kOpenFailed},
        Hostile{"shortResume", "short-resume 200000", "did not continue the file"},
        Hostile{"changedResume", "changed-resume 200000", "the file changed on the server"},
        Hostile{"endlessBody", "endless", "larger than the limit of 4 MiB"},
        Hostile{"underTheMinimumRate", "trickle 4 100 no-ranges", "less than 64 bytes in 1 s"},
        Hostile{"hexLength", "length 0x4f66", kOpenFailed},
        Hostile{"overflowingLength", "length 99999999999999999999999", kOpenFailed},
        Hostile{"differingLengths", "length 20326 100", kOpenFailed},
        Hostile{"differingLengthsTheOtherWay", "length 100 20326", kOpenFailed},
        Hostile{"chunkedCutBeforeTheLastChunk", "chunked-cut 5000 no-ranges", "interrupted"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(RealRing, CancelDuringAWaitEndsTheDownloadAsACancelAtOnce) {
    fs::create_directories(folder());
    spit(folder() / "big.cls", "OLD BIG");
    storeLanguage("EN");
    const std::string settingsBefore = slurp(settingsPath());
    // The headers come, then nothing: the read waits, and only the wait hook runs the events.
    server->fault("/money/big.cls", "stall 10");
    build();
    start();
    std::optional<Clock::time_point> shown, clicked, told;
    // Clicks Cancel once, 300 ms after the download form is first seen at a yield, so the click
    // lands while the stalled read is waiting.
    windows.onYield = [&](int) {
        auto form = std::dynamic_pointer_cast<frmShowDownload>(windows.find("frmShowDownload"));
        if (!form || clicked) return;
        if (!shown) shown = Clock::now();
        if (Clock::now() - *shown < 300ms) return;
        clicked = Clock::now();
        fake::FakeWindowSystem::click(form->cmdCancel);
    };
    // Only the first message box is recorded; its time counts as the end of the download.
    windows.onMessageBox = [&](const fake::MessageBoxCall&) {
        if (!told) told = Clock::now();
    };
    pickAndRun({"DEF: Big"});

    // clicked is set only if yields ran while the download form was up.
    ASSERT_TRUE(clicked) << "the events ran while the read waited";
    ASSERT_TRUE(told);
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(*told - *clicked);
    std::printf("cancel clicked during a wait: the download ended %lld ms later\n",
                static_cast<long long>(latency.count()));
    // The bound is 2000 ms; the message names the tighter target.
    EXPECT_LT(latency, 2000ms) << "within 100 ms, with slack for a busy machine";
    // A cancel shows no download error box.
    EXPECT_FALSE(box("Error in download")) << boxes();
    EXPECT_EQ(slurp(folder() / "big.cls"), "OLD BIG");
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"big.cls"});
    EXPECT_EQ(slurp(settingsPath()), settingsBefore);
    // One connection served the whole run: the version, the list and the download.
    std::set<std::string> ports;
    // Each connection has its own client port, so a single port means every request went over the
    // same connection.
    for (auto& r : server->requests()) ports.insert(r["remote_port"]);
    std::printf("whole run: %zu request(s) over %zu connection(s)\n", server->requests().size(),
                ports.size());
    EXPECT_EQ(ports.size(), 1u);
}

}  // namespace
}  // namespace tolvane::testing
