#include "optdeflate/deflate_optimal.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "stream_walker.h"

namespace vireloop {
namespace {

using Bytes = std::vector<uint8_t>;

int32_t roomFor(size_t n) { return static_cast<int32_t>(n + n / 8 + 64); }

// Encodes with generous room; empty optional result on failure.
bool encode(OptimalEncoderStorage* storage, const Bytes& in, int32_t passes, Bytes& out,
            int32_t room = -1, CancelFlag cancel = nullptr) {
    out.assign(static_cast<size_t>(room < 0 ? roomFor(in.size()) : room), 0);
    int32_t size = static_cast<int32_t>(out.size());
    const bool ok = deflateOptimal(storage, in.data(), out.data(), static_cast<int32_t>(in.size()),
                                   &size, passes, cancel) == OptimalStatus::Ok;
    if (ok) out.resize(static_cast<size_t>(size));
    return ok;
}

Bytes zlibInflateRaw(const Bytes& stream, size_t expectedSize) {
    Bytes out(expectedSize + 1);
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "trailing bytes after the final block";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

Bytes randomBytes(size_t n, uint32_t seed, uint32_t alphabet = 256) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng() % alphabet);
    return b;
}

// Rows of a W x H image, each starting with filter byte 0: smooth gradients,
// repeated rows and a noisy band, the kind of data the converter compresses.
Bytes imageRows(uint32_t w, uint32_t h, uint32_t bpp, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    for (uint32_t y = 0; y < h; ++y) {
        b.push_back(0);
        for (uint32_t x = 0; x < w * bpp; ++x) {
            uint8_t v = static_cast<uint8_t>((x / 7 + y / 3) & 0x3F);
            if (y % 17 < 3) v = static_cast<uint8_t>(rng() & 0x0F);
            if ((x / 40 + y / 40) % 5 == 0) v = 200;
            b.push_back(v);
        }
    }
    return b;
}

Bytes repeatedPattern(size_t patternSize, size_t total, uint32_t seed) {
    const Bytes p = randomBytes(patternSize, seed);
    Bytes b(total);
    for (size_t i = 0; i < total; ++i) b[i] = p[i % patternSize];
    return b;
}

// A de Bruijn sequence over k symbols: every 3-byte string occurs once, so
// the input has no match at all.
Bytes noRepeats(uint32_t k) {
    Bytes seq;
    std::vector<uint32_t> a(4 * k, 0);
    std::function<void(uint32_t, uint32_t)> db = [&](uint32_t t, uint32_t p) {
        if (t > 3) {
            if (3 % p == 0)
                for (uint32_t j = 1; j <= p; ++j) seq.push_back(static_cast<uint8_t>(a[j]));
            return;
        }
        a[t] = a[t - p];
        db(t + 1, p);
        for (uint32_t j = a[t - p] + 1; j < k; ++j) {
            a[t] = j;
            db(t + 1, t);
        }
    };
    db(1, 1);
    seq.push_back(seq[0]);
    seq.push_back(seq[1]);
    return seq;
}

struct Input {
    std::string name;
    Bytes data;
    bool small; // also run 100 passes
};

const std::vector<Input>& inputs() {
    static const std::vector<Input> all = [] {
        std::vector<Input> v;
        v.push_back({"empty", {}, true});
        v.push_back({"one byte", {0x5A}, true});
        v.push_back({"two bytes", {0, 7}, true});
        v.push_back({"three equal bytes", {9, 9, 9}, true});
        v.push_back({"random 5000", randomBytes(5000, 1), true});
        v.push_back({"small alphabet 20000", randomBytes(20000, 2, 3), true});
        v.push_back({"run 300", Bytes(300, 'q'), true});
        v.push_back({"run 70000", Bytes(70000, 0), false});
        v.push_back({"image rows 120x40 rgb", imageRows(120, 40, 3, 3), true});
        v.push_back({"image rows 640x480 indexed", imageRows(640, 480, 1, 4), false});
        v.push_back({"pattern 1000 x 200", repeatedPattern(1000, 200000, 5), false});
        v.push_back({"pattern 40000 over 250000", repeatedPattern(40000, 250000, 6), false});
        v.push_back({"no repeated 3-byte string", noRepeats(40), false});
        v.push_back({"random 1.2 MB: more than 1 MiB of output", randomBytes(1200000, 7), false});
        return v;
    }();
    return all;
}

using PassCase = std::tuple<size_t, int32_t>;

class DeflateRoundTrip : public ::testing::TestWithParam<PassCase> {};

// Every stream inflates with zlib to exactly the input, holds only stored
// and dynamic blocks, sends no more code-length codes than needed (but at
// least 4), and keeps every block within the stored form's 16-bit length.
TEST_P(DeflateRoundTrip, InflatesToInputWithStoredAndDynamicBlocksOnly) {
    const auto [index, passes] = GetParam();
    const Input& in = inputs()[index];
    Bytes out;
    ASSERT_TRUE(encode(nullptr, in.data, passes, out));
    EXPECT_EQ(zlibInflateRaw(out, in.data.size()), in.data);
    const auto walked = testing::walkDeflate(out.data(), out.size());
    ASSERT_TRUE(walked.ok) << walked.error;
    EXPECT_EQ(walked.output, in.data);
    EXPECT_EQ(walked.consumed, out.size());
    for (const auto& b : walked.blocks) {
        EXPECT_TRUE(b.type == 0 || b.type == 2) << b.type;
        EXPECT_LE(b.bytes, 65275u);
        if (b.type == 2) {
            EXPECT_TRUE(b.nCodes == 4 || b.lastCodeLengthUsed) << b.nCodes;
            EXPECT_LE(b.tokens.size(), 12286u);
        }
    }
    // No block is larger than its stored form (5 bytes of header each).
    EXPECT_LE(out.size(), in.data.size() + 5 * walked.blocks.size());
}

// Every input at 1, 2 and 10 passes; 100 passes on the small ones only.
std::vector<PassCase> roundTripCases() {
    std::vector<PassCase> cases;
    for (size_t i = 0; i < inputs().size(); ++i)
        for (int32_t passes : {1, 2, 10, 100})
            if (passes < 100 || inputs()[i].small) cases.emplace_back(i, passes);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Inputs, DeflateRoundTrip, ::testing::ValuesIn(roundTripCases()),
                         [](const ::testing::TestParamInfo<PassCase>& param) {
                             std::string name = inputs()[std::get<0>(param.param)].name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + "_" + std::to_string(std::get<1>(param.param)) + "passes";
                         });

TEST(DeflateOptimal, EmptyInputIsOneEmptyStoredBlock) {
    Bytes out;
    ASSERT_TRUE(encode(nullptr, {}, 1, out, 5));
    EXPECT_EQ(out, (Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_FALSE(encode(nullptr, {}, 1, out, 4));
}

TEST(DeflateOptimal, RejectedArgumentsLeaveEverythingUnchanged) {
    struct Case {
        const char* name;
        int32_t passes;
        int32_t inputSize;
        int32_t room;
    };
    const Bytes in(100, 'a');
    for (Case c : {Case{"passes 0", 0, 100, 64}, Case{"passes 256", 256, 100, 64},
                   Case{"passes -1", -1, 100, 64}, Case{"negative input size", 1, -5, 64},
                   Case{"negative room", 1, 100, -1}}) {
        SCOPED_TRACE(c.name);
        Bytes out(64, 0xEE);
        int32_t size = c.room;
        EXPECT_EQ(deflateOptimal(in.data(), out.data(), c.inputSize, &size, c.passes),
                  OptimalStatus::InvalidArgument);
        EXPECT_EQ(size, c.room);
        EXPECT_EQ(out, Bytes(64, 0xEE));
    }
}

TEST(DeflateOptimal, RoomOfExactlyTheStreamLengthIsEnough) {
    for (size_t index : {4u, 8u, 13u}) {
        const Input& in = inputs()[index];
        SCOPED_TRACE(in.name);
        Bytes full, exact, shortOut;
        ASSERT_TRUE(encode(nullptr, in.data, 2, full));
        const int32_t len = static_cast<int32_t>(full.size());
        ASSERT_TRUE(encode(nullptr, in.data, 2, exact, len));
        EXPECT_EQ(exact, full);
        int32_t size = len - 1;
        shortOut.assign(static_cast<size_t>(len), 0xEE);
        EXPECT_EQ(deflateOptimal(in.data.data(), shortOut.data(), static_cast<int32_t>(in.data.size()),
                                 &size, 2),
                  OptimalStatus::NoRoom);
        EXPECT_EQ(size, len - 1);
        EXPECT_EQ(shortOut.back(), 0xEE) << "nothing written past the room";
    }
}

// 300 equal bytes: a literal, then a 258-byte match taken without pricing,
// then the remaining 41 bytes as one match.
TEST(DeflateOptimal, RunOf300IsLiteralThenLongMatches) {
    Bytes out;
    ASSERT_TRUE(encode(nullptr, Bytes(300, 'q'), 1, out));
    const auto walked = testing::walkDeflate(out.data(), out.size());
    ASSERT_TRUE(walked.ok) << walked.error;
    ASSERT_EQ(walked.blocks.size(), 1u);
    const auto& t = walked.blocks[0].tokens;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].length, 1u);
    EXPECT_EQ(t[1].length, 258u);
    EXPECT_EQ(t[1].distance, 1u);
    EXPECT_EQ(t[2].length, 41u);
    EXPECT_EQ(t[2].distance, 1u);
}

// Without any match every block but the last ends at the token limit of
// 8,192 literals; long matches end blocks by size, at the first step
// boundary from 61,181 bytes on.
TEST(DeflateOptimal, BlockBoundaries) {
    for (int32_t passes : {1, 3}) {
        SCOPED_TRACE(passes);
        Bytes out;
        const Bytes literalsOnly = noRepeats(40);
        ASSERT_TRUE(encode(nullptr, literalsOnly, passes, out));
        auto walked = testing::walkDeflate(out.data(), out.size());
        ASSERT_TRUE(walked.ok);
        ASSERT_EQ(walked.blocks.size(), literalsOnly.size() / 8192 + 1);
        for (size_t i = 0; i + 1 < walked.blocks.size(); ++i) EXPECT_EQ(walked.blocks[i].bytes, 8192u);

        const Bytes matches = repeatedPattern(1000, 300000, 9);
        ASSERT_TRUE(encode(nullptr, matches, passes, out));
        walked = testing::walkDeflate(out.data(), out.size());
        ASSERT_TRUE(walked.ok);
        ASSERT_GE(walked.blocks.size(), 4u);
        for (size_t i = 0; i + 1 < walked.blocks.size(); ++i) {
            EXPECT_GE(walked.blocks[i].bytes, 61181u);
            EXPECT_LE(walked.blocks[i].bytes, 61181u + 257u);
        }
    }
}

// One storage used for many inputs, pass counts and a failed call in between
// writes exactly what a fresh encoder writes.
TEST(DeflateOptimal, ReusedStorageMatchesFreshEncoders) {
    auto storage = makeOptimalEncoderStorage();
    const std::vector<std::pair<size_t, int32_t>> order = {
        {10, 1}, {1, 1}, {9, 15}, {0, 2}, {4, 1}, {11, 3}, {2, 15}, {7, 1}, {13, 2}, {5, 100}, {10, 2}, {6, 1}};
    for (auto [index, passes] : order) {
        const Input& in = inputs()[index];
        SCOPED_TRACE(in.name + " / " + std::to_string(passes));
        Bytes fresh, reused;
        ASSERT_TRUE(encode(nullptr, in.data, passes, fresh));
        ASSERT_TRUE(encode(storage.get(), in.data, passes, reused));
        EXPECT_EQ(reused, fresh);
        if (fresh.size() > 8) {
            EXPECT_FALSE(encode(storage.get(), in.data, passes, reused, 8));
        }
    }
}

// With several passes the matches of every position are cached in a ring of
// variable-sized entries. Two-symbol noise gives many short matches per
// position, so 1.5 MB of it go round the ring more than once.
TEST(DeflateOptimal, MatchCacheRingWrapsCleanly) {
    const Bytes in = randomBytes(1500000, 12, 2);
    Bytes out;
    ASSERT_TRUE(encode(nullptr, in, 2, out));
    EXPECT_EQ(zlibInflateRaw(out, in.size()), in);
}

TEST(DeflateOptimal, CancelFlagStopsBetweenBlocks) {
    std::atomic<bool> stop{true};
    const Bytes in = repeatedPattern(1000, 200000, 11);
    Bytes out(static_cast<size_t>(roomFor(in.size())));
    int32_t size = static_cast<int32_t>(out.size());
    const int32_t room = size;
    EXPECT_EQ(deflateOptimal(nullptr, in.data(), out.data(), static_cast<int32_t>(in.size()), &size, 2, &stop),
              OptimalStatus::Cancelled);
    EXPECT_EQ(size, room);
    stop = false;
    EXPECT_EQ(deflateOptimal(nullptr, in.data(), out.data(), static_cast<int32_t>(in.size()), &size, 2, &stop),
              OptimalStatus::Ok);
}

} // namespace
} // namespace vireloop
