// Final compression of frame rectangles with every method, its fallbacks,
// the refusal of oversized canvases and of Zopfli without its memory, and
// stop requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "apng/final_compressor.h"
#include "apng/row_filters.h"
#include "encoder_fixture.h"
#include "support/apng_reader.h"

namespace {

using namespace vireloop;
using namespace vltest_apng;

TEST(FinalCompression, EveryMethodLeavesOneZlibStreamOfTheData) {
    const CanvasGeometry g = geometryOf(40, 30, 3);
    const Image image = noise(g.canvasBytes, 12, 6);
    std::vector<uint8_t> filtered(g.filteredImageSize);
    const uint32_t m = assembleFiltered(g, image.data(), FrameRect{5, 5, 30, 20}, filtered.data());
    // The buffer was sized for the whole canvas; cutting it to the m bytes of this rectangle lets
    // it be compared directly with the inflated data.
    filtered.resize(m);
    // Every method of the table, and a value without an entry (compressed as zlib does).
    std::vector<CompressionMethod> methods = {CompressionMethod(compressionMethodCount)};
    for (const CompressionMethodInfo& entry : compressionMethods)
        methods.push_back(entry.id);
    for (CompressionMethod method : methods) {
        SCOPED_TRACE(int(method));
        FinalCompressor compressor;
        // Set up once per method, outside the rounds, so that the second round meets whatever
        // state the first left behind.
        ASSERT_EQ(setUpFinalCompressor(compressor, g.outputCapacity, method), ErrorCode::None);
        for (int round = 0; round < 2; ++round) { // the same result from a reused compressor
            ASSERT_EQ(compressFiltered(compressor, filtered.data(), m, method, 2, nullptr), ErrorCode::None);
            std::vector<uint8_t> inflated;
            std::string error;
            ASSERT_TRUE(vltest::inflateZlib(compressor.output.get(), compressor.size, inflated, &error)) << error;
            EXPECT_EQ(inflated, filtered);
        }
    }
}

TEST(FinalCompression, ZopfliThatDoesNotFitFallsBackToZlib) {
    // Room for exactly Zopfli's stream is not enough (it must be shorter);
    // zlib level 9 of these two bytes is no longer, so the frame still gets a stream.
    const std::vector<uint8_t> filtered = {0, 4};
    FinalCompressor probe;
    // The 64 bytes of room let Zopfli succeed here, which gives the exact size for the tight
    // compressor below.
    ASSERT_EQ(setUpFinalCompressor(probe, 64, MethodZopfli), ErrorCode::None);
    ASSERT_EQ(compressFiltered(probe, filtered.data(), 2, MethodZopfli, 1, nullptr), ErrorCode::None);
    const uint32_t zopfliSize = probe.size;
    const std::vector<uint8_t> level9 = zlibLevel(filtered, 9);
    // The fallback has to fit in the same room; if level 9 were longer, the tight case could not
    // produce a stream at all.
    ASSERT_LE(level9.size(), zopfliSize);

    FinalCompressor tight;
    ASSERT_EQ(setUpFinalCompressor(tight, zopfliSize, MethodZopfli), ErrorCode::None);
    ASSERT_EQ(compressFiltered(tight, filtered.data(), 2, MethodZopfli, 1, nullptr), ErrorCode::None);
    // Comparing bytes, not just sizes, shows that the stream is the one zlib makes at level 9.
    EXPECT_EQ(std::vector<uint8_t>(tight.output.get(), tight.output.get() + tight.size), level9);
}

// Zopfli ends the process when an allocation fails, so it must not be
// called without the memory it may need. In a child under an address-space
// limit: refused when its peak does not fit, called when it does.
TEST(FinalCompression, ZopfliIsNotCalledWithoutItsMemory) {
#ifdef VIRELOOP_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
#endif
    // The large input gets only 16 MiB beyond what the process already uses and must be refused.
    // The small one gets its stated work memory plus 16 MiB for other allocations, so a refusal
    // there would mean the check is too strict.
    const struct { uint32_t bytes; uint64_t headroom; ErrorCode result; } cases[] = {
        {1'000'000, uint64_t{16} << 20, ErrorCode::MethodMemory},
        {20'000, methodInfo(MethodZopfli).compressor->workBytes(20'000) + (uint64_t{16} << 20), ErrorCode::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Image input = noise(c.bytes, 5);
        FinalCompressor compressor;
        // Done before the fork, so the limit bears only on the compression and not on the
        // compressor's own buffers.
        ASSERT_EQ(setUpFinalCompressor(compressor, uint32_t(outputCapacityOf(c.bytes)), MethodZopfli), ErrorCode::None);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            unsigned long long pages = 0;
            // The first number in statm is the process's address space in pages. The limit counts
            // the whole address space, so the headroom must be added to what is already in use.
            if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%llu", &pages) != 1)
                    pages = 0;
                std::fclose(f);
            }
            const rlimit limit{pages * uint64_t(sysconf(_SC_PAGESIZE)) + c.headroom, RLIM_INFINITY};
            setrlimit(RLIMIT_AS, &limit);
            // The error code travels back as the exit status. _exit leaves without running the
            // test program's exit handlers or flushing its copied output buffers a second time.
            _exit(int(compressFiltered(compressor, input.data(), c.bytes, MethodZopfli, 1, nullptr)));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status, so this must hold before the status is
        // read below.
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), int(c.result));
    }
}

TEST(FinalCompression, StreamThatCannotBeSetUpIsReported) {
    DeflateStream stream;
    EXPECT_EQ(setUpStream(stream, 42), ErrorCode::CompressorSetUp);
    // A failed set-up must not leave the stream marked as usable.
    EXPECT_FALSE(stream.ready);
}

TEST(FinalCompression, CanvasesBeyondThirtyTwoBitSizesAreRefused) {
    // The canvas size alone does not decide: 46000 x 46000 at one byte is 2,116,000,000 bytes,
    // below 2^32, and is still refused, while 40000 x 40000 with 1,600,000,000 fits. A side of 0
    // is refused as well.
    const struct { uint32_t w, h, bpp; bool fits; } cases[] = {
        {1, 1, 1, true}, {65535, 65535, 3, false}, {65535, 65535, 1, false},
        {40000, 40000, 1, true}, {46000, 46000, 1, false}, {0, 10, 1, false}, {10, 0, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " x " + std::to_string(c.bpp));
        CanvasGeometry g;
        EXPECT_EQ(computeGeometry(c.w, c.h, c.bpp, g), c.fits);
    }
    // Through the encoder: refused before anything is created.
    TempDir dir;
    // Two encoders, so that the refusal by startOutput is not a result of the failed allocation
    // before it.
    ApngEncoder images, enc;
    // The first factor is 64 bits wide, so the product, 12,884,508,675, does not wrap to a small
    // size that would be accepted.
    EXPECT_EQ(allocateFrameImages(images, uint64_t{65535} * 65535 * 3), ErrorCode::CompressionBuffers);
    ApngSettings s;
    s.width = s.height = 65535;
    EXPECT_EQ(startOutput(enc, dir.file("huge.png"), rgbWithKey(), s), ErrorCode::CompressionBuffers);
    EXPECT_TRUE(dir.entries().empty());
    abandonOutput(enc);
}

TEST(Cancellation, StopsAtTheNextFrameAndLeavesNoFile) {
    std::atomic<bool> stop{false};
    // stopBefore is the index of the frame before which the flag is raised. 4 equals the frame
    // count, so the loop never raises it and it is set just before finishOutput instead.
    const struct { const char* what; CompressionMethod method; size_t stopBefore; } cases[] = {
        {"before a later frame", MethodZlib, 2},
        {"before the last frame is written", Method7zip, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Animation a;
        a.width = 20;
        a.height = 10;
        a.format = indexedWithKey();
        a.method = c.method;
        for (uint32_t i = 0; i < 4; ++i)
            a.frames.push_back(noise(200, i + 1, 16));
        ApngEncoder enc;
        // The steps are called one by one, not through encodeAnimation, because the flag has to
        // change between two frames.
        ApngSettings s;
        s.width = a.width;
        s.height = a.height;
        s.frameCount = 4;
        s.method = c.method;
        s.cancel = &stop;
        // The flag is shared by the cases and is still set from the one before.
        stop = false;
        ASSERT_EQ(allocateFrameImages(enc, 200), ErrorCode::None);
        ASSERT_EQ(startOutput(enc, dir.file("c.png"), a.format, s), ErrorCode::None);
        ErrorCode e = ErrorCode::None;
        for (uint32_t i = 0; i < 4 && e == ErrorCode::None; ++i) {
            if (i == c.stopBefore)
                stop = true;
            e = optimiseFrame(enc, a.frames[i].data(), i);
        }
        if (c.stopBefore == 4) {
            // All four frames must have been accepted, or the cancellation below would not come
            // from finishOutput.
            ASSERT_EQ(e, ErrorCode::None);
            stop = true;
            e = finishOutput(enc);
        }
        EXPECT_EQ(e, ErrorCode::Cancelled);
        // A stopped encoder stays stopped.
        EXPECT_EQ(finishOutput(enc), ErrorCode::Cancelled);
        EXPECT_EQ(commitOutput(enc), ErrorCode::Cancelled);
        abandonOutput(enc);
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST(Cancellation, AStoppedOptimalEncoderIsNotReplacedByZlib) {
    std::atomic<bool> stop{true};
    const std::vector<uint8_t> filtered = noise(5000, 3, 4);
    FinalCompressor compressor;
    ASSERT_EQ(setUpFinalCompressor(compressor, uint32_t(outputCapacityOf(5000)), Method7zip), ErrorCode::None);
    // With the flag set from the start, the result must be Cancelled; None would mean that the
    // zlib fallback had taken a stop for a failure of the method.
    EXPECT_EQ(compressFiltered(compressor, filtered.data(), 5000, Method7zip, 3, &stop), ErrorCode::Cancelled);
    stop = false;
    // The same compressor works again once the flag is cleared: unlike the encoder in the test
    // above, it does not remember the stop.
    EXPECT_EQ(compressFiltered(compressor, filtered.data(), 5000, Method7zip, 3, &stop), ErrorCode::None);
}

} // namespace
