/*
 * Turns decoded frames and their delays into a list of distinct pictures with exact durations, and
 * compares two such lists. The GIF and APNG entry points convert their delays to reduced fractions
 * of a second and pass them to timeline(), which does the joining. Fractions avoid rounding, so
 * sums of differently cut delays can be tested for equality.
 */
#include "support/timeline.h"

#include <numeric>

namespace vltest {

// Reducing gives equal durations equal fields, which the defaulted == relies on: 50/100 becomes
// 1/2, and 0/100 becomes 0/1.
Duration durationOf(uint64_t num, uint64_t den) {
    if (den == 0)
        den = 1;
    const uint64_t g = std::gcd(num, den);
    return g == 0 ? Duration{0, 1} : Duration{num / g, den / g};
}

// Adds over the least common denominator: for 1/4 + 1/6, g is 2, giving (3 + 2) / 12 = 5/12.
Duration operator+(Duration a, Duration b) {
    const uint64_t g = std::gcd(a.den, b.den);
    return durationOf(a.num * (b.den / g) + b.num * (a.den / g), a.den / g * b.den);
}

std::vector<Shown> timeline(std::vector<std::vector<uint8_t>> frames, const std::vector<Duration>& durations,
                            uint32_t width, uint32_t height) {
    std::vector<Shown> out;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Duration d = i < durations.size() ? durations[i] : Duration{};
        // Only the last picture kept is compared, so A B A stays three entries. The frame is moved
        // out only after this comparison; a frame without a duration adds zero.
        if (!out.empty() && compareRgba(out.back().rgba, frames[i], width, height).empty())
            out.back().duration = out.back().duration + d;
        else
            out.push_back({std::move(frames[i]), d});
    }
    return out;
}

std::vector<Shown> gifTimeline(std::vector<std::vector<uint8_t>> frames, const std::vector<uint16_t>& delays,
                               uint32_t width, uint32_t height) {
    std::vector<Duration> durations;
    for (uint16_t d : delays)
        durations.push_back(durationOf(d, 100));
    return timeline(std::move(frames), durations, width, height);
}

// out is replaced only on success; a failed parse or render leaves it as it was.
bool apngTimeline(const std::vector<uint8_t>& png, std::vector<Shown>& out, std::string* error) {
    const ApngFile file = parseApng(png);
    if (!file.ok) {
        if (error)
            *error = "not a valid APNG: " + file.error;
        return false;
    }
    std::vector<std::vector<uint8_t>> frames;
    if (!renderApng(file, frames, error))
        return false;
    std::vector<Duration> durations;
    // The zero denominator is replaced here because durationOf() would read it as 1, making 5/0
    // five seconds instead of 1/20.
    for (const ApngFrame& f : file.frames)
        durations.push_back(durationOf(f.delayNum, f.delayDen != 0 ? f.delayDen : 100));
    out = timeline(std::move(frames), durations, file.width, file.height);
    return true;
}

std::string compareTimelines(const std::vector<Shown>& a, const std::vector<Shown>& b, uint32_t width,
                             uint32_t height) {
    // Equal counts let the loop index both lists; pixels are then checked before durations.
    if (a.size() != b.size())
        return std::to_string(a.size()) + " distinct pictures instead of " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::string d = compareRgba(a[i].rgba, b[i].rgba, width, height); !d.empty())
            return "picture " + std::to_string(i) + ": " + d;
        // One picture for the whole animation looks the same for any delay
        // (a still PNG has none).
        if (a.size() > 1 && !(a[i].duration == b[i].duration))
            return "picture " + std::to_string(i) + " shown for " + std::to_string(a[i].duration.num) + "/" +
                   std::to_string(a[i].duration.den) + " s instead of " + std::to_string(b[i].duration.num) + "/" +
                   std::to_string(b[i].duration.den) + " s";
    }
    return "";
}

} // namespace vltest
