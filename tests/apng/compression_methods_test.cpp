// The method table: the names the tools accept, the texts they show, and
// what the table's numbers do to the streams.
#include <gtest/gtest.h>

#include "apng/compression_methods.h"
#include "apng/final_compressor.h"
#include "encoder_fixture.h"

namespace {

using namespace vireloop;
using namespace vltest_apng;

TEST(CompressionMethods, NamesAreFoundExactly) {
    const struct { const char* name; const CompressionMethodInfo* method; } cases[] = {
        {"zlib", &compressionMethods[MethodZlib]},
        {"7zip", &compressionMethods[Method7zip]},
        {"zopfli", &compressionMethods[MethodZopfli]},
        {"libdeflate", &compressionMethods[MethodLibdeflate]},
        {"Zopfli", nullptr}, // a label, not a name
        {"7zi", nullptr},
        {"zlib ", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findMethod(c.name), c.method);
    }
    for (const CompressionMethodInfo& m : compressionMethods)
        EXPECT_EQ(findMethod(m.id), &m);
    EXPECT_EQ(findMethod(CompressionMethod(-1)), nullptr);
    EXPECT_EQ(findMethod(CompressionMethod(compressionMethodCount)), nullptr);
    EXPECT_EQ(methodInfo(CompressionMethod(-1)).id, MethodZlib);
}

TEST(CompressionMethods, TextsForTheTools) {
    EXPECT_EQ(methodNames(", ", " or ", " (default)"), "zlib, 7zip (default), zopfli or libdeflate");
    EXPECT_EQ(methodNames(", ", " or "), "zlib, 7zip, zopfli or libdeflate");
    EXPECT_EQ(iterationCountsText(), "passes of 7zip (at most 100 are used) or iterations of zopfli; default 15");
    EXPECT_EQ(defaultIterations(MethodZlib), 1); // takes no count
    EXPECT_EQ(defaultIterations(Method7zip), 15);
    EXPECT_EQ(defaultIterations(MethodZopfli), 15);
    EXPECT_EQ(defaultIterations(MethodLibdeflate), 1); // takes no count
}

// A count above the method's maximum is used as the maximum: the stream is
// the same, and no count is too large for the encoder.
TEST(CompressionMethods, CountsAboveTheMaximumGiveTheMaximumsStream) {
    const std::vector<uint8_t> filtered = noise(3000, 9, 5);
    const uint32_t capacity = uint32_t(outputCapacityOf(filtered.size()));
    auto stream = [&](int32_t iterations) {
        FinalCompressor compressor;
        EXPECT_EQ(setUpFinalCompressor(compressor, capacity, Method7zip), ErrorCode::None);
        EXPECT_EQ(compressFiltered(compressor, filtered.data(), uint32_t(filtered.size()), Method7zip, iterations,
                                   nullptr),
                  ErrorCode::None);
        EXPECT_EQ(compressor.fallback, MethodFallback::None);
        return std::vector<uint8_t>(compressor.output.get(), compressor.output.get() + compressor.size);
    };
    const int32_t most = compressionMethods[Method7zip].maxCount;
    const std::vector<uint8_t> atMost = stream(most);
    EXPECT_EQ(stream(most + 1), atMost);
    EXPECT_EQ(stream(INT32_MAX), atMost);
}

} // namespace
