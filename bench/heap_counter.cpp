/*
 * Keeps a running total of heap bytes held, and its highest value, by wrapping the C allocation
 * functions around glibc's own. Blocks are measured by usable size both on the way in and out, so
 * the two sides balance. startHeapMeasurement comes first: it resets the peak and returns the
 * baseline to subtract from heapPeak.
 */
#include "heap_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <malloc.h>

namespace {

std::atomic<int64_t> heldBytes{0};
std::atomic<int64_t> peakBytes{0};

void countIn(void* p) {
    if (p == nullptr)
        return;
    const int64_t now = heldBytes += int64_t(malloc_usable_size(p));
    int64_t peak = peakBytes.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored a higher
    // value.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

void countOut(void* p) {
    if (p != nullptr)
        heldBytes -= int64_t(malloc_usable_size(p));
}

} // namespace

// glibc's entry points underneath, so that zlib's and Zopfli's allocations
// are counted beside ours.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    countIn(p);
    return p;
}
void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    countIn(p);
    return p;
}
void* realloc(void* old, size_t size) {
    // The size must be read while the old block still exists.
    countOut(old);
    void* p = __libc_realloc(old, size);
    // A failed realloc leaves the old block allocated, so it is counted back in.
    countIn(p != nullptr ? p : (size == 0 ? nullptr : old));
    return p;
}
void free(void* p) {
    countOut(p);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    countIn(p);
    return p;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}

namespace vlbench {

int64_t startHeapMeasurement() {
    const int64_t now = heldBytes.load();
    peakBytes = now;
    return now;
}

int64_t heapPeak() { return peakBytes.load(); }

} // namespace vlbench
