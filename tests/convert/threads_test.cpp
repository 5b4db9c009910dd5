// Conversions whose work runs on worker threads (final compressions, the
// trials of each frame's candidates, canvas comparisons in bands, frames
// decoded ahead): the file is byte for byte the one-thread file, progress
// stays on the calling thread, and failures and stop requests end the
// conversion as on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "apng/apng_encoder.h"
#include "apng/worker_pool.h"
#include "conversion_support.h"

namespace {

using namespace vireloop;
using vltest::GifImage;
using vltest::GifWriter;
using vltest::GraphicControl;

// Records the sink calls and whether each came from the thread that started
// the conversion.
class ThreadCheckingSink final : public ProgressSink {
public:
    void setRange(int64_t maximum) override { note("range " + std::to_string(maximum)); }
    void setPosition(int64_t position) override { note("position " + std::to_string(position)); }
    void setText(const std::string& text) override { note("text " + text); }
    void showMessage(const std::string& text, const std::optional<std::string>&) override { note("message " + text); }
    std::vector<std::string> calls;
    bool foreignThread = false;
    std::function<void()> onPosition; // runs after each setPosition
private:
    void note(const std::string& call) {
        if (std::this_thread::get_id() != owner_)
            foreignThread = true;
        calls.push_back(call);
        if (call.rfind("position ", 0) == 0 && onPosition)
            onPosition();
    }
    std::thread::id owner_ = std::this_thread::get_id();
};

struct Outcome {
    int result = -1;
    std::vector<uint8_t> output;
    ConversionReport report;
};

Outcome convertWith(const std::vector<uint8_t>& gif, CompressionMethod method, int32_t iterations,
                ConversionRequest control, ProgressSink& sink) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("in.gif"), gif);
    Outcome run;
    run.report = runConversion(dir.file("in.gif"), dir.file("out.png"), vltest::requestFor(method, iterations, control), sink);
    run.result = run.report.ok() ? 0 : 1;
    run.output = vltest::readFile(dir.file("out.png"));
    return run;
}

// Frames with transparency and every disposal, so that all six candidates
// and every dispose_op occur.
GifWriter disposalsAndTransparency() {
    GifWriter w(20, 14);
    w.globalTable(vltest::distinctColors(8)).loop(0);
    GifImage background;
    background.width = 20;
    background.height = 14;
    for (int i = 0; i < 20 * 14; ++i)
        background.indices.push_back(static_cast<uint8_t>((i / 3) % 4 + 1));
    w.image(background);
    for (int f = 0; f < 9; ++f) {
        GifImage box;
        box.left = static_cast<uint16_t>(f * 2);
        box.top = static_cast<uint16_t>(f % 5);
        box.width = 5;
        box.height = 6;
        for (int i = 0; i < 30; ++i)
            box.indices.push_back(static_cast<uint8_t>((i + f) % 3 == 0 ? 0 : (i + f) % 8));
        w.graphicControl(GraphicControl{f % 4, f % 2 == 0, 0, static_cast<uint16_t>(5 + f)}).image(box);
    }
    return w.trailer();
}

// Large frames that change almost everywhere, with transparency and every
// disposal: the candidates are large enough to be measured on the pool's
// threads and the canvas comparisons to run in bands there.
GifWriter largeChanges() {
    constexpr uint16_t width = 320, height = 208;
    GifWriter w(width, height);
    w.globalTable(vltest::distinctColors(8)).loop(0);
    for (int f = 0; f < 6; ++f) {
        GifImage img;
        img.left = static_cast<uint16_t>(f % 3 * 6);
        img.top = static_cast<uint16_t>(f % 2 * 5);
        img.width = static_cast<uint16_t>(width - 20);
        img.height = static_cast<uint16_t>(height - 12);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const bool hole = f > 0 && x / 16 % 5 == f % 5 && y / 12 % 3 == 1; // shows what lies below
                img.indices.push_back(hole ? uint8_t(0) : static_cast<uint8_t>(((x + f) / 3 + (y + 2 * f) / 5) % 7 + 1));
            }
        w.graphicControl(GraphicControl{f % 4, f % 3 != 0, 0, 4}).image(img);
        if (f == 5) // kept (disposal 1) and drawn again: merged with frame merging on
            w.graphicControl(GraphicControl{1, true, 0, 4}).image(img);
    }
    return w.trailer();
}

struct Input {
    const char* name;
    GifWriter (*build)();
};

const Input inputs[] = {
    {"Moving", [] { return vltest::movingAnimation(40, 30, 12); }},
    {"TwoFrames", [] { return vltest::movingAnimation(17, 9, 2); }},
    {"OneFrame", [] { return vltest::movingAnimation(16, 16, 1); }},
    {"DisposalsAndTransparency", disposalsAndTransparency},
    {"LargeChanges", largeChanges},
};

struct Method {
    CompressionMethod method;
    int32_t iterations;
    int level = 1;
    bool merge = false;
};

const Method methods[] = {{MethodZlib, 1},       {Method7zip, 1},       {Method7zip, 3},
                          {MethodZopfli, 2},     {MethodLibdeflate, 1}, {Method7zip, 1, 2},
                          {MethodLibdeflate, 1, 2}, {MethodZlib, 1, 3}, {Method7zip, 1, 2, true}};

TEST(Threads, EveryThreadCountWritesTheOneThreadFile) {
    for (const Input& input : inputs) {
        const GifWriter gif = input.build();
        for (const Method& m : methods) {
            SCOPED_TRACE(std::string(input.name) + ", method " + std::to_string(m.method) + ", iterations " +
                         std::to_string(m.iterations) + ", level " + std::to_string(m.level) +
                         (m.merge ? ", merged" : ""));
            ConversionRequest one;
            one.threads = 1;
            one.levers = leversOf(m.level);
            one.mergeFrames = m.merge;
            ThreadCheckingSink oneSink;
            const Outcome reference = convertWith(gif.bytes(), m.method, m.iterations, one, oneSink);
            ASSERT_EQ(reference.result, 0) << reference.report.reason;
            if (!m.merge) { // merged frames are checked against the GIF's timeline elsewhere
                EXPECT_EQ(vltest::compareFrames(reference.output, gif.expectedFrames(), gif.width(), gif.height()), "");
            }
            for (unsigned threads : {2u, 3u, 8u}) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                ConversionRequest control;
                control.threads = threads;
                control.levers = leversOf(m.level);
                control.mergeFrames = m.merge;
                ThreadCheckingSink sink;
                const Outcome run = convertWith(gif.bytes(), m.method, m.iterations, control, sink);
                ASSERT_EQ(run.result, 0) << run.report.reason;
                EXPECT_TRUE(run.output == reference.output);
                EXPECT_EQ(sink.calls, oneSink.calls);
                EXPECT_FALSE(sink.foreignThread);
            }
        }
    }
}

// Conversions side by side on one pool, of different canvas sizes, methods
// and levels, so that every worker's compressor serves several of them (the
// level-2 ones rank in its storage too).
TEST(Threads, ConversionsSharingAPoolWriteTheirOwnFiles) {
    struct Job {
        GifWriter gif;
        Method method;
    };
    const std::vector<Job> jobs = {
        {vltest::movingAnimation(48, 20, 9), {Method7zip, 2, 2}},
        {vltest::movingAnimation(12, 30, 7), {MethodZopfli, 1}},
        {disposalsAndTransparency(), {MethodZlib, 1, 2}},
        {vltest::movingAnimation(64, 40, 5), {Method7zip, 1}},
    };
    std::vector<Outcome> reference(jobs.size());
    for (size_t j = 0; j < jobs.size(); ++j) {
        ConversionRequest one;
        one.threads = 1;
        one.levers = leversOf(jobs[j].method.level);
        NullProgressSink sink;
        reference[j] = convertWith(jobs[j].gif.bytes(), jobs[j].method.method, jobs[j].method.iterations, one, sink);
        ASSERT_EQ(reference[j].result, 0);
    }
    WorkerPool pool(3);
    std::vector<Outcome> runs(jobs.size());
    std::vector<std::thread> drivers;
    for (size_t j = 0; j < jobs.size(); ++j)
        drivers.emplace_back([&, j] {
            ConversionRequest shared;
            shared.pool = &pool;
            shared.levers = leversOf(jobs[j].method.level);
            NullProgressSink sink;
            runs[j] = convertWith(jobs[j].gif.bytes(), jobs[j].method.method, jobs[j].method.iterations, shared, sink);
        });
    for (std::thread& t : drivers)
        t.join();
    for (size_t j = 0; j < jobs.size(); ++j) {
        SCOPED_TRACE("conversion " + std::to_string(j));
        EXPECT_EQ(runs[j].result, 0);
        EXPECT_TRUE(runs[j].output == reference[j].output);
    }
}

TEST(Threads, AStopRequestEndsTheConversionAndItsWorkers) {
    const std::vector<uint8_t> gif = vltest::movingAnimation(160, 120, 24).bytes();
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::atomic<bool> stop{false};
        ConversionRequest control;
        control.threads = threads;
        control.cancel = &stop;
        ThreadCheckingSink sink;
        int positions = 0;
        sink.onPosition = [&] {
            if (++positions == 2) // after the first pass and the first frame written
                stop = true;
        };
        const Outcome run = convertWith(gif, Method7zip, 50, control, sink);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.report.reason, "stopped");
        EXPECT_TRUE(run.output.empty()); // the partial file is removed
        EXPECT_FALSE(sink.foreignThread);
    }
}

TEST(Threads, AWriteErrorEndsTheConversionAsOnOneThread) {
    const std::vector<uint8_t> gif = vltest::movingAnimation(200, 150, 10).bytes();
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        vltest::TempDir dir;
        vltest::writeBytes(dir.file("in.gif"), gif);
        ConversionRequest control;
        control.threads = threads;
        vltest::RecordingSink sink;
        ConversionReport report;
        report = runConversion(dir.file("in.gif"), "/dev/full", vltest::requestFor(MethodZlib, 1, control), sink);
        EXPECT_FALSE(report.ok());
        EXPECT_EQ(report.reason, "the output file cannot be written: No space left on device");
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(sink.messages[0].text, "Error: can't write the file  ");
    }
}

// A large GIF cut at several points, decoded ahead on a thread of its own:
// each ends as on one thread, converted with what is there or refused with
// the same reason.
TEST(Threads, ACutGifDecodedAheadEndsAsOnOneThread) {
    const std::vector<uint8_t> whole = largeChanges().bytes();
    for (const size_t percent : {35u, 60u, 85u, 99u}) {
        SCOPED_TRACE(std::to_string(percent) + " %");
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * percent / 100));
        ConversionRequest one;
        one.threads = 1;
        NullProgressSink oneSink;
        const Outcome reference = convertWith(cut, MethodZlib, 1, one, oneSink);
        ConversionRequest control;
        control.threads = 4;
        NullProgressSink sink;
        const Outcome run = convertWith(cut, MethodZlib, 1, control, sink);
        EXPECT_EQ(run.result, reference.result);
        EXPECT_EQ(run.report.reason, reference.report.reason);
        EXPECT_EQ(run.report.warnings, reference.report.warnings);
        EXPECT_TRUE(run.output == reference.output);
    }
}

TEST(Threads, TheMemoryBudgetCountsEveryWorker) {
    const GifWriter gif = vltest::movingAnimation(64, 48, 10);
    OutputFormat format;
    ApngSettings settings;
    settings.width = 64;
    settings.height = 48;
    settings.frameCount = 10;
    settings.method = Method7zip;
    settings.iterations = 15;
    const uint64_t sequential = apngMemoryNeeded(format, settings);
    settings.workers = 8;
    const uint64_t eightWorkers = apngMemoryNeeded(format, settings);
    settings.workers = 2;
    const uint64_t twoWorkers = apngMemoryNeeded(format, settings);
    EXPECT_GT(twoWorkers, sequential);
    EXPECT_GT(eightWorkers, twoWorkers + 5 * (sequential - 6 * 64 * 48));

    // A budget that one thread fits in (with the first pass's buffers) but
    // eight do not: converted with fewer threads, into the same file. One
    // that not even the sequential conversion fits: refused before the
    // output file is created.
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("in.gif"), gif.bytes());
    const uint64_t fits = sequential + (uint64_t{4} << 20);
    std::vector<std::vector<uint8_t>> outputs;
    for (const auto& [threads, budget, result] :
         {std::tuple{1u, fits, 0}, std::tuple{8u, fits, 0}, std::tuple{8u, sequential - 1, 1}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, budget " + std::to_string(budget));
        ConversionRequest control;
        control.threads = threads;
        control.memoryBudget = budget;
        vltest::RecordingSink sink;
        ConversionReport report;
        std::filesystem::remove(dir.file("out.png"));
        report = runConversion(dir.file("in.gif"), dir.file("out.png"), vltest::requestFor(Method7zip, 15, control), sink);
        EXPECT_EQ(report.ok() ? 0 : 1, result);
        EXPECT_EQ(std::filesystem::exists(dir.file("out.png")), result == 0);
        if (result != 0)
            EXPECT_EQ(report.reason, "not enough memory for this animation");
        else
            outputs.push_back(vltest::readFile(dir.file("out.png")));
    }
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

} // namespace
