// The reader that verifies conversions: it must refuse every damaged file
// and compare frames by what a viewer shows.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>

#include "apng/apng_check.h"
#include "encoder_fixture.h"
#include "support/apng_reader.h"

namespace {

using namespace vireloop;
using namespace vltest_apng;

// Five frames that bring in OVER, BACKGROUND and PREVIOUS: a busy frame, a
// small patch on it, the patch gone, the busy frame again, a transparent hole.
Animation disposalAnimation() {
    Animation a;
    a.width = 12;
    a.height = 8;
    a.format = indexedWithKey();
    const Image busy = noise(96, 3, 16);
    Image patch = busy, hole = busy;
    for (uint32_t y = 2; y < 5; ++y)
        for (uint32_t x = 3; x < 7; ++x) {
            patch[y * 12 + x] = 9;
            hole[y * 12 + x] = uint8_t(a.format.key);
        }
    a.frames = {busy, patch, busy, noise(96, 4, 16), hole};
    return a;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}

// True when the check reads the whole file and every frame shows a's canvas.
bool showsEveryFrame(const std::vector<uint8_t>& bytes, const Animation& a, const TempDir& dir) {
    const std::string path = dir.file("check.png");
    if (!writeFile(path, bytes))
        return false;
    ApngCheck check;
    if (beginApngCheck(check, open(path.c_str(), O_RDONLY | O_CLOEXEC), a.width, a.height, a.format.colorType) !=
        CheckStatus::Ok)
        return false;
    for (const Image& frame : a.frames)
        if (nextCheckedFrame(check) != CheckStatus::Frame || !checkedFrameMatches(check, frame.data(), a.format))
            return false;
    return nextCheckedFrame(check) == CheckStatus::End;
}

TEST(ApngCheck, RefusesEveryDamagedOrShortenedFile) {
    TempDir dir;
    const Animation a = disposalAnimation();
    ASSERT_EQ(encodeAnimation(a, dir.file("a.png")), ErrorCode::None);
    const std::vector<uint8_t> file = vltest::readFile(dir.file("a.png"));
    ASSERT_TRUE(showsEveryFrame(file, a, dir));
    // Every byte is guarded: the signature, chunk lengths and types, CRCs
    // over everything else, and nothing may follow IEND.
    for (size_t i = 0; i < file.size(); ++i)
        for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
            std::vector<uint8_t> damaged = file;
            damaged[i] ^= flip;
            EXPECT_FALSE(showsEveryFrame(damaged, a, dir)) << "byte " << i << " ^ " << int(flip);
        }
    for (size_t n = 0; n < file.size(); ++n)
        EXPECT_FALSE(showsEveryFrame(std::vector<uint8_t>(file.begin(), file.begin() + long(n)), a, dir)) << n;
    std::vector<uint8_t> longer = file;
    longer.push_back(0);
    EXPECT_FALSE(showsEveryFrame(longer, a, dir));
}

// A canvas and the file's frame compare by colour and transparency, not by
// their samples.
TEST(ApngCheck, ComparesWhatAViewerShows) {
    TempDir dir;
    Animation a;
    a.width = 4;
    a.height = 1;
    a.format = indexedWithKey(); // 16 colours, index 5 transparent
    a.frames = {{1, 5, 2, 3}};
    ASSERT_EQ(encodeAnimation(a, dir.file("a.png")), ErrorCode::None);
    // The same colours at other indices.
    OutputFormat reordered = a.format;
    std::swap(reordered.palette[1], reordered.palette[7]);
    // Index 9 given index 2's colour.
    OutputFormat twin = a.format;
    std::memcpy(twin.palette[9], twin.palette[2], 3);
    OutputFormat otherKey = a.format;
    otherKey.key = 3;
    const struct {
        const char* what;
        OutputFormat format;
        Image canvas;
        bool same;
    } cases[] = {
        {"the frame itself", a.format, {1, 5, 2, 3}, true},
        {"one other colour", a.format, {1, 5, 2, 4}, false},
        {"the same colour at another index", reordered, {7, 5, 2, 3}, true},
        {"an index of the same colour", twin, {1, 5, 9, 3}, true},
        {"opaque where the file is transparent", otherKey, {1, 5, 2, 3}, false},
        {"transparent where the file is opaque", a.format, {5, 5, 2, 3}, false},
    };
    ApngCheck check;
    ASSERT_EQ(beginApngCheck(check, open(dir.file("a.png").c_str(), O_RDONLY | O_CLOEXEC), 4, 1, ColorType::Indexed), CheckStatus::Ok);
    ASSERT_EQ(nextCheckedFrame(check), CheckStatus::Frame);
    for (const auto& c : cases)
        EXPECT_EQ(checkedFrameMatches(check, c.canvas.data(), c.format), c.same) << c.what;
    // A file of another size or colour type is refused before anything is allocated.
    ApngCheck wrongSize;
    EXPECT_EQ(beginApngCheck(wrongSize, open(dir.file("a.png").c_str(), O_RDONLY | O_CLOEXEC), 4, 2, ColorType::Indexed),
              CheckStatus::Invalid);
    ApngCheck wrongType;
    EXPECT_EQ(beginApngCheck(wrongType, open(dir.file("a.png").c_str(), O_RDONLY | O_CLOEXEC), 4, 1, ColorType::Rgb),
              CheckStatus::Invalid);
}

} // namespace
