/*
 * Turns a rectangle of a canvas into PNG-filtered rows and those rows into zlib streams, quickly
 * to measure a candidate and thoroughly for the final data. On the trial path measureCandidate
 * runs measureRect once per filter of a set and keeps only the sizes and the best filter. On the
 * final path assembleFiltered lays out the rows, compressFiltered compresses them with the chosen
 * method, and compressMoreStreams may replace the result with a smaller one. Both paths pack,
 * choose and apply filters with the same helpers, so a trial sees the bytes that the final path
 * would produce for that filter. The compressors must be set up or prepared before use, and hold
 * their buffers and streams between calls.
 */
#include "apng/image_compression.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vireloop {
namespace {

constexpr int windowBits = 15;  // zlib wrapper, 32 KiB window
constexpr int memoryLevel = 8;

// A failed allocation gives a null pointer instead of an exception, so each caller has to test the
// result. The bytes are left uninitialised.
std::unique_ptr<uint8_t[]> allocate(size_t size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

// Makes the method's storage when the compressor holds none of it.
ErrorCode prepareStorage(FinalCompressor& compressor, CompressionMethod method) {
    const MethodCompressor& m = *methodInfo(method).compressor;
    // A method without makeStorage leaves another method's storage in place; compressFiltered
    // compares storageMethod before it passes the storage on.
    if (m.makeStorage == nullptr || (compressor.storage && compressor.storageMethod == method))
        return ErrorCode::None;
    // Released first, so that two methods' storages are never held together. If making the new one
    // throws, storage stays null and the test above lets the next call try again, whatever
    // storageMethod still says.
    compressor.storage.reset();
    try {
        compressor.storage = m.makeStorage();
    } catch (const std::bad_alloc&) {
        return ErrorCode::CompressionBuffers;
    }
    compressor.storageMethod = method;
    return ErrorCode::None;
}

// The predictor of a filter type for byte i of a row (PNG 1.2, 6.3): a the
// byte bpp to the left, b the one above, c the one above a.
inline uint8_t paeth(int a, int b, int c) {
    // Worked in int, since p may lie outside 0 to 255. For a = 50, b = 60, c = 40, p is 70 and the
    // distances are 20, 10 and 30, so b is chosen. Ties go to a, then b, then c, an order that PNG
    // decoders repeat.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

inline uint8_t predictor(uint8_t type, const uint8_t* cur, const uint8_t* prior, uint32_t i, uint32_t bpp) {
    // Neighbours outside the rectangle count as 0: the first bpp bytes have no left neighbour, the
    // first row none above. The sum for Average is taken in int, so 200 and 101 give 150 instead
    // of wrapping at 256.
    const int a = i >= bpp ? cur[i - bpp] : 0;
    const int b = prior != nullptr ? prior[i] : 0;
    switch (type) {
    case FilterSub: return static_cast<uint8_t>(a);
    case FilterUp: return static_cast<uint8_t>(b);
    case FilterAverage: return static_cast<uint8_t>((a + b) / 2);
    case FilterPaeth: return paeth(a, b, prior != nullptr && i >= bpp ? prior[i - bpp] : 0);
    default: return 0;
    }
}

// Filters n bytes of cur (prior: the row above as it was before filtering,
// null for the first row) into out, which may be cur itself: the bytes are
// done from the right, so that each reads only bytes not yet filtered.
void filterRow(uint8_t type, uint8_t* out, const uint8_t* cur, const uint8_t* prior, uint32_t n, uint32_t bpp) {
    // The copy is skipped when filtering in place, because memcpy must not be given overlapping
    // buffers.
    if (type == FilterNone) {
        if (out != cur)
            std::memcpy(out, cur, n);
        return;
    }
    for (uint32_t i = n; i-- > 0;)
        out[i] = static_cast<uint8_t>(cur[i] - predictor(type, cur, prior, i, bpp));
}

// The filter type of a row whose filtered bytes, read as signed, have the
// smallest sum of magnitudes (the lowest type on a tie).
uint8_t perRowFilter(const uint8_t* cur, const uint8_t* prior, uint32_t n, uint32_t bpp) {
    uint8_t best = FilterNone;
    uint64_t bestSum = UINT64_MAX;
    // Relies on the five filter types being consecutive numbers. A type is dropped as soon as its
    // sum reaches the best so far, which cannot change the choice because only a strictly smaller
    // sum wins. Read as signed, byte 255 adds 1 and byte 128 adds 128.
    for (uint8_t type = FilterNone; type <= FilterPaeth; ++type) {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < n && sum < bestSum; ++i)
            sum += uint64_t(std::abs(static_cast<int8_t>(cur[i] - predictor(type, cur, prior, i, bpp))));
        if (sum < bestSum) {
            bestSum = sum;
            best = type;
        }
    }
    return best;
}

// Packs width indices (one byte each) into bytes of 8 / depth pixels, the
// first pixel in the high bits, the last byte padded with zero bits.
void packRow(const uint8_t* pixels, uint32_t width, uint32_t depth, uint8_t* out) {
    const uint32_t perByte = 8 / depth;
    const uint8_t mask = static_cast<uint8_t>((1u << depth) - 1);
    // At depth 2, the pixels 1, 2, 3 become the bits 01 10 11 00, that is 0x6C: the missing fourth
    // pixel is filled with zeros. The mask keeps a larger value from spilling into its neighbours'
    // bits.
    for (uint32_t x = 0; x < width; x += perByte) {
        uint32_t byte = 0;
        for (uint32_t j = 0; j < perByte; ++j)
            byte = (byte << depth) | (x + j < width ? pixels[x + j] & mask : 0u);
        *out++ = static_cast<uint8_t>(byte);
    }
}

// Row r of the rectangle as the image data holds it: in the image itself at
// 8 bits, else packed into room.
const uint8_t* rawRow(const CanvasGeometry& g, const uint8_t* image, const FrameRect& rect, int32_t r,
                      uint8_t* room) {
    // The factors are widened to size_t before multiplying, so that the offset into a large canvas
    // does not overflow 32 bits.
    const uint8_t* source = image + size_t(rect.y + r) * g.rowBytes + size_t(rect.x) * g.bytesPerPixel;
    if (g.bitDepth >= 8)
        return source;
    packRow(source, uint32_t(rect.width), g.bitDepth, room);
    return room;
}

} // namespace

DeflateStream::~DeflateStream() { endStream(*this); }

ErrorCode setUpStream(DeflateStream& s, int level) {
    endStream(s);
    // Zeroed fields make zlib use its own allocator. ready is set only after deflateInit2
    // succeeds, so endStream never ends a stream that was not set up, and may be called
    // repeatedly.
    s.stream = z_stream{};
    if (deflateInit2(&s.stream, level, Z_DEFLATED, windowBits, memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return ErrorCode::CompressorSetUp;
    s.ready = true;
    return ErrorCode::None;
}

void endStream(DeflateStream& s) {
    if (s.ready)
        deflateEnd(&s.stream);
    s.ready = false;
}

// The ranking buffers are made only when ranks is set. With borrowsStorage, rankWith is not
// touched here and must be pointed at a storage by the caller. After an error, what was already
// allocated stays with trial until endTrialCompressor or another set-up.
ErrorCode setUpTrialCompressor(TrialCompressor& trial, const CanvasGeometry& geometry, bool ranks,
                               bool borrowsStorage) {
    const ErrorCode error = setUpStream(trial.stream, 1);
    if (error != ErrorCode::None)
        return error;
    trial.output = allocate(geometry.outputCapacity);
    trial.row = allocate(size_t{geometry.rowBytes} + 1);
    // Room for two packed rows, the current one and the one above it, which measureRect uses in
    // turn.
    trial.rawRows = allocate(2 * size_t{geometry.rowBytes});
    if (!trial.output || !trial.row || !trial.rawRows)
        return ErrorCode::CompressionBuffers;
    trial.row[0] = 0; // filter type None
    trial.rankBestSize = 0;
    trial.rankRound = 0;
    if (ranks) {
        if (!borrowsStorage) {
            trial.rankStorage = makeLibdeflateStorage();
            trial.rankWith = trial.rankStorage.get();
            if (trial.rankWith == nullptr)
                return ErrorCode::CompressionBuffers;
        }
        trial.rankRows = allocate(geometry.filteredImageSize);
        for (auto& stream : trial.rankStreams)
            stream = allocate(geometry.outputCapacity);
        if (!trial.rankRows || !trial.rankStreams[0] || !trial.rankStreams[1])
            return ErrorCode::CompressionBuffers;
    }
    return ErrorCode::None;
}

// Mirrors the allocations of setUpTrialCompressor: output takes capacity, row takes rowBytes + 1
// and rawRows 2 * rowBytes. Change both together, or the memory budget no longer matches.
uint64_t trialCompressorBytes(uint64_t rowBytes, uint64_t capacity) {
    return capacity + 3 * rowBytes + 1 + deflateStreamBytes;
}

uint64_t rankStorageBytes() { return libdeflateCompressor.storageBytes(1); }

// Counts what ranking adds: the filtered rows, two streams of capacity bytes, and the libdeflate
// storage unless it is borrowed.
uint64_t rankingBytes(uint64_t filtered, uint64_t capacity, bool borrowsStorage) {
    return (borrowsStorage ? 0 : rankStorageBytes()) + filtered + 2 * capacity;
}

// Made on first use and then kept by the compressor until endFinalCompressor, so the returned
// pointer is borrowed and must not outlive it.
MethodStorage* rankStorageOf(FinalCompressor& compressor) {
    if (!compressor.rankStorage)
        compressor.rankStorage = makeLibdeflateStorage();
    return compressor.rankStorage.get();
}

void endTrialCompressor(TrialCompressor& trial) {
    trial.row.reset();
    trial.rawRows.reset();
    endStream(trial.stream);
    trial.output.reset();
    trial.rankStorage.reset();
    // May point into the rankStorage just released, so it must not be left set.
    trial.rankWith = nullptr;
    trial.rankRows.reset();
    for (auto& stream : trial.rankStreams)
        stream.reset();
}

// Feeds the rectangle to the level-1 stream row by row, so no filtered copy of the whole is
// needed. The result is the full length of the zlib stream; output is overwritten by each call and
// holds only the last measurement's bytes.
uint32_t measureRect(TrialCompressor& trial, const CanvasGeometry& geometry, const uint8_t* image,
                     const FrameRect& rect, uint8_t filter) {
    z_stream& s = trial.stream.stream;
    s.next_out = trial.output.get();
    s.avail_out = geometry.outputCapacity;
    const uint32_t bytes = rowBytesOf(geometry, uint32_t(rect.width));
    const uint32_t bpp = filterBytesPerPixel(geometry);
    const uint8_t* prior = nullptr;
    for (int32_t row = 0; row < rect.height; ++row) {
        // Below 8 bits the packed rows alternate between the two halves of rawRows: row 3 goes to
        // the second half while row 2 is still intact in the first. With a single buffer, prior
        // would be the current row itself.
        const uint8_t* cur = rawRow(geometry, image, rect, row, trial.rawRows.get() + size_t(row % 2) * geometry.rowBytes);
        const uint8_t type = filter == FilterPerRow ? perRowFilter(cur, prior, bytes, bpp) : filter;
        trial.row[0] = type;
        filterRow(type, trial.row.get() + 1, cur, prior, bytes, bpp);
        prior = cur;
        s.next_in = trial.row.get();
        s.avail_in = bytes + 1;
        deflate(&s, Z_NO_FLUSH); // the room is zlib's own bound: input is always taken
    }
    s.next_in = nullptr;
    s.avail_in = 0;
    deflate(&s, Z_FINISH);
    // Read before deflateReset, which clears total_out. The reset keeps the level and zlib's
    // memory, leaving the stream ready for the next measurement.
    const uint32_t size = static_cast<uint32_t>(s.total_out);
    deflateReset(&s);
    return size;
}

// Compresses the rectangle once per filter in the set, so the cost grows with the set's size.
// Equal sizes go to the earlier filter: 900, 850, 850 picks the second.
CandidateMeasure measureCandidate(TrialCompressor& trial, const CanvasGeometry& geometry, const uint8_t* image,
                                  const FrameRect& rect, uint8_t filtersLever) {
    const FilterSet set = filterSetOf(filtersLever);
    CandidateMeasure best{UINT32_MAX, FilterNone, {}};
    for (int i = 0; i < set.count; ++i) {
        const uint32_t size = measureRect(trial, geometry, image, rect, set.filters[i]);
        best.filterSizes[i] = size;
        if (size < best.size) {
            best.size = size;
            best.filter = set.filters[i];
        }
    }
    return best;
}

// Each row carries one extra byte for its filter type: 3 rows of 40 bytes take 123. Computed in 64
// bits so that large rectangles do not wrap.
uint64_t filteredRectSize(const CanvasGeometry& geometry, const FrameRect& rect) {
    return (uint64_t{rowBytesOf(geometry, uint32_t(rect.width))} + 1) * uint64_t(rect.height);
}

// Writes the raw rows first, each behind a zero type byte, then filters them where they lie. out
// must have room for filteredRectSize bytes, which is also the value returned.
uint32_t assembleFiltered(const CanvasGeometry& geometry, const uint8_t* image, const FrameRect& rect,
                          uint8_t* out, uint8_t filter) {
    const uint32_t bytes = rowBytesOf(geometry, uint32_t(rect.width));
    const uint8_t* source = image + size_t(rect.y) * geometry.rowBytes + size_t(rect.x) * geometry.bytesPerPixel;
    uint8_t* target = out;
    for (int32_t row = 0; row < rect.height; ++row, source += geometry.rowBytes) {
        *target++ = 0;
        if (geometry.bitDepth >= 8)
            std::memcpy(target, source, bytes);
        else
            packRow(source, uint32_t(rect.width), geometry.bitDepth, target);
        target += bytes;
    }
    filterInPlace(geometry, out, rect, filter);
    return static_cast<uint32_t>(target - out);
}

// Expects raw rows, each preceded by its type byte; a second call would filter the filtered bytes
// again.
void filterInPlace(const CanvasGeometry& geometry, uint8_t* rows, const FrameRect& rect, uint8_t filter) {
    if (filter == FilterNone)
        return;
    // From the last row up, so that the row above is still unfiltered.
    const uint32_t bytes = rowBytesOf(geometry, uint32_t(rect.width));
    const uint32_t bpp = filterBytesPerPixel(geometry);
    for (int32_t row = rect.height; row-- > 0;) {
        uint8_t* line = rows + size_t(row) * (bytes + 1);
        // Rows are bytes + 1 apart, so going back by bytes lands just past the type byte of the
        // row above: with 40 bytes, row 1 starts at 41 and prior is at 1.
        const uint8_t* prior = row > 0 ? line - bytes : nullptr;
        const uint8_t type = filter == FilterPerRow ? perRowFilter(line + 1, prior, bytes, bpp) : filter;
        line[0] = type;
        filterRow(type, line + 1, line + 1, prior, bytes, bpp);
    }
}

ErrorCode setUpFinalCompressor(FinalCompressor& compressor, uint32_t capacity, CompressionMethod method) {
    const ErrorCode error = setUpStream(compressor.stream, 9);
    if (error != ErrorCode::None)
        return error;
    compressor.output = allocate(capacity);
    if (!compressor.output)
        return ErrorCode::CompressionBuffers;
    compressor.capacity = capacity;
    compressor.allocated = capacity;
    compressor.size = 0;
    return prepareStorage(compressor, method);
}

// Can be called before every job, as compressSlot does: the stream, a large enough output and a
// matching storage are reused. capacity is the room this job may use, allocated the buffer's real
// size, so a buffer of 1000 serves a job of 600 unchanged.
ErrorCode prepareFinalCompressor(FinalCompressor& compressor, uint32_t capacity, CompressionMethod method) {
    compressor.size = 0;
    if (!compressor.stream.ready) {
        if (const ErrorCode error = setUpStream(compressor.stream, 9); error != ErrorCode::None)
            return error;
    }
    if (!compressor.output || compressor.allocated < capacity) {
        compressor.output.reset(); // the old buffers go before the larger ones are taken
        compressor.spare.reset();
        // Cleared before allocating, so that after a failure the recorded size does not describe a
        // buffer that is gone.
        compressor.allocated = 0;
        compressor.output = allocate(capacity);
        if (!compressor.output)
            return ErrorCode::CompressionBuffers;
        compressor.allocated = capacity;
    }
    compressor.capacity = capacity;
    return prepareStorage(compressor, method);
}

// Sized by allocated, not capacity: tryStream swaps the two buffers, so either may become output
// and must be as large as allocated says.
ErrorCode prepareSpare(FinalCompressor& compressor) {
    if (!compressor.spare)
        compressor.spare = allocate(compressor.allocated);
    return compressor.spare ? ErrorCode::None : ErrorCode::CompressionBuffers;
}

// Frees only the buffers; the stream and storages stay for the next job. Until
// prepareFinalCompressor runs again, compressFiltered returns CompressorSetUp.
void releaseFinalOutput(FinalCompressor& compressor) {
    compressor.output.reset();
    compressor.spare.reset();
    compressor.allocated = 0;
}

void endFinalCompressor(FinalCompressor& compressor) {
    compressor.output.reset();
    compressor.spare.reset();
    compressor.capacity = 0;
    compressor.allocated = 0;
    compressor.size = 0;
    endStream(compressor.stream);
    compressor.storage.reset();
    compressor.rankStorage.reset();
}

ErrorCode compressFiltered(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m,
                           CompressionMethod method, int32_t iterations, CancelFlag cancel) {
    compressor.size = 0;
    compressor.fallback = MethodFallback::None;
    if (!compressor.stream.ready || !compressor.output)
        return ErrorCode::CompressorSetUp;
    const CompressionMethodInfo& info = methodInfo(method);
    MethodJob job;
    job.filtered = filtered;
    job.size = m;
    // A positive maxCount caps the iterations: 40 with a maximum of 15 becomes 15. Otherwise the
    // number passes through unchanged.
    job.iterations = info.maxCount > 0 ? std::min(iterations, info.maxCount) : iterations;
    job.cancel = cancel;
    // Storage left by another method is withheld, since its contents would mean nothing to this
    // one.
    job.storage = compressor.storageMethod == info.id ? compressor.storage.get() : nullptr;
    return info.compressor->compress(compressor, job);
}

namespace {

// zlib's stream is tried beside a method's only when that is at most this
// long: where zlib wins, it does on small streams (a fixed-Huffman block, a
// shorter header of dynamic codes), and on large, repetitive rows its
// level 9 takes long.
constexpr uint32_t zlibTriedBelow = 4096;

// Tries one further stream in the spare buffer; the smaller of it and the
// current one stays at output.
ErrorCode tryStream(FinalCompressor& compressor, const MethodCompressor& method, const MethodJob& job,
                    bool skipWithoutMemory) {
    const uint32_t currentSize = compressor.size;
    const MethodFallback currentFallback = compressor.fallback;
    // Moves the current stream to spare, out of reach of the attempt. With 3000 bytes so far, a
    // new stream of 2900 stays at output, while one of 3000 or more is undone by swapping back.
    std::swap(compressor.output, compressor.spare);
    compressor.size = 0;
    const ErrorCode error = method.compress(compressor, job);
    if (error == ErrorCode::None && compressor.size > 0 && compressor.size < currentSize) {
        // The fallback reported by the main method is kept even when the further stream wins.
        compressor.fallback = currentFallback;
        return ErrorCode::None;
    }
    std::swap(compressor.output, compressor.spare);
    compressor.size = currentSize;
    compressor.fallback = currentFallback;
    if (error == ErrorCode::MethodMemory && skipWithoutMemory)
        return ErrorCode::None;
    // A failed attempt loses nothing, as the earlier stream is back at output; only Cancelled is
    // passed on, to stop the caller.
    return error == ErrorCode::Cancelled ? error : ErrorCode::None;
}

} // namespace

// Must follow a successful compressFiltered on the same rows, whose stream and size are the ones
// to beat. A method that already made that stream is not tried again. The attempts run one after
// the other, so zopfli competes with the smaller of the first two.
ErrorCode compressMoreStreams(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m, const Levers& levers,
                              CompressionMethod method, CancelFlag cancel) {
    const bool zlib = levers.bestStream && method != MethodZlib;
    const bool zopfli = levers.zopfliPostPass && method != MethodZopfli;
    if (!zlib && !zopfli)
        return ErrorCode::None;
    if (const ErrorCode error = prepareSpare(compressor); error != ErrorCode::None)
        return error;
    MethodJob job;
    job.filtered = filtered;
    job.size = m;
    job.cancel = cancel;
    if (zlib && compressor.size <= zlibTriedBelow)
        if (const ErrorCode error = tryStream(compressor, zlibCompressor, job, false); error != ErrorCode::None)
            return error;
    if (zopfli && !cancelRequested(cancel)) {
        job.iterations = zopfliPostPassIterations;
        if (const ErrorCode error = tryStream(compressor, zopfliCompressor, job, true); error != ErrorCode::None)
            return error;
    }
    // A stop request is reported even though output still holds a complete stream.
    return cancelRequested(cancel) ? ErrorCode::Cancelled : ErrorCode::None;
}

// Repeats the conditions of compressMoreStreams and must change with them. capacity is counted
// once even when both attempts run, because they share the one spare buffer.
uint64_t moreStreamsWorkBytes(const Levers& levers, CompressionMethod method, uint64_t n, uint64_t capacity) {
    const bool zlib = levers.bestStream && method != MethodZlib;
    const bool zopfli = levers.zopfliPostPass && method != MethodZopfli;
    return (zlib || zopfli ? capacity : 0) + (zopfli ? zopfliCompressor.workBytes(n) : 0);
}

// The zlib stream is counted for every method, since the set-up functions open it whichever method
// is chosen.
uint64_t finalCompressorStorageBytes(CompressionMethod method, int32_t iterations) {
    return deflateStreamBytes + methodInfo(method).compressor->storageBytes(iterations);
}

// Covers the output buffer and the method's working memory for n bytes; the spare buffer is
// counted by moreStreamsWorkBytes.
uint64_t finalCompressionWorkBytes(CompressionMethod method, uint64_t n, uint64_t capacity) {
    return capacity + methodInfo(method).compressor->workBytes(n);
}

} // namespace vireloop
