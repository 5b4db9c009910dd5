#include "cli/progress_display.h"

#include <cinttypes>
#include <cstdio>

namespace vireloop::cli {

void CliProgress::finish() {
    if (bar_ && drawn_)
        std::fprintf(stderr, "\r\033[K");
}

void CliProgress::draw() {
    if (!bar_ || position_ <= 0)
        return;
    const int width = 30;
    const int64_t percent = 100 * position_ / range_;
    const int filled = static_cast<int>(width * position_ / range_);
    std::fprintf(stderr, "\r%s [%.*s%*s] %3" PRId64 " %%", name_.c_str(), filled,
                 "##############################", width - filled, "", percent);
    std::fflush(stderr);
    drawn_ = true;
}

} // namespace vireloop::cli
