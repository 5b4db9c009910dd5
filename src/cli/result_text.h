// The words and numbers of what the tool prints: sizes in units people
// read, the change in size, times, and JSON strings.
#pragma once

#include <cstdint>
#include <string>

#include "convert/failure_report.h"

namespace vireloop::cli {

// "812 bytes", "1.2 KiB", "3.4 MiB", "1.1 GiB".
std::string humanSize(uint64_t bytes);

// The change from before to after in per cent with its sign: "-35.2 %",
// "+4.0 %", "0.0 %"; "" when before is 0.
std::string changeText(uint64_t before, uint64_t after);

// "0.42 s", "12.3 s", "2 min 05 s", "1 h 02 min".
std::string durationText(double seconds);

// text as a JSON string with its quotes. Quotes, backslashes and control
// characters are escaped; a byte that is not part of valid UTF-8 (a file
// name may hold any byte) becomes U+FFFD, so the result is always valid JSON.
std::string jsonString(const std::string& text);

// The last part of a path, for lines that must be short: "a/b/c.gif" -> "c.gif".
std::string fileNameOf(const std::string& path);

} // namespace vireloop::cli

namespace vireloop::cli {

// One converted file: "a.gif -> a.png: 1.2 KiB -> 812 bytes, -35.2 %, 0.12 s",
// with ", larger than the GIF" (inputWord) before the time when the APNG
// grew; without inputBytes (a pipe) only the output's size.
std::string resultLine(const std::string& input, const std::string& output, const uint64_t* inputBytes,
                       uint64_t outputBytes, double seconds, const char* inputWord = "the GIF");

// A failure's reason as the tool says it: a refusal for the memory budget
// also says what the file needs against the whole budget ("...: it needs
// 65.4 MiB, the memory budget is 45.0 MiB (see --max-memory)"), with
// heldInMemory, the bytes of inputs read into memory, among both.
std::string failureText(const FailureReport& failure, uint64_t heldInMemory);

// What a batch did, for its last line.
struct BatchTotals {
    size_t files = 0, converted = 0, failed = 0, skipped = 0, withheld = 0, larger = 0;
    size_t largerPng = 0; // of larger: those of a PNG input
    uint64_t inputBytes = 0, outputBytes = 0; // of the converted files whose input size is known
    double seconds = 0;
};

// "total: 18 of 20 converted, 3.4 MiB -> 2.1 MiB, -38.0 %, 3 larger than
// their GIF, 2 failed, 12.3 s"; the parts that are 0 are left out. The
// larger ones' input is named by its kind: GIF, PNG, or input for both.
std::string totalLine(const BatchTotals& t);

} // namespace vireloop::cli
