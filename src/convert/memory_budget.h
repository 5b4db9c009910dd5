// The memory of a run, shared by the conversions that run side by side in
// it, and the default size of that budget.
//
// Every conversion reserves its estimate before it allocates its buffers and
// gives it back once they are released, so that the conversions of a batch
// together stay within one budget: one that does not fit beside the others
// waits until enough has been given back (at the latest, until it is alone),
// and only one that exceeds the whole budget is refused.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "apng/apng_types.h"

namespace vireloop {

class MemoryBudget {
public:
    enum class Grant {
        Granted,
        TooLarge,  // more than the whole budget: it would never fit
        Cancelled, // the stop request was raised while waiting
    };

    explicit MemoryBudget(uint64_t total) : total_(total) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    uint64_t total() const { return total_; }
    uint64_t reserved() const;

    // Reserves bytes, waiting until they fit beside what is reserved; a
    // request no larger than the total always fits once nothing else is.
    // A caller must not wait while it holds a reservation itself (release
    // it first), so that every holder is one that runs and gives back.
    Grant reserve(uint64_t bytes, CancelFlag cancel = nullptr);
    // Reserves bytes only when they fit now.
    bool tryReserve(uint64_t bytes);
    void release(uint64_t bytes);

private:
    const uint64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    uint64_t reserved_ = 0;
};

// What the process may still allocate under its own limits: RLIMIT_AS less
// the address space it maps now, RLIMIT_DATA less its data, and the memory
// limit of its cgroup less what it holds; a sixteenth of that stays free for
// the allocator's own rounding and for what no estimate counts. Thread
// stacks take address space too: threadsToStart of them are set aside.
// UINT64_MAX when no limit applies.
uint64_t memoryLimitRoom(unsigned threadsToStart = 0);

// The address space of one thread's stack.
uint64_t threadStackBytes();

// The budget of a run when none is given: half of the physical memory (room
// for the rest of the system), within memoryLimitRoom.
uint64_t defaultMemoryBudget(unsigned threadsToStart = 0);

// The files that hold the memory limits of the process's cgroup and of each
// of its ancestors (memory.max of cgroup v2, memory.limit_in_bytes of the v1
// memory controller), from the text of /proc/self/cgroup and of
// /proc/self/mountinfo.
std::vector<std::string> cgroupMemoryLimitFiles(const std::string& procCgroup, const std::string& mountinfo);

} // namespace vireloop
