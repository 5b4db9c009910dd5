/*
 * Runs queued tasks on a fixed set of threads, each lending its own compressor to the tasks it
 * takes. submit and submitAll add at the back of the queue and work takes from the front, with
 * mutex_ guarding both the queue and stopping_. Stopping lets the threads empty the queue before
 * they are joined.
 */
#include "apng/worker_pool.h"

#include <sched.h>

namespace vireloop {

// A process pinned to 4 of 16 cores gets 4. hardware_concurrency may return 0 when unknown, hence
// the last fallback.
unsigned availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

WorkerPool::WorkerPool(unsigned threadCount) {
    if (threadCount == 0)
        threadCount = 1;
    try {
        threads_.reserve(threadCount);
        for (unsigned i = 0; i < threadCount; ++i)
            threads_.emplace_back([this] { work(); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void WorkerPool::submit(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

bool WorkerPool::submitAll(std::vector<Task>& tasks) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The lock is held throughout, so no thread can take a task before all are queued.
        const size_t before = queue_.size();
        try {
            for (Task& task : tasks)
                queue_.push_back(std::move(task));
        } catch (const std::bad_alloc&) {
            queue_.resize(before); // the tasks queued so far go again
            return false;
        }
    }
    wake_.notify_all();
    return true;
}

void WorkerPool::work() {
    FinalCompressor compressor; // this thread's own, reused from job to job
    for (;;) {
        // Local to each round, so whatever the task captured is released before the thread waits
        // again.
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return; // stopping, and nothing left to run
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs without the lock, so other threads can take tasks and this one may submit more.
        task(compressor);
    }
}

} // namespace vireloop
