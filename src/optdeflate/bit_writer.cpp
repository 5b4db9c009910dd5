/*
 * Gathers bits into bytes, stages the bytes and hands them to the bound sink when the staging
 * buffer fills or the stream ends. start must come before the first write, since it binds the sink
 * that copyToSink uses.
 */
#include "optdeflate/bit_writer.h"

#include <cstring>

#include "optdeflate/encode_failure.h"

namespace vireloop::optdeflate {

BitWriter::BitWriter() : storage(new uint8_t[stagingBytes]), buffer(storage.get()) {}

void BitWriter::start(MemoryWriter* s) {
    sink = s;
    count = 0;
    bitsFree = 8;
    current = 0;
}

void BitWriter::finishByte() {
    buffer[count++] = current;
    if (count >= capacity) {
        const OptimalStatus status = copyToSink();
        if (status != OptimalStatus::Ok) fail(status);
    }
    bitsFree = 8;
    current = 0;
}

// Copies the staged bytes; as many as fit are copied even when not all do.
OptimalStatus BitWriter::copyToSink() {
    int32_t n = count;
    if (n > sink->room) {
        sink->overflow = true;
        n = sink->room;
    }
    if (n > 0) std::memcpy(sink->data, buffer, static_cast<size_t>(n));
    sink->data += n;
    sink->room -= n;
    sink->written += n;
    if (n != count) return OptimalStatus::NoRoom;
    count = 0;
    return OptimalStatus::Ok;
}

OptimalStatus BitWriter::finish() {
    if (bitsFree < 8) writeBits(0, bitsFree);
    // The padded byte may have filled the staging buffer; finishByte has then already copied it
    // out and count is back at 0.
    if (count == 0) return OptimalStatus::Ok;
    return copyToSink();
}

} // namespace vireloop::optdeflate
