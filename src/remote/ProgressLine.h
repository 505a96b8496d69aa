#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace tolvane {

// The line under the progress bar: what has arrived, of how much when the server said, how
// fast and how long still, e.g. "12.3 of 45.6 MB — 8.1 MB/s — 4 s left" or
// "12,3 von 45,6 MB — 8,1 MB/s — noch 4 s".
//
// Sizes count in steps of 1000 (B, kB, MB, GB, TB): one decimal below 100, whole numbers from
// 100 on, bytes always whole; what arrived is written as precisely as the size. What arrived
// rounds down and the time left up, so the line never claims more than is there; the size and
// the speed round to the nearest. Both amounts share
// the unit of the size. total < 0: no size known; bytesPerSecond < 0: no speed known yet.
std::string progressLine(std::int64_t received, std::int64_t total, double bytesPerSecond,
                         bool english);

// "1.5 MB" / "1,5 MB", rounded to the nearest.
std::string formatSize(std::int64_t bytes, bool english);
// "4 s", "2 min 5 s", "1 h 3 min"; whole seconds.
std::string formatDuration(std::int64_t seconds);

// Turns the bytes counted so far into a new line at most four times a second, with the speed
// over the last few seconds, so that a stall shows as a falling speed and not as the old one.
class ProgressMeter {
public:
    static constexpr std::int64_t kIntervalMs = 250;
    static constexpr std::int64_t kSpanMs = 3000;        // the speed is measured over this
    static constexpr std::int64_t kFirstSpeedMs = 1000;  // and shown once this much was seen

    // The line to show now, or nothing when the last one is still fresh.
    std::optional<std::string> update(std::int64_t nowMs, std::int64_t received, std::int64_t total,
                                      bool english);

private:
    struct Sample {
        std::int64_t ms;
        std::int64_t bytes;
    };
    std::deque<Sample> samples_;
};

}  // namespace tolvane
