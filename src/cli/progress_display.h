// The progress of one conversion on stderr: a bar redrawn in place on a
// terminal, nothing otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "convert/conversion.h"

namespace vireloop::cli {

class CliProgress final : public ProgressSink {
public:
    // name stands before the bar; bar false draws nothing.
    CliProgress(std::string name, bool bar) : name_(std::move(name)), bar_(bar) {}
    void setRange(int64_t maximum) override { range_ = maximum > 0 ? maximum : 1; }
    void setPosition(int64_t position) override {
        position_ = position;
        draw();
    }
    void setText(const std::string&) override {}
    // A failure's message box is the desktop program's; the tool prints the
    // reason from the conversion's report instead.
    void showMessage(const std::string&, const std::optional<std::string>&) override {}
    // Clears the bar's line, once the conversion is over.
    void finish();

private:
    void draw();
    std::string name_;
    bool bar_;
    bool drawn_ = false;
    int64_t range_ = 48, position_ = 0;
};

} // namespace vireloop::cli
