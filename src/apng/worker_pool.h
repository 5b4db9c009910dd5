// A fixed set of threads that run the final compressions of frames, for one
// conversion or for several conversions side by side.
//
// Each thread owns one FinalCompressor (level-9 zlib stream, optimal encoder
// storage), set up on its first job and reused for every job after it,
// whichever conversion the job belongs to; a job's output buffer lives for
// that job only. Tasks run in the order they were submitted; a task must not
// block on another task, and must not throw.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "apng/final_compressor.h"

namespace vireloop {

// The cores this process may run on (its CPU affinity), at least 1.
unsigned availableCores();

class WorkerPool {
public:
    using Task = std::function<void(FinalCompressor&)>;

    // Starts threadCount threads (at least 1). Throws std::system_error when
    // a thread cannot be started; the ones already started are joined.
    explicit WorkerPool(unsigned threadCount);
    // Runs what is still queued, then joins every thread.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned threadCount() const { return static_cast<unsigned>(threads_.size()); }

    // Queues a task for the next free thread; may throw std::bad_alloc.
    void submit(Task task);
    // Queues all the tasks, or (false) none of them when memory runs out.
    bool submitAll(std::vector<Task>& tasks);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace vireloop
