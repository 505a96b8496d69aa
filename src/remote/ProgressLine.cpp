/*
 * Writes byte counts in decimal units and durations in h/min/s, and joins them into one progress
 * line of received against total, rate and time left. ProgressMeter keeps timed samples of the
 * bytes received, taken at most every kIntervalMs, and measures the rate from the oldest kept
 * sample. Until kFirstSpeedMs has passed it hands progressLine -1, which leaves out rate and time.
 */
#include "remote/ProgressLine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvane {
namespace {

constexpr std::array<const char*, 5> kUnits{"B", "kB", "MB", "GB", "TB"};
constexpr std::array<std::int64_t, 5> kScale{1, 1000, 1000000, 1000000000, 1000000000000};
constexpr char kDash[] = " \u2014 ";

// The unit in which `bytes` reads as 1 to 999 once rounded.
int unitFor(std::int64_t bytes, bool roundDown) {
    int u = 0;
    while (u + 1 < static_cast<int>(kScale.size()) && bytes >= kScale[u + 1]) ++u;
    // Rounding may carry a value into the next unit: 999600 bytes round to 1000 kB, so it is
    // written in MB as "1.0 MB"; 999499 stays "999 kB".
    if (!roundDown && u > 0 && u + 1 < static_cast<int>(kScale.size()) &&
        (bytes + kScale[u] / 2) / kScale[u] >= 1000)
        ++u;
    return u;
}

// whole: no decimal whatever the value, so that what arrived is written as its size is.
std::string number(std::int64_t bytes, int unit, bool roundDown, bool english, bool whole = false) {
    if (unit == 0) return std::to_string(bytes);
    const std::int64_t scale = kScale[unit];
    const std::int64_t tenth = scale / 10;
    // Tenths of the unit, rounded to nearest or down: 1234 bytes in kB give 12, written "1.2".
    const std::int64_t tenths = roundDown ? bytes / tenth : (bytes + tenth / 2) / tenth;
    // Three integer digits leave no room for a decimal: 123456 bytes in kB give "123".
    if (whole || tenths >= 1000)
        return std::to_string(roundDown ? bytes / scale : (bytes + scale / 2) / scale);
    return std::to_string(tenths / 10) + (english ? "." : ",") + std::to_string(tenths % 10);
}

}  // namespace

std::string formatSize(std::int64_t bytes, bool english) {
    const int unit = unitFor(bytes, false);
    return number(bytes, unit, false, english) + " " + kUnits[unit];
}

std::string formatDuration(std::int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

std::string progressLine(std::int64_t received, std::int64_t total, double bytesPerSecond,
                         bool english) {
    if (received < 0) received = 0;
    if (total >= 0 && received > total) total = -1;  // a size that was wrong says nothing
    std::string line;
    if (total >= 0) {
        const int unit = unitFor(total, false);
        const std::string size = number(total, unit, false, english);
        // When the total is written without a decimal, the received part is too, so the two line
        // up, as in "12 of 123 MB".
        const bool whole = size.find_first_of(".,") == std::string::npos;
        // Rounded down until the last byte is there.
        line = (received == total ? size : number(received, unit, true, english, whole)) +
               (english ? " of " : " von ") + size + " " + kUnits[unit];
    } else {
        const int unit = unitFor(received, true);
        line = number(received, unit, true, english) + " " + kUnits[unit];
    }
    if (!(bytesPerSecond >= 0)) return line;  // also NaN
    // The clamp keeps infinity and huge rates within int64 for llround.
    const auto rate = static_cast<std::int64_t>(std::llround(std::min(bytesPerSecond, 1e15)));
    line += kDash + formatSize(rate, english) + "/s";
    if (total >= 0 && rate > 0) {
        // Rounded up, so 2500 bytes left at 1000 bytes/s show 3 s.
        const std::int64_t left = (total - received + rate - 1) / rate;
        line += kDash + (english ? formatDuration(left) + " left" : "noch " + formatDuration(left));
    }
    return line;
}

std::optional<std::string> ProgressMeter::update(std::int64_t nowMs, std::int64_t received,
                                                 std::int64_t total, bool english) {
    if (!samples_.empty() && nowMs - samples_.back().ms < kIntervalMs) return std::nullopt;
    samples_.push_back({nowMs, received});
    while (samples_.size() > 2 && nowMs - samples_[1].ms >= kSpanMs) samples_.pop_front();
    const Sample& first = samples_.front();
    const std::int64_t span = nowMs - first.ms;
    const double rate = samples_.size() > 1 && span >= kFirstSpeedMs
                            ? static_cast<double>(received - first.bytes) * 1000.0 / span
                            : -1;
    return progressLine(received, total, rate, english);
}

}  // namespace tolvane
