// The trial compressor with which the frame optimiser measures candidates:
// zlib at level 1, fed one filtered row at a time, whose stream is counted
// and thrown away. Its sizes only rank candidates against each other; the
// written stream comes from the final compressor. With the finalists ranked
// by libdeflate's size, it also holds that ranking's storage.
#pragma once

#include <cstdint>
#include <memory>

#include "apng/apng_settings.h"
#include "apng/deflate_stream.h"
#include "apng/ranking_storage.h"

namespace vireloop {

struct TrialCompressor {
    DeflateStream stream;                // level 1
    std::unique_ptr<uint8_t[]> output;   // outputCapacity bytes; content unused
    std::unique_ptr<uint8_t[]> row;      // rowBytes + 1, byte 0 is the filter byte 0
    // Two rows of rowBytes each: the current and the previous row as the
    // image data holds them (packed), for the filters and packed depths.
    std::unique_ptr<uint8_t[]> rawRows;
    RankingStorage ranking; // set up only when the compressor ranks
};

// ranks: with the ranking's buffers, and its storage unless borrowed (a
// helper on a pool thread uses the thread's, see rankStorageOf).
ErrorCode setUpTrialCompressor(TrialCompressor& trial, const CanvasGeometry& geometry, bool ranks = false,
                               bool borrowsStorage = false);
void endTrialCompressor(TrialCompressor& trial);

// Size of the level-1 zlib stream of the rectangle's filtered rows, header
// and Adler-32 included, with the filter given (FilterChoice).
uint32_t measureRect(TrialCompressor& trial, const CanvasGeometry& geometry, const uint8_t* image,
                     const FrameRect& rect, uint8_t filter = FilterNone);

// A candidate's trial: the smallest of its level-1 streams over the filters
// of the lever's set, and the filter that gave it (the first on a tie).
struct CandidateMeasure {
    uint32_t size = 0;
    uint8_t filter = FilterNone;
    uint32_t filterSizes[6] = {}; // the trial of each filter of the set, in the set's order
};
CandidateMeasure measureCandidate(TrialCompressor& trial, const CanvasGeometry& geometry, const uint8_t* image,
                                  const FrameRect& rect, uint8_t filtersLever);

} // namespace vireloop
