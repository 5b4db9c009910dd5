// The cap on the threads of a run, shared by the library and both programs:
// more threads than cores only add memory, and a huge count could exhaust
// the system's threads.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vireloop {

// At most this many threads per core a run may use.
inline constexpr unsigned threadsPerCore = 4;

// The threads of a run: requested (0: one per core), at most threadsPerCore
// times cores.
constexpr unsigned threadsForRun(unsigned requested, unsigned cores) {
    const unsigned atLeastOne = std::max(cores, 1u);
    if (requested == 0)
        return atLeastOne;
    return static_cast<unsigned>(std::min<uint64_t>(requested, uint64_t{threadsPerCore} * atLeastOne));
}

} // namespace vireloop
