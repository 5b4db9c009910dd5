/*
 * Measures how small a rectangle compresses by running its filtered rows through a reusable zlib
 * stream and keeping only the byte count. A candidate is measured once per filter of its set, and
 * each run resets the stream for the next. Set-up must have succeeded first, and a compressor
 * serves one thread at a time, since every run overwrites its buffers.
 */
#include "apng/trial_compressor.h"

#include <new>

#include "apng/row_filters.h"

namespace vireloop {
namespace {

std::unique_ptr<uint8_t[]> allocate(size_t size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

} // namespace

ErrorCode setUpTrialCompressor(TrialCompressor& trial, const CanvasGeometry& geometry, bool ranks,
                               bool borrowsStorage) {
    const ErrorCode error = setUpStream(trial.stream, 1);
    if (error != ErrorCode::None)
        return error;
    trial.output = allocate(geometry.outputCapacity);
    trial.row = allocate(size_t{geometry.rowBytes} + 1);
    trial.rawRows = allocate(2 * size_t{geometry.rowBytes});
    // On failure the parts already made stay until endTrialCompressor releases them.
    if (!trial.output || !trial.row || !trial.rawRows)
        return ErrorCode::CompressionBuffers;
    trial.row[0] = 0; // filter type None
    resetRanking(trial.ranking);
    return ranks ? setUpRanking(trial.ranking, geometry, borrowsStorage) : ErrorCode::None;
}

void endTrialCompressor(TrialCompressor& trial) {
    trial.row.reset();
    trial.rawRows.reset();
    endStream(trial.stream);
    // The trial runner takes a null output to mean not set up, so clearing it lets a later helper
    // try again.
    trial.output.reset();
    endRanking(trial.ranking);
}

uint32_t measureRect(TrialCompressor& trial, const CanvasGeometry& geometry, const uint8_t* image,
                     const FrameRect& rect, uint8_t filter) {
    z_stream& s = trial.stream.stream;
    s.next_out = trial.output.get();
    s.avail_out = geometry.outputCapacity;
    const uint32_t bytes = rowBytesOf(geometry, uint32_t(rect.width));
    const uint32_t bpp = filterBytesPerPixel(geometry);
    const uint8_t* prior = nullptr;
    for (int32_t row = 0; row < rect.height; ++row) {
        // Packed rows alternate between the halves of rawRows: packing row 3 into the second half
        // leaves row 2 intact as its prior.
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
    // Read before deflateReset, which sets total_out back to 0 but keeps the level and the
    // allocated state.
    const uint32_t size = static_cast<uint32_t>(s.total_out);
    deflateReset(&s);
    return size;
}

CandidateMeasure measureCandidate(TrialCompressor& trial, const CanvasGeometry& geometry, const uint8_t* image,
                                  const FrameRect& rect, uint8_t filtersLever) {
    const FilterSet set = filterSetOf(filtersLever);
    CandidateMeasure best{UINT32_MAX, FilterNone, {}};
    for (int i = 0; i < set.count; ++i) {
        const uint32_t size = measureRect(trial, geometry, image, rect, set.filters[i]);
        best.filterSizes[i] = size;
        // Strictly smaller, so with sizes 90, 80, 80 the second filter stays the best.
        if (size < best.size) {
            best.size = size;
            best.filter = set.filters[i];
        }
    }
    return best;
}

} // namespace vireloop
