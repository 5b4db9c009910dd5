#include "gif/lzw_decoder.h"

#include <cstdint>

namespace vireloop {

namespace {

constexpr int maxCodes = 4096;

// Reads and drops sub-blocks up to the terminator.
void skipSubBlocks(GifInput& in) {
    for (;;) {
        uint8_t n;
        if (!readByte(in, n) || n == 0)
            return;
        if (!skipBytes(in, n))
            return;
    }
}

struct LzwTables {
    uint16_t prefix[maxCodes];
    uint8_t suffix[maxCodes];
    uint8_t stack[maxCodes + 4];
};

} // namespace

size_t decodeLzw(GifInput& in, uint8_t* output, size_t capacity) {
    uint8_t size;
    if (!readByte(in, size))
        return 0;
    if (size < 2 || size > 11 || capacity == 0) {
        skipSubBlocks(in);
        return 0;
    }
    LzwTables t; // about 12 KB of the call's own storage; nothing is allocated
    const int clearCode = 1 << size;
    const int endCode = clearCode + 1;
    int nextCode = clearCode + 2;
    int codeWidth = size + 1;
    int previous = -1;
    uint8_t firstByte = 0;
    uint32_t bits = 0;
    int bitCount = 0;
    size_t written = 0;
    for (int j = 0; j < clearCode; ++j)
        t.suffix[j] = static_cast<uint8_t>(j);

    uint8_t block[255];
    // One loop over sub-blocks, bytes and codes: the decoder's state lives in
    // locals so the per-code path stays in registers.
    for (;;) {
        uint8_t n;
        if (!readByte(in, n) || n == 0)
            return written;
        if (readBytes(in, block, n) != n)
            return written;
        for (int k = 0; k < n; ++k) {
            bits |= static_cast<uint32_t>(block[k]) << bitCount;
            bitCount += 8;
            while (bitCount >= codeWidth) {
                int code = static_cast<int>(bits & ((1u << codeWidth) - 1));
                bits >>= codeWidth;
                bitCount -= codeWidth;
                if (code == endCode) {
                    skipSubBlocks(in);
                    return written;
                }
                if (code == clearCode) {
                    codeWidth = size + 1;
                    nextCode = clearCode + 2;
                    previous = -1;
                    continue;
                }
                if (previous < 0) {
                    if (code > endCode) { // nothing is defined above the end code yet
                        skipSubBlocks(in);
                        return written;
                    }
                    output[written++] = t.suffix[code];
                    if (written == capacity) {
                        skipSubBlocks(in);
                        return written;
                    }
                    previous = code;
                    firstByte = static_cast<uint8_t>(code);
                    continue;
                }
                if (code > nextCode || (code == nextCode && nextCode >= maxCodes)) {
                    skipSubBlocks(in);
                    return written;
                }
                const int remembered = code;
                int sp = 0;
                int c = code;
                if (c >= nextCode) { // KwKwK: the string being defined right now
                    t.stack[sp++] = firstByte;
                    c = previous;
                }
                while (c >= clearCode) {
                    t.stack[sp++] = t.suffix[c];
                    c = t.prefix[c];
                }
                t.stack[sp++] = t.suffix[c];
                firstByte = t.suffix[c];
                if (nextCode < maxCodes) {
                    t.prefix[nextCode] = static_cast<uint16_t>(previous);
                    t.suffix[nextCode] = firstByte;
                    ++nextCode;
                    if (nextCode == (1 << codeWidth) && nextCode < maxCodes)
                        ++codeWidth;
                }
                previous = remembered;
                // Once the image is complete the rest is never used: stop,
                // so that a stream of long strings cannot cost more than the
                // pixels it fills.
                while (sp > 0 && written < capacity)
                    output[written++] = t.stack[--sp];
                if (written == capacity) {
                    skipSubBlocks(in);
                    return written;
                }
            }
        }
    }
}

} // namespace vireloop
