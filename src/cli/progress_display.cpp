/*
 * Keeps one line of progress on stderr and lets other output pass above it. update and finish
 * record a fraction for a file under one mutex and ask drawLocked for a redraw, which averages the
 * fractions, has progressLine build the text for the terminal's present width and writes it over
 * the old line. print erases that line, writes its text and redraws while a batch still has files
 * to go. The methods ending in Locked need the mutex held by their caller; it is not recursive, so
 * they must not take it again.
 */
#include "cli/progress_display.h"

#include <algorithm>
#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/result_text.h"
#include "cli/standard_streams.h"

namespace vireloop::cli {

namespace {

// At most this often the line is redrawn: often enough to look alive,
// rarely enough to cost nothing.
constexpr auto redrawInterval = std::chrono::milliseconds(100);

// The first bytes of text that take at most columns places, not cutting a
// UTF-8 sequence apart (each sequence counted as one place).
std::string fitted(const std::string& text, size_t columns) {
    size_t places = 0, i = 0;
    while (i < text.size()) {
        size_t n = 1;
        // Bytes of the form 10xxxxxx continue a sequence and stay with their first byte: a
        // two-byte letter gives n = 2 and one place.
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
            ++n;
        if (places + 1 > columns)
            break;
        ++places;
        i += n;
    }
    return text.substr(0, i);
}

} // namespace

unsigned terminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

std::string progressLine(size_t files, size_t done, double fraction, double elapsed, const std::string& name,
                         unsigned columns) {
    // Keeps filled below from exceeding barRoom, whose unsigned difference would wrap.
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int percent = static_cast<int>(fraction * 100);
    // One column stays free: a line that fills the terminal wraps on some.
    const size_t width = columns > 1 ? columns - 1 : 1;
    char head[96];
    if (files <= 1) {
        std::snprintf(head, sizeof head, "%3d %%", percent);
        const std::string tail = std::string(" ") + head;
        const size_t nameWidth = std::min<size_t>(name.size(), width > 40 ? width / 3 : width / 2);
        const std::string shown = fitted(name, nameWidth);
        // The 3 are the space and the two brackets. With 80 columns, width is 79; a 10-byte name
        // and the 6-byte tail leave 60 places, of which a fraction of 0.5 fills 30. The comparison
        // comes first because the unsigned subtraction would wrap on a narrow terminal.
        const size_t barRoom = width > shown.size() + tail.size() + 3 ? width - shown.size() - tail.size() - 3 : 0;
        if (barRoom < 5)
            return fitted(shown + tail, width);
        const size_t filled = static_cast<size_t>(fraction * static_cast<double>(barRoom));
        return shown + " [" + std::string(filled, '#') + std::string(barRoom - filled, ' ') + "]" + tail;
    }
    std::snprintf(head, sizeof head, "[%zu/%zu] %d %%", done, files, percent);
    std::string line = head;
    // The rest is assumed to go at the average speed so far: 30 s for a fraction of 0.25 leave 30
    // / 0.25 * 0.75 = 90 s. The lower bounds also keep the division away from 0.
    if (fraction > 0.01 && elapsed > 1)
        line += ", about " + durationText(elapsed / fraction * (1 - fraction)) + " left";
    if (!name.empty())
        line += "  " + name;
    return fitted(line, width);
}

ProgressBoard::ProgressBoard(size_t files, bool draw)
    : draw_(draw), fractions_(files, 0.0), finished_(files, 0), start_(std::chrono::steady_clock::now()) {}

void ProgressBoard::update(size_t index, const std::string& name, double fraction) {
    // Neither draw_ nor the size of fractions_ changes after construction, so both can be read
    // before the lock.
    if (!draw_ || index >= fractions_.size())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    fractions_[index] = std::clamp(fraction, 0.0, 1.0);
    current_ = fileNameOf(name);
    drawLocked(false);
}

void ProgressBoard::finish(size_t index) {
    if (index >= fractions_.size())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call for the same file must not raise done_ again, since print compares it with the
    // number of files.
    if (finished_[index] != 0)
        return;
    finished_[index] = 1;
    fractions_[index] = 1;
    ++done_;
    if (draw_)
        drawLocked(false);
}

void ProgressBoard::print(FILE* stream, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    eraseLocked();
    if ((std::fputs(text.c_str(), stream) == EOF || std::fflush(stream) != 0) && stream == stdout)
        noteStandardOutputError(errno);
    if (draw_ && done_ < fractions_.size() && fractions_.size() > 1)
        drawLocked(true);
}

void ProgressBoard::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    eraseLocked();
}

void ProgressBoard::eraseLocked() {
    if (drawn_)
        std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

void ProgressBoard::drawLocked(bool force) {
    const auto now = std::chrono::steady_clock::now();
    // After an erase drawn_ is false, so the next draw does not wait for the interval.
    if (!force && drawn_ && now - lastDraw_ < redrawInterval)
        return;
    lastDraw_ = now;
    double sum = 0;
    for (double f : fractions_)
        sum += f;
    const double fraction = fractions_.empty() ? 1 : sum / static_cast<double>(fractions_.size());
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const std::string line = progressLine(fractions_.size(), done_, fraction, elapsed, current_, terminalColumns());
    // The text goes over the old line, and the erase after it removes what a longer line left
    // behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

} // namespace vireloop::cli
