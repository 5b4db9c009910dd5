// What an animation shows over time: consecutive identical frames joined
// into one shown for the sum of their delays. Two animations with the same
// timeline look the same, however their frames are cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/apng_reader.h"

namespace vltest {

// A duration in seconds, as a reduced fraction.
struct Duration {
    uint64_t num = 0, den = 1;
    bool operator==(const Duration&) const = default;
};
Duration durationOf(uint64_t num, uint64_t den);
Duration operator+(Duration a, Duration b);

struct Shown {
    std::vector<uint8_t> rgba; // W*H*4
    Duration duration;
};

// Joins consecutive frames that compareRgba finds equal, adding their durations.
std::vector<Shown> timeline(std::vector<std::vector<uint8_t>> frames, const std::vector<Duration>& durations,
                            uint32_t width, uint32_t height);
// A GIF's frames with delays in hundredths of a second.
std::vector<Shown> gifTimeline(std::vector<std::vector<uint8_t>> frames, const std::vector<uint16_t>& delays,
                               uint32_t width, uint32_t height);
// The rendered frames of an APNG with their fcTL delays (a denominator 0
// means 100); false with a message when the file cannot be read or rendered.
bool apngTimeline(const std::vector<uint8_t>& png, std::vector<Shown>& out, std::string* error = nullptr);

// "" when both show the same pictures for the same times, else the first
// difference. A timeline of one picture looks the same for any duration.
std::string compareTimelines(const std::vector<Shown>& a, const std::vector<Shown>& b, uint32_t width,
                             uint32_t height);

} // namespace vltest
