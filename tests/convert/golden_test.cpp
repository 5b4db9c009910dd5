// Golden outputs: the SHA-256 digest of the file each method writes for a
// fixed set of inputs. The digests change only when a change of the output
// bytes is intended; then run this test with VIRELOOP_GOLDEN_PRINT=1 to print
// the new table.
#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "conversion_support.h"
#include "support/corpus.h"
#include "support/sample_gif.h"

namespace {

using namespace vireloop;
using vltest::GifImage;
using vltest::GifWriter;
using vltest::Rgb;

std::string sha256(const std::vector<uint8_t>& bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), bytes.data());
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    std::string hex;
    char two[3];
    for (uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// A small deterministic generator, so that the noisy inputs never change.
struct Lcg {
    uint32_t state;
    uint8_t next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    }
};

// More than 192 grey levels: written as 8-bit grey, with a key.
GifWriter greyRamp() {
    std::vector<Rgb> greys;
    for (int j = 0; j < 256; ++j)
        greys.push_back({static_cast<uint8_t>(j), static_cast<uint8_t>(j), static_cast<uint8_t>(j)});
    GifWriter w(40, 30);
    w.globalTable(greys).loop(0);
    for (int f = 0; f < 4; ++f) {
        GifImage img = vltest::imageAt(0, 0, 40, 30, std::vector<uint8_t>(1200));
        for (size_t i = 0; i < img.indices.size(); ++i)
            img.indices[i] = static_cast<uint8_t>((i + static_cast<size_t>(f) * 7) % 240);
        w.graphicControl({2, true, 250, 5}).image(img);
    }
    return w.trailer();
}

// Two 256-colour tables: RGB, with changes in part of the screen.
GifWriter manyColors() {
    const auto a = vltest::distinctColors(256);
    std::vector<Rgb> b;
    for (int j = 0; j < 256; ++j)
        b.push_back({static_cast<uint8_t>(j), 90, static_cast<uint8_t>(255 - j)});
    GifWriter w(32, 24);
    w.globalTable(a);
    GifImage first = vltest::imageAt(0, 0, 32, 24, std::vector<uint8_t>(768));
    for (size_t i = 0; i < first.indices.size(); ++i)
        first.indices[i] = static_cast<uint8_t>(i * 5);
    GifImage second = vltest::imageAt(4, 3, 16, 16, std::vector<uint8_t>(256));
    for (size_t i = 0; i < second.indices.size(); ++i)
        second.indices[i] = static_cast<uint8_t>(i);
    second.localTable = b;
    return w.graphicControl({0, true, 0, 3})
        .image(first)
        .graphicControl({3, false, 0, 4})
        .image(second)
        .graphicControl({1, true, 7, 6})
        .image(vltest::imageAt(10, 10, 8, 8, std::vector<uint8_t>(64, 7)))
        .trailer();
}

// Noise over 256 colours: frames whose data take several 32 KiB pieces.
GifWriter noise() {
    Lcg lcg{12345};
    GifWriter w(300, 200);
    w.globalTable(vltest::distinctColors(256)).loop(3);
    GifImage first = vltest::imageAt(0, 0, 300, 200, std::vector<uint8_t>(60000));
    for (uint8_t& v : first.indices)
        v = lcg.next();
    GifImage patch = vltest::imageAt(50, 40, 120, 90, std::vector<uint8_t>(10800));
    for (uint8_t& v : patch.indices)
        v = lcg.next();
    return w.image(first).graphicControl({2, false, 0, 20}).image(patch).image(vltest::imageAt(0, 0, 10, 10, std::vector<uint8_t>(100, 9))).trailer();
}

struct GoldenInput {
    std::string name;
    std::vector<uint8_t> gif;
};

std::vector<GoldenInput> goldenInputs() {
    std::vector<GoldenInput> inputs = {
        {"sample", vltest::sampleAnimation().bytes()},
        {"moving", vltest::movingAnimation(64, 48, 8).bytes()},
        {"grey", greyRamp().bytes()},
        {"rgb", manyColors().bytes()},
        {"noise", noise().bytes()},
    };
    for (const auto& e : vltest::corpusEntries())
        inputs.push_back({"corpus/" + e.name, vltest::readFile(e.gifPath)});
    return inputs;
}

struct GoldenSetting {
    const char* name;
    CompressionMethod method;
    int32_t iterations;
    int32_t keepPalette;
};

constexpr GoldenSetting goldenSettings[] = {
    {"zlib", MethodZlib, 15, 0},
    {"7zip-15", Method7zip, 15, 0},
    {"7zip-1", Method7zip, 1, 0},
    {"zopfli-2", MethodZopfli, 2, 0},
    {"zlib-keep", MethodZlib, 15, 1},
    {"7zip-15-keep", Method7zip, 15, 1},
    {"libdeflate", MethodLibdeflate, 1, 0},
};

// Digests of name/setting; inputs of the shared suite appear only when it is present.
const std::map<std::string, std::string> goldenDigests = {
#include "golden_digests.inc"
};

TEST(Golden, OutputBytesOfEveryMethodAreUnchanged) {
    const bool print = std::getenv("VIRELOOP_GOLDEN_PRINT") != nullptr;
    for (const GoldenInput& input : goldenInputs()) {
        for (const GoldenSetting& s : goldenSettings) {
            const std::string key = input.name + "/" + s.name;
            SCOPED_TRACE(key);
            const auto run = vltest::runOn(input.gif, s.method, s.iterations, s.keepPalette);
            ASSERT_EQ(run.result, 0) << run.report.reason;
            const std::string digest = sha256(run.output);
            if (print) {
                std::printf("    {\"%s\", \"%s\"},\n", key.c_str(), digest.c_str());
                continue;
            }
            const auto it = goldenDigests.find(key);
            ASSERT_NE(it, goldenDigests.end()) << "no golden digest";
            EXPECT_EQ(digest, it->second);
        }
    }
}

} // namespace
