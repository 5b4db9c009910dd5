// The deflate encoder with price-driven optimal parsing.
//
// The input is cut into blocks; each block is parsed numPasses times and only
// the last parse is written. A parse finds, over a window of at most 4,095
// bytes, the cheapest sequence of literals and matches under bit prices taken
// from the Huffman code lengths of the previous parse. With more than one
// pass the matches of every position are found once and cached.
#pragma once

#include <cstdint>
#include <memory>

#include "optdeflate/deflate_constants.h"

#include "common/vireloop_types.h"
#include "optdeflate/bit_writer.h"
#include "optdeflate/huffman.h"
#include "optdeflate/match_finder.h"
#include "optdeflate/optimum_window.h"

namespace vireloop::optdeflate {

// 8 bytes, so that a pass streams as little cache data as possible.
struct PositionMatches {
    uint32_t distances; // offset of the position's runs (match_runs.h) in the distanceStore ring
    uint16_t length;
    uint16_t distance;
};

struct LzToken {
    static constexpr uint8_t literal = 0;
    static constexpr uint8_t match = 4;

    uint8_t kind;      // literal or match
    uint8_t value;     // the literal byte, or the match length minus 3
    uint16_t distance; // distance value (distance minus 1) of a match
};

class OptimalEncoder {
public:
    static constexpr uint32_t optimumNodes = OptimumWindow::nodeCount;
    static constexpr uint32_t infinitePrice = OptimumWindow::infinitePrice;
    static constexpr uint32_t blockSizeLimit = 61181;
    static constexpr uint32_t blockTokenLimit = 8192;
    static constexpr uint32_t tokenCapacity = 12288;
    static constexpr uint32_t cacheEntries = 65536;

    // Allocates the staging buffer, the three Huffman builders and the token
    // buffer; the window and the match storage come with the first encoding.
    OptimalEncoder();

    // Encodes everything that reader holds into writer. Returns Ok, or the
    // status that ended the encoding; failures met inside are thrown as
    // EncodeFailure (encode_failure.h). cancel is polled before every block.
    // The object may be used for any number of encodings; each writes the
    // bytes a fresh object would.
    OptimalStatus encode(MemoryReader* reader, MemoryWriter* writer, CancelFlag cancel);

    uint32_t numPasses = 1;
    uint32_t fastBytes = 255;
    bool created = false;

    MatchFinder matchFinder;

    // Writes one parse of the current block (or only rebuilds lastLevels when
    // write is false). Public for the block-emission tests.
    void finishBlock(bool write, bool last, const uint8_t* blockBytes, uint32_t blockSize);
    // Builds the block's codes and, when write is set, writes the header of
    // the smaller form: what was written.
    enum class BlockHeader { None, Stored, Dynamic };
    BlockHeader writeTables(bool write, bool last, uint32_t blockSize);
    void recordLiteral(uint8_t b);
    void recordMatch(uint32_t len, uint32_t distance);

    BitWriter bitWriter;
    HuffmanBuilder mainCode;
    HuffmanBuilder distCode;
    HuffmanBuilder levelCode;
    uint8_t lastLevels[316] = {};

private:
    void create();
    void fetchMatches(uint32_t p);
    void freshFetch();
    void skipPositions(uint32_t n);
    uint32_t chooseNextStep(uint32_t& back);
    uint32_t tracePath(uint32_t end, uint32_t& back);
    void resetPrices();
    void refreshPrices();

    // The input byte at offset q, which lies behind the match finder's position.
    uint8_t byteAt(uint32_t q) const { return *(matchFinder.current() - (fetchedCount - q)); }
    uint32_t matchPrice(uint32_t len, uint32_t distance) const;

    uint32_t fetchedCount = 0;
    std::unique_ptr<OptimumWindow> optimum;
    std::unique_ptr<LzToken[]> tokens;
    uint32_t tokenCount = 0;
    uint32_t optimumEnd = 0;
    uint32_t optimumCurrent = 0;
    uint32_t pendingBytes = 0;
    uint32_t longestLength = 0;
    uint32_t longestDistance = 0;
    uint16_t* matchDistances = nullptr; // runs of the last fetch (match_runs.h)
    uint16_t runEnds[maxMatch] = {};      // findMatchRuns output
    uint16_t runDistances[maxMatch] = {};
    uint32_t matchLengthEdge = 256;
    uint8_t literalPrices[256] = {};
    uint8_t lengthPrices[256 + 16] = {}; // 16 spare bytes for the sixteen-wide match loop
    bool wideVectors = haveAvx2();       // relaxMatchesAvx2 instead of relaxMatches
    uint8_t distancePrices[30] = {};
    uint32_t blockSize = 0;
    std::unique_ptr<uint16_t[]> singleDistances;   // the one-pass match storage
    std::unique_ptr<PositionMatches[]> positionMatches; // the many-pass match cache
    std::unique_ptr<uint16_t[]> distanceStore;
    uint16_t* storeCursor = nullptr; // next free entry of distanceStore
    uint64_t blockStart = 0;
};

} // namespace vireloop::optdeflate
