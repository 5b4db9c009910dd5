// The progress of a run on stderr, redrawn in place on one line that fits
// the terminal: for one file its name and a bar, for a batch the files done,
// the whole run's per cent and an estimate of the time left, which the
// conversions side by side all update. Nothing is drawn when stderr is not a
// terminal. Lines printed through the board (results, -v details) go above
// the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/conversion.h"
#include "convert/progress_scale.h"

namespace vireloop::cli {

class ProgressBoard {
public:
    // files: how many the run converts; draw false: nothing is drawn.
    ProgressBoard(size_t files, bool draw);
    ProgressBoard(const ProgressBoard&) = delete;
    ProgressBoard& operator=(const ProgressBoard&) = delete;

    // File index is being converted, this far (0 to 1) along.
    void update(size_t index, const std::string& name, double fraction);
    // File index is over, converted or not.
    void finish(size_t index);
    // Prints text (whole lines) to stream, above the progress line.
    void print(FILE* stream, const std::string& text);
    // Clears the progress line for good.
    void clear();

private:
    void drawLocked(bool force);
    void eraseLocked();

    const bool draw_;
    std::mutex mutex_;
    std::vector<double> fractions_;
    std::vector<char> finished_;
    size_t done_ = 0;
    std::string current_; // the name on the line: the file updated last
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, lastDraw_;
};

// One file's sink: the conversion's position as a fraction for the board.
class FileProgress final : public ProgressSink {
public:
    FileProgress(ProgressBoard& board, size_t index, std::string name)
        : board_(board), index_(index), name_(std::move(name)) {}
    void setRange(int64_t maximum) override { range_ = maximum > 0 ? maximum : 1; }
    void setPosition(int64_t position) override {
        board_.update(index_, name_, static_cast<double>(position) / static_cast<double>(range_));
    }
    void setText(const std::string&) override {}
    // A failure's message box is the desktop program's; the tool prints the
    // reason from the conversion's report instead.
    void showMessage(const std::string&, const std::optional<std::string>&) override {}

private:
    ProgressBoard& board_;
    size_t index_;
    std::string name_;
    int64_t range_ = progressUnitsPerFrame;
};

// The columns of the terminal on stderr; 80 when it does not say.
unsigned terminalColumns();

// The progress line for a run of files files: done of them over, fraction
// (0 to 1) of all the work, elapsed seconds, the name of a file being
// converted; cut to fit columns.
std::string progressLine(size_t files, size_t done, double fraction, double elapsed, const std::string& name,
                         unsigned columns);

} // namespace vireloop::cli
