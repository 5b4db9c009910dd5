/*
 * Collects finished bytes in the staging buffer and moves them to the sink when the buffer fills
 * or the encoding ends, so Start must bind a sink before the first bit is written.
 */
#include "optdeflate/bit_writer.h"

#include <cstring>

#include "optdeflate/encode_failure.h"

namespace vireloop::optdeflate {

CBitWriter::CBitWriter() : storage(new uint8_t[kCapacity]), buffer(storage.get()) {}

void CBitWriter::Start(MemoryWriter* s) {
    sink = s;
    count = 0;
    bitsFree = 8;
    current = 0;
}

void CBitWriter::finishByte() {
    buffer[count++] = current;
    if (count >= capacity) {
        const int code = copyToSink();
        if (code != kOk) fail(code);
    }
    bitsFree = 8;
    current = 0;
}

// Copies the staged bytes; as many as fit are copied even when not all do.
int CBitWriter::copyToSink() {
    int32_t n = count;
    if (n > sink->room) {
        sink->overflow = true;
        n = sink->room;
    }
    if (n > 0) std::memcpy(sink->data, buffer, static_cast<size_t>(n));
    sink->data += n;
    sink->room -= n;
    sink->written += n;
    if (n != count) return kNoRoom;
    count = 0;
    return kOk;
}

int CBitWriter::Finish() {
    if (bitsFree < 8) WriteBits(0, bitsFree);
    // Nothing is staged if no bit was written, or if the padded byte filled the buffer and was
    // already copied out.
    if (count == 0) return kOk;
    return copyToSink();
}

} // namespace vireloop::optdeflate
