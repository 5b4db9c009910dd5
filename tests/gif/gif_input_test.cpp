#include "gif/gif_input.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <zlib.h>

#include "test_files.h"

namespace {

using namespace vireloop;

struct Step {
    enum Kind { Byte, Block, Skip } kind;
    size_t n;
};

// Reads the same steps from both inputs; every result, byte, offset and end
// flag must agree.
void readAlike(GifInput& file, GifInput& memory, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        if (s.kind == Step::Byte) {
            uint8_t a = 0, b = 0;
            ASSERT_EQ(readByte(file, a), readByte(memory, b));
            EXPECT_EQ(a, b);
        } else if (s.kind == Step::Block) {
            std::vector<uint8_t> a(s.n), b(s.n);
            ASSERT_EQ(readBytes(file, a.data(), s.n), readBytes(memory, b.data(), s.n));
            EXPECT_EQ(a, b);
        } else {
            ASSERT_EQ(skipBytes(file, s.n), skipBytes(memory, s.n));
        }
        EXPECT_EQ(inputOffset(file), inputOffset(memory));
        EXPECT_EQ(file.atEnd, memory.atEnd);
    }
}

// Bytes in memory read as the same bytes in a file do: across the file's
// buffer boundaries, up to the end (noted only by a read that asks for more
// than is left), and again from the start after a seek.
TEST(GifInput, MemoryReadsAsAFileDoes) {
    std::vector<uint8_t> bytes(2 * gifInputBufferSize + 1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("in"), bytes);
    GifInput file, memory;
    ASSERT_TRUE(openGifInput(file, ByteSource::file(dir.file("in"))).ok());
    ASSERT_TRUE(openGifInput(memory, ByteSource::memory(bytes)).ok());

    const size_t b = gifInputBufferSize;
    const std::vector<Step> wholePass = {
        {Step::Block, 100},  {Step::Skip, b - 136}, {Step::Block, 100}, {Step::Byte, 1},
        {Step::Skip, b},     {Step::Block, 900},    {Step::Block, 35},  // exactly at the end: not noted yet
    };
    readAlike(file, memory, wholePass);
    EXPECT_EQ(inputOffset(memory), bytes.size());
    EXPECT_FALSE(memory.atEnd);
    // The file's checksum covers every byte consumed, skipped ones too.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
    EXPECT_EQ(inputChecksum(file), crc);
    readAlike(file, memory, {{Step::Byte, 1}, {Step::Block, 10}, {Step::Skip, 1}});
    EXPECT_TRUE(memory.atEnd);

    ASSERT_EQ(seekInput(file, 0), ErrorCode::None);
    ASSERT_EQ(seekInput(memory, 0), ErrorCode::None);
    EXPECT_FALSE(memory.atEnd);
    readAlike(file, memory, wholePass);
    EXPECT_EQ(inputChecksum(file), crc);
    // Memory is the caller's and unchanged by contract: its checks pass.
    EXPECT_TRUE(inputUnchanged(file));
    EXPECT_TRUE(inputUnchanged(memory));
    EXPECT_FALSE(file.readError || memory.readError);
    closeGifInput(file);
    closeGifInput(memory);
}

// An input that cannot be read says why, with the path: the system's error
// for one that does not open, and a condition of its own for a directory.
TEST(GifInput, OpenFailureCarriesCodeErrnoAndPath) {
    vltest::TempDir dir;
    struct Case {
        std::string path;
        ErrorCode code;
        int systemError;
    } cases[] = {
        {dir.file("missing.gif"), ErrorCode::InputOpen, ENOENT},
        {dir.file("missing/in.gif"), ErrorCode::InputOpen, ENOENT},
        {dir.path().string(), ErrorCode::InputIsDirectory, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        GifInput in;
        const CoreError e = openGifInput(in, ByteSource::file(c.path));
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.systemError, c.systemError);
        EXPECT_EQ(e.path, c.path);
        EXPECT_EQ(in.file, nullptr); // nothing is left open
    }
    // Seeking past the end of bytes in memory is a read error.
    const std::vector<uint8_t> bytes(10);
    GifInput memory;
    openGifInput(memory, bytes);
    EXPECT_EQ(seekInput(memory, 11), ErrorCode::ReadError);
}

} // namespace
