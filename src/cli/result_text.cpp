/*
 * Turns sizes, changes, times, paths and failures into the text the tool prints. humanSize,
 * changeText and durationText format one value each; resultLine, totalLine and failureText join
 * such pieces into whole messages and leave out the parts that do not apply. jsonString stands
 * apart: it builds a JSON literal and asks utf8Length which bytes may pass unchanged. No function
 * keeps state between calls.
 */
#include "cli/result_text.h"

#include <cmath>
#include <cstdio>

namespace vireloop::cli {

std::string humanSize(uint64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu byte%s", static_cast<unsigned long long>(bytes), bytes == 1 ? "" : "s");
        return text;
    }
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // The first division belongs to units[0], so unit and value stay in step: 1536 bytes give 1.5
    // with unit 0, "1.5 KiB".
    double value = static_cast<double>(bytes) / 1024;
    // The loop ends at the last unit whatever the value; the largest uint64_t comes out as "16.0
    // EiB".
    size_t unit = 0;
    // 1023.95 KiB would print as "1024.0 KiB": the next unit reads better.
    while (value >= 1023.95 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string changeText(uint64_t before, uint64_t after) {
    if (before == 0)
        return "";
    // Both sizes become double before the subtraction, which would wrap in uint64_t when the file
    // shrank. 1000 to 648 bytes gives -35.2.
    const double change = (static_cast<double>(after) - static_cast<double>(before)) * 100.0 / static_cast<double>(before);
    char text[40];
    // Rounded to a tenth, a small change would read "-0.0 %" or "+0.0 %".
    if (std::fabs(change) < 0.05)
        std::snprintf(text, sizeof text, "%s0.0 %%", after > before ? "+" : after < before ? "-" : "");
    else
        std::snprintf(text, sizeof text, "%+.1f %%", change);
    return text;
}

std::string durationText(double seconds) {
    char text[48];
    // Written as a negated comparison so that NaN, which fails every comparison, becomes 0 as
    // negative times do.
    if (!(seconds >= 0))
        seconds = 0;
    if (seconds < 10)
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    else if (seconds < 60)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (seconds < 3600) {
        // Rounding comes before the split, so the seconds part cannot read 60: 119.6 s becomes 120
        // and prints "2 min 00 s".
        const auto whole = static_cast<unsigned long long>(seconds + 0.5);
        std::snprintf(text, sizeof text, "%llu min %02llu s", whole / 60, whole % 60);
    } else {
        // Rounded to whole minutes before the split for the same reason: 3725 s is 62.08 minutes,
        // which prints "1 h 02 min".
        const auto minutes = static_cast<unsigned long long>(seconds / 60 + 0.5);
        std::snprintf(text, sizeof text, "%llu h %02llu min", minutes / 60, minutes % 60);
    }
    return text;
}

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 when it is not one
// (overlong forms, surrogates and values beyond U+10FFFF are not valid).
size_t utf8Length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    size_t n = 0;
    uint32_t value = 0;
    if (b < 0x80) return 1;
    // The lead byte fixes the length and gives the top bits of the value. C0 and C1 could only
    // begin overlong forms and F5 upwards would pass U+10FFFF, so they fall through to 0, as does
    // a continuation byte with no lead.
    if (b >= 0xC2 && b <= 0xDF) n = 2, value = b & 0x1Fu;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, value = b & 0x0Fu;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, value = b & 0x07u;
    else return 0;
    // A sequence cut off by the end of the string is refused here, which also keeps the reads in
    // the loop within s.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and ends as 0xE9.
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    // Catches what the lead byte alone cannot show: E0 80 AF has a valid shape but the value 0x2F,
    // which needs no three bytes.
    if ((n == 3 && value < 0x800) || (n == 4 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
            ++i;
        } else if (b < 0x20 || b == 0x7F) {
            // Six characters and the terminating null fit, since b is at most 0x7F here and takes
            // two of the four digits.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", b);
            out += escape;
            ++i;
        } else if (const size_t n = utf8Length(text, i); n > 0) {
            out.append(text, i, n);
            i += n;
        } else {
            // Only the one bad byte is skipped, so valid text right after it survives: C3 followed
            // by "A" gives the replacement and then "A".
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

std::string fileNameOf(const std::string& path) {
    std::string p = path;
    // Trailing slashes go first, so that "a/b/" gives "b" and not an empty name; the loop leaves
    // "/" itself alone.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    // The size test is for "/", where the part after the slash would be empty.
    return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

} // namespace vireloop::cli

namespace vireloop::cli {

// The held bytes are added to both the need and the budget, so the gap between them stays the
// same: 30 MiB needed of 25 MiB with 20 MiB held reads as 50 MiB against 45 MiB.
std::string failureText(const FailureReport& failure, uint64_t heldInMemory) {
    std::string text = failure.reason;
    if (failure.memoryNeeded == 0)
        return text;
    // Inputs read into memory hold part of the budget: what the file needs
    // counts them, against the whole budget.
    if (heldInMemory != 0)
        return text + ": it needs " + humanSize(failure.memoryNeeded + heldInMemory) + " (" +
               humanSize(failure.memoryNeeded) + " for the conversion and " + humanSize(heldInMemory) +
               " for the input read into memory), the memory budget is " +
               humanSize(failure.memoryBudget + heldInMemory) + " (see --max-memory)";
    return text + ": it needs " + humanSize(failure.memoryNeeded) + ", the memory budget is " +
           humanSize(failure.memoryBudget) + " (see --max-memory)";
}

std::string resultLine(const std::string& input, const std::string& output, const uint64_t* inputBytes,
                       uint64_t outputBytes, double seconds, const char* inputWord) {
    std::string line = input + " -> " + output + ": ";
    if (inputBytes != nullptr) {
        line += humanSize(*inputBytes) + " -> " + humanSize(outputBytes);
        // An input of 0 bytes has no change in per cent; the test keeps an empty part from
        // appearing between the commas.
        if (const std::string change = changeText(*inputBytes, outputBytes); !change.empty())
            line += ", " + change;
        // Compares the bytes and not the rounded text, so a file that grew by one byte and shows
        // "+0.0 %" is still called larger.
        if (outputBytes > *inputBytes)
            line += std::string(", larger than ") + inputWord;
    } else {
        line += humanSize(outputBytes);
    }
    return line + ", " + durationText(seconds);
}

std::string totalLine(const BatchTotals& t) {
    std::string line = "total: " + std::to_string(t.converted) + " of " + std::to_string(t.files) + " converted";
    if (t.converted > 0 && t.inputBytes > 0) {
        line += ", " + humanSize(t.inputBytes) + " -> " + humanSize(t.outputBytes);
        if (const std::string change = changeText(t.inputBytes, t.outputBytes); !change.empty())
            line += ", " + change;
    }
    if (t.larger > 0) {
        // larger is above 0 here, so the two tests cannot both hold. With 3 larger files of which
        // 1 was a PNG, neither does, and the word is "input".
        const char* kind = t.largerPng == 0 ? "GIF" : t.largerPng == t.larger ? "PNG" : "input";
        line += ", " + std::to_string(t.larger) + " larger than " + (t.larger == 1 ? "its " : "their ") + kind;
    }
    if (t.withheld > 0)
        line += ", " + std::to_string(t.withheld) + " not smaller (not written)";
    if (t.skipped > 0)
        line += ", " + std::to_string(t.skipped) + " skipped (output exists)";
    if (t.failed > 0)
        line += ", " + std::to_string(t.failed) + " failed";
    return line + ", " + durationText(t.seconds);
}

} // namespace vireloop::cli
