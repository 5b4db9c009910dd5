// The words the window uses for the outcome of a conversion: sizes, the
// change against the GIF, times, and the line of a failure.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

namespace vireloop {

// "9,876": numbers grouped as in English, the window's language.
QString numberText(uint64_t number);

// "9,876 bytes", "1 byte".
QString bytesText(uint64_t bytes);

// The output's size against the GIF's, said plainly: "20 % smaller than the
// GIF", "4 % larger than the GIF", "as large as the GIF"; a change below 1 %
// with one decimal. With an empty gif the comparison is left out ("20 %
// smaller", "4 % larger", "the same size"). Empty when the GIF's size is not
// known (0).
QString sizeChangeText(uint64_t gifBytes, uint64_t pngBytes, const QString& gif = QStringLiteral("the GIF"));

// "0.4 s", "12 s", "2 min 5 s", "1 h 3 min", "less than 0.1 s".
QString durationText(double seconds);

// What the window says about a converted file:
// "anim.png: 9,876 bytes, 20 % smaller than the GIF, 1.2 s"; input names
// what the output is compared with ("the PNG" for a PNG input).
QString resultLine(const QString& outputName, uint64_t gifBytes, uint64_t pngBytes, double seconds,
                   const QString& input = QStringLiteral("the GIF"));

// A failed file as the command-line tool words it: "anim.gif: the GIF file
// is cut short".
QString failureLine(const QString& inputPath, const std::string& reason);

// The counts of a run of several files.
struct RunTally {
    int files = 0;
    int converted = 0;
    int failed = 0;
    int skipped = 0;
    int notReplaced = 0; // converted, but left unwritten rather than replace a file
    bool stopped = false;
    int pngConverted = 0;  // of converted: those of a PNG input
    uint64_t gifBytes = 0; // of the converted files (their inputs, GIF or PNG)
    uint64_t pngBytes = 0;
    double seconds = 0;
};

// "3 of 3 files converted: 36,000 → 24,000 bytes, 33 % smaller than the
// GIFs, 3.4 s", with the failed, skipped and not replaced files and a stop
// named.
QString runSummary(const RunTally& tally);

} // namespace vireloop
