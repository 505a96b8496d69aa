#include <gtest/gtest.h>

#include "remote/ProgressLine.h"

using namespace tolvane;

namespace {

struct LineCase {
    std::int64_t received;
    std::int64_t total;
    double rate;
    const char* english;
    const char* german;
};

TEST(ProgressLineTest, UnitsRoundingAndLanguages) {
    const LineCase cases[] = {
        {12'300'000, 45'600'000, 8'100'000, "12.3 of 45.6 MB — 8.1 MB/s — 5 s left",
         "12,3 von 45,6 MB — 8,1 MB/s — noch 5 s"},
        // Nothing yet, no speed yet.
        {0, 45'600'000, -1, "0.0 of 45.6 MB", "0,0 von 45,6 MB"},
        // What arrived rounds down, the size to the nearest: never "45.6 of 45.6" early.
        {45'599'999, 45'600'000, -1, "45.5 of 45.6 MB", "45,5 von 45,6 MB"},
        // Bytes are whole; the size's unit is shared.
        {512, 999, 100, "512 of 999 B — 100 B/s — 5 s left", "512 von 999 B — 100 B/s — noch 5 s"},
        {0, 0, -1, "0 of 0 B", "0 von 0 B"},
        // From 100 on no decimal; a size that rounds to 1000 takes the next unit.
        {150'000'000, 999'600'000, 1'000'000, "0.1 of 1.0 GB — 1.0 MB/s — 14 min 10 s left",
         "0,1 von 1,0 GB — 1,0 MB/s — noch 14 min 10 s"},
        {123'456, 456'789, 999'999, "123 of 457 kB — 1.0 MB/s — 1 s left",
         "123 von 457 kB — 1,0 MB/s — noch 1 s"},
        // No size announced: no time left either.
        {12'345'678, -1, 2'500, "12.3 MB — 2.5 kB/s", "12,3 MB — 2,5 kB/s"},
        {999, -1, -1, "999 B", "999 B"},
        // A stall: the speed says so, the time left is left out.
        {1'000'000, 2'000'000, 0, "1.0 of 2.0 MB — 0 B/s", "1,0 von 2,0 MB — 0 B/s"},
        // Long waits in hours.
        {0, 4'000'000'000, 1'000, "0.0 of 4.0 GB — 1.0 kB/s — 1111 h 6 min left",
         "0,0 von 4,0 GB — 1,0 kB/s — noch 1111 h 6 min"},
        // More than announced: the size was wrong and is not shown.
        {3'000, 2'000, -1, "3.0 kB", "3,0 kB"},
        {2'500'000'000'000, 3'000'000'000'000, -1, "2.5 of 3.0 TB", "2,5 von 3,0 TB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(progressLine(c.received, c.total, c.rate, true), c.english);
        EXPECT_EQ(progressLine(c.received, c.total, c.rate, false), c.german);
    }
}

TEST(ProgressLineTest, DurationsAndSizes) {
    EXPECT_EQ(formatDuration(0), "0 s");
    EXPECT_EQ(formatDuration(59), "59 s");
    EXPECT_EQ(formatDuration(60), "1 min 0 s");
    EXPECT_EQ(formatDuration(3599), "59 min 59 s");
    EXPECT_EQ(formatDuration(3600), "1 h 0 min");
    EXPECT_EQ(formatSize(99'949, true), "99.9 kB");
    EXPECT_EQ(formatSize(99'950, true), "100 kB");
    EXPECT_EQ(formatSize(999'499, false), "999 kB");
    EXPECT_EQ(formatSize(999'500, false), "1,0 MB");
}

TEST(ProgressMeterTest, AtMostFourLinesASecondWithTheSpeedOfTheLastSeconds) {
    ProgressMeter meter;
    const std::int64_t total = 100'000'000;
    auto line = meter.update(1000, 0, total, true);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "0 of 100 MB");
    // Sooner than a quarter second after the last line: nothing new.
    EXPECT_FALSE(meter.update(1249, 4096, total, true));
    // No speed before a second was seen.
    EXPECT_EQ(meter.update(1250, 1'000'000, total, true), "1 of 100 MB");
    // 2 MB/s for a second.
    EXPECT_TRUE(meter.update(1500, 1'000'000, total, true));
    EXPECT_TRUE(meter.update(1750, 1'500'000, total, true));
    EXPECT_EQ(meter.update(2000, 2'000'000, total, true), "2 of 100 MB — 2.0 MB/s — 49 s left");
    // Then the server stalls: the speed falls to nothing within the span.
    std::optional<std::string> last;
    for (std::int64_t t = 2250; t <= 2000 + ProgressMeter::kSpanMs + 250; t += 250)
        last = meter.update(t, 2'000'000, total, true);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, "2 of 100 MB — 0 B/s");
    // And picks up: 1 MB in the next second is read against the last few seconds only.
    for (std::int64_t t = 5500, b = 2'250'000; t <= 6250; t += 250, b += 250'000)
        last = meter.update(t, b, total, false);
    EXPECT_EQ(*last, "3 von 100 MB — 333 kB/s — noch 4 min 52 s");
}

}  // namespace
