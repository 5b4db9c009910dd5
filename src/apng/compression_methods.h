// The compression methods of every frame's final image data, in one table:
// what the command line, the settings, the dialog, the help texts and the
// memory budget know of a method comes from its entry here, and what it does
// from its compressor file (zlib_compressor.cpp, optimal_compressor.cpp,
// zopfli_compressor.cpp, libdeflate_compressor.cpp). A new method is a CompressionMethod value, an
// entry in the table and a compressor file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "apng/apng_settings.h"

namespace vireloop {

struct FinalCompressor;

// What a method keeps in a final compressor from one job to the next (the
// optimal encoder's window and match finder, for instance).
class MethodStorage {
public:
    virtual ~MethodStorage() = default;
};

// One compression of a frame's filtered rows, as a method sees it.
struct MethodJob {
    const uint8_t* filtered = nullptr;
    uint32_t size = 0;
    int32_t iterations = 1;           // the caller's count, no more than the method's maxCount
    CancelFlag cancel = nullptr;      // polled by the methods that can stop part-way
    MethodStorage* storage = nullptr; // what the method's makeStorage made; null when none
};

// The working part of a method, defined in its compressor file.
struct MethodCompressor {
    // Writes one complete zlib stream of job.filtered to compressor.output
    // (compressor.capacity bytes of room) and sets compressor.size. A method
    // that gives way to zlib's level 9 (compressZlibLevel9) for a frame says
    // why in compressor.fallback.
    ErrorCode (*compress)(FinalCompressor& compressor, const MethodJob& job);
    // The storage that compress uses in every job, made once per compressor;
    // null: the method needs none. May throw std::bad_alloc.
    std::unique_ptr<MethodStorage> (*makeStorage)();
    // For the memory budget: what that storage holds for this count...
    uint64_t (*storageBytes)(int32_t iterations);
    // ...and what one compression of n filtered bytes takes beside the
    // compressor's output buffer.
    uint64_t (*workBytes)(uint64_t n);
};

extern const MethodCompressor zlibCompressor;    // zlib_compressor.cpp
extern const MethodCompressor optimalCompressor; // optimal_compressor.cpp
extern const MethodCompressor zopfliCompressor;  // zopfli_compressor.cpp
extern const MethodCompressor libdeflateCompressor; // libdeflate_compressor.cpp

// libdeflate's strongest level, the one its method and the levels use.
inline constexpr int libdeflateLevel = 12;
// The version of libdeflate the program was built with.
const char* libdeflateVersion();
// libdeflate's zlib stream of data[0, size) at out, in storage made by
// libdeflateCompressor.makeStorage; 0 when it does not fit capacity bytes or
// the storage holds no compressor.
uint32_t libdeflateZlibStream(MethodStorage* storage, const uint8_t* data, uint32_t size, uint8_t* out,
                              uint32_t capacity);
// libdeflate's storage with its compressor; null when either cannot be made.
std::unique_ptr<MethodStorage> makeLibdeflateStorage();

struct CompressionMethodInfo {
    CompressionMethod id;
    const char* name;      // on the command line and in the settings ("7zip")
    const char* label;     // the settings dialog's button, '&' before its Alt letter ("Zop&fli")
    const char* countName; // what the iteration count counts ("passes"); null: the method takes no count
    int32_t defaultCount;  // the count unless another is given; 0 without a count
    int32_t maxCount;      // a larger count is used as this one; 0: no limit
    const MethodCompressor* compressor;
    const char* summary;   // what it trades, in a few words, for the help texts
};

// In the order of their CompressionMethod values, which is also the order
// in which the tools list them.
inline constexpr CompressionMethodInfo compressionMethods[] = {
    {MethodZlib, "zlib", "&zlib", nullptr, 0, 0, &zlibCompressor, "zlib level 9: often the quickest, largest files"},
    {Method7zip, "7zip", "&7zip", "passes", 15, 100, &optimalCompressor, "optimal parsing (the default): small files"},
    {MethodZopfli, "zopfli", "Zop&fli", "iterations", 15, 0, &zopfliCompressor,
     "Zopfli: the smallest files, the slowest"},
    {MethodLibdeflate, "libdeflate", "libdeflate", nullptr, 0, 0, &libdeflateCompressor,
     "level 12: small files, quicker than 7zip"},
};
inline constexpr size_t compressionMethodCount = std::size(compressionMethods);

// The method of a conversion that is not told otherwise.
inline constexpr CompressionMethod defaultMethod = Method7zip;

// The entry of a name as the command line and the settings write it; null
// for any other text.
const CompressionMethodInfo* findMethod(std::string_view name);
// The entry of a value; null for a value without one.
const CompressionMethodInfo* findMethod(CompressionMethod id);
// The entry of a value; a value without one compresses as zlib does.
const CompressionMethodInfo& methodInfo(CompressionMethod id);

// The names in table order, joined by separator and, before the last one,
// by lastSeparator ("zlib, 7zip or zopfli"); defaultMark, when given, follows
// the default method's name ("7zip (default)").
std::string methodNames(std::string_view separator, std::string_view lastSeparator,
                        std::string_view defaultMark = {});

// What the iteration count means, for help texts: "passes of 7zip (at most
// 100 are used) or iterations of zopfli; default 15".
std::string iterationCountsText();

// The count a conversion with this method gets when none is given: the
// method's default, or 1 for a method that takes no count (and ignores it).
constexpr int32_t defaultIterations(CompressionMethod id) {
    for (const CompressionMethodInfo& m : compressionMethods)
        if (m.id == id)
            return m.defaultCount > 1 ? m.defaultCount : 1;
    return 1;
}

// zlib's deflate at level 9 with the compressor's own stream: the zlib
// method, and the stream that every other method gives way to.
ErrorCode compressZlibLevel9(FinalCompressor& compressor, const MethodJob& job);

} // namespace vireloop
