// Counts the heap bytes a benchmark holds, through glibc's allocator entry
// points, so that zlib's and Zopfli's own allocations appear beside ours
// (operator new takes its memory from malloc). Linking heap_counter.cpp
// replaces malloc, calloc, realloc, free and the aligned allocators.
#pragma once

#include <cstdint>

namespace vlbench {

// Starts a measurement: the peak is set to what is held now, which is returned.
int64_t startHeapMeasurement();
// The largest number of heap bytes held since the last start.
int64_t heapPeak();

} // namespace vlbench
