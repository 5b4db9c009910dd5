/*
 * Measures how small one frame gets when stored as indices in a given palette order, so that
 * chooseOutputFormat can compare orders by actual deflated size. The frame's pixels are mapped to
 * palette indices, the rows are filtered with one type at a time, and each result is deflated in
 * memory; the smallest size counts. Only the byte count leaves this code, and the compressed data
 * is discarded.
 */
#include "convert/palette_trial.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

#include "apng/row_filters.h"
#include "gif/first_pass_canvas.h"

namespace vireloop {

namespace {

uint64_t deflatedSize(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
    // The room first: a failed allocation must not leave a stream behind.
    // compressBound covers these settings (zlib's defaults).
    out.resize(compressBound(static_cast<uLong>(data.size())));
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return UINT64_MAX;
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    // Z_FINISH in a single call ends the stream only if all output fitted; any other result
    // becomes UINT64_MAX, which loses every std::min in the caller.
    const uint64_t n = r == Z_STREAM_END ? z.total_out : UINT64_MAX;
    deflateEnd(&z);
    return n;
}

} // namespace

uint64_t paletteTrialBytes(uint32_t width, uint32_t height) {
    const uint64_t pixels = uint64_t{width} * height, filtered = (uint64_t{width} + 1) * height;
    // Indices, the filtered rows, zlib's output and zlib's own state.
    return pixels + filtered + filtered + filtered / 1000 + 64 + (uint64_t{1} << 19);
}

uint64_t paletteTrialSize(const std::vector<uint32_t>& frame, uint32_t width, uint32_t height,
                          const OutputFormat& format, int filters) {
    std::vector<std::pair<uint32_t, uint8_t>> lookup;
    // Walks down so that, after the stable sort, duplicates of a colour stand from highest index
    // to lowest: with entries 3 and 7 equal, 7 precedes 3 and the search below ends on 3.
    for (int k = format.paletteSize - 1; k >= 0; --k)
        if (format.trns[k] == 255)
            lookup.emplace_back(opaquePixel(format.palette[k]), static_cast<uint8_t>(k));
    std::stable_sort(lookup.begin(), lookup.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const uint8_t key = static_cast<uint8_t>(format.key);
    std::vector<uint8_t> indices(frame.size());
    // Runs of equal pixels reuse the last index; the starting pair must agree, as a cleared pixel
    // maps to the key.
    uint32_t last = clearedPixel;
    uint8_t lastIndex = key;
    for (size_t p = 0; p < frame.size(); ++p) {
        if (frame[p] != last) {
            last = frame[p];
            // Stays the key for a cleared pixel and for a colour with no opaque entry.
            lastIndex = key;
            const auto it = std::lower_bound(lookup.begin(), lookup.end(), last,
                                             [](const auto& a, uint32_t v) { return a.first < v; });
            // Equal colours: the last one sorted first keeps the first index.
            if (last != clearedPixel && it != lookup.end() && it->first == last) {
                auto e = it;
                while (e + 1 != lookup.end() && (e + 1)->first == last)
                    ++e;
                lastIndex = e->second;
            }
        }
        indices[p] = lastIndex;
    }
    // The rows as the APNG side filters them, one byte per index.
    CanvasGeometry g;
    g.width = width;
    g.height = height;
    g.rowBytes = width;
    g.canvasBytes = width * height;
    g.filteredImageSize = (width + 1) * height;
    const FrameRect whole{0, 0, int32_t(width), int32_t(height)};
    std::vector<uint8_t> filtered((size_t{width} + 1) * height), out;
    uint64_t best = UINT64_MAX;
    const uint8_t types[] = {FilterNone, FilterSub, FilterUp, FilterPaeth};
    // 0 tries None alone, 1 adds Sub, 2 and above add Up and Paeth.
    const int tried = filters >= 2 ? 4 : filters >= 1 ? 2 : 1;
    for (int t = 0; t < tried; ++t) {
        assembleFiltered(g, indices.data(), whole, filtered.data(), types[t]);
        best = std::min(best, deflatedSize(filtered, out));
    }
    return best;
}

} // namespace vireloop
