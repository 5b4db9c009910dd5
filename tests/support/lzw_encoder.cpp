#include "support/lzw_encoder.h"

#include <stdexcept>
#include <unordered_map>

namespace vltest {

namespace {

constexpr int kMaxCodes = 4096; // 12-bit codes (GIF89a, appendix F)
constexpr int kMaxWidth = 12;

// LSB-first packing of variable-width codes.
struct CodeSink {
    std::vector<uint8_t> bytes;
    uint32_t buffer = 0;
    int bits = 0;

    void put(int code, int width) {
        buffer |= static_cast<uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            bytes.push_back(static_cast<uint8_t>(buffer & 0xFF));
            buffer >>= 8;
            bits -= 8;
        }
    }
    void flush() {
        if (bits > 0) bytes.push_back(static_cast<uint8_t>(buffer & 0xFF));
        buffer = 0;
        bits = 0;
    }
};

// Encoder state of one stream: the dictionary maps (prefix code, byte) to a code.
struct LzwState {
    int minCodeSize = 0;
    int clearCode = 0;
    int nextCode = 0;
    int width = 0;
    int codesSinceClear = 0;
    std::unordered_map<uint32_t, int> dictionary;
    CodeSink sink;

    void reset() {
        dictionary.clear();
        nextCode = clearCode + 2;
        width = minCodeSize + 1;
        codesSinceClear = 0;
    }
    void emitClear() {
        sink.put(clearCode, width);
        reset();
    }
    // Emits one data code; then, when extension >= 0, defines prefix + extension.
    // The width check runs for the last code too, so the end code is written
    // at the width the decoder has reached after that code.
    void emitData(int code, int extension) {
        sink.put(code, width);
        ++codesSinceClear;
        if (nextCode >= kMaxCodes) return;
        if (nextCode == (1 << width) && width < kMaxWidth) ++width;
        if (extension < 0) return;
        dictionary.emplace(key(code, extension), nextCode);
        ++nextCode;
    }
    static uint32_t key(int prefix, int byte) { return static_cast<uint32_t>(prefix) << 8 | static_cast<uint32_t>(byte); }
};

} // namespace

int smallestCodeSize(const std::vector<uint8_t>& indices) {
    int maxIndex = 0;
    for (uint8_t i : indices) maxIndex = i > maxIndex ? i : maxIndex;
    int size = 2;
    while ((1 << size) <= maxIndex) ++size;
    return size;
}

std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& indices, int minCodeSize, const LzwOptions& opt) {
    if (minCodeSize < 0) minCodeSize = smallestCodeSize(indices);
    if (minCodeSize < 2 || minCodeSize > 11) throw std::invalid_argument("lzwEncode: minimum code size outside 2..11");
    LzwState s;
    s.minCodeSize = minCodeSize;
    s.clearCode = 1 << minCodeSize;
    for (uint8_t i : indices)
        if (i >= s.clearCode) throw std::invalid_argument("lzwEncode: index beyond the literal codes");
    s.reset();
    if (opt.clearAtStart) s.emitClear();

    int current = -1; // code of the string matched so far
    for (uint8_t byte : indices) {
        if (current < 0) {
            current = byte;
            continue;
        }
        auto found = s.dictionary.find(LzwState::key(current, byte));
        if (found != s.dictionary.end()) {
            current = found->second;
            continue;
        }
        s.emitData(current, byte);
        current = byte;
        bool full = s.nextCode >= kMaxCodes && opt.clearWhenFull;
        bool counted = opt.clearAfterCodes > 0 && s.codesSinceClear >= opt.clearAfterCodes;
        if (full || counted) s.emitClear();
    }
    if (current >= 0) s.emitData(current, -1);
    if (opt.endCode) s.sink.put(s.clearCode + 1, s.width);
    s.sink.flush();
    return std::move(s.sink.bytes);
}

} // namespace vltest
