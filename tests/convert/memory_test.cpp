// The memory budget of a run and what a conversion does when memory runs
// out. This test program replaces the global operator new, so that a test
// can make every allocation from a given size on fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "apng/worker_pool.h"
#include "convert/memory_budget.h"
#include "conversion_support.h"

namespace {

// Allocations of this many bytes or more fail while a test asks for it.
std::atomic<size_t> failingFrom{SIZE_MAX};
// Counts allocations down while positive; the one that brings it to 0 fails.
std::atomic<int64_t> allocationsBeforeFailure{0};
std::atomic<int64_t> allocationCount{0};

void* allocate(size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (size >= failingFrom.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    if (allocationsBeforeFailure.load(std::memory_order_relaxed) > 0 && --allocationsBeforeFailure == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace vireloop;

// Allocations from a size on fail for the lifetime of this object.
struct FailingAllocations {
    explicit FailingAllocations(size_t from) { failingFrom = from; }
    ~FailingAllocations() { failingFrom = SIZE_MAX; }
};

TEST(MemoryBudget, WaitsRunsAloneAndRefuses) {
    MemoryBudget budget(100);
    EXPECT_EQ(budget.reserve(101), MemoryBudget::Grant::TooLarge); // never fits, so never waits
    ASSERT_EQ(budget.reserve(60), MemoryBudget::Grant::Granted);
    EXPECT_FALSE(budget.tryReserve(41));

    // 50 do not fit beside 60: the request waits until they are given back.
    // The whole budget waits until nothing else is reserved: it runs alone.
    for (uint64_t request : {50u, 100u}) {
        SCOPED_TRACE(request);
        std::atomic<bool> released{false}, grantedBeforeRelease{false};
        std::thread waiter([&] {
            EXPECT_EQ(budget.reserve(request), MemoryBudget::Grant::Granted);
            grantedBeforeRelease = !released.load();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = true;
        budget.release(60);
        waiter.join();
        EXPECT_FALSE(grantedBeforeRelease.load());
        EXPECT_EQ(budget.reserved(), request);
        budget.release(request);
        ASSERT_EQ(budget.reserve(60), MemoryBudget::Grant::Granted);
    }

    // A stop request ends the wait, with nothing reserved.
    std::atomic<bool> stop{false};
    std::thread waiter([&] { EXPECT_EQ(budget.reserve(50, &stop), MemoryBudget::Grant::Cancelled); });
    stop = true;
    waiter.join();
    EXPECT_EQ(budget.reserved(), 60u);
}

// Conversions side by side on one budget and one pool, where each fits
// alone but not two together: every one waits its turn, none is refused,
// none waits for ever (no conversion waits while holding memory), and each
// writes the file it writes alone.
TEST(MemoryBudget, ConversionsSideBySideTakeTurnsWithinOneBudget) {
    vltest::TempDir dir;
    const std::vector<uint8_t> gif = vltest::movingAnimation(120, 90, 6).bytes();
    vltest::writeBytes(dir.file("in.gif"), gif);
    WorkerPool pool(3);
    NullProgressSink sink;
    auto convert = [&](MemoryBudget& budget, const std::string& out) {
        ConversionRequest control;
        control.budget = &budget;
        control.pool = &pool;
        ConversionReport report;
        report = runConversion(dir.file("in.gif"), out, vltest::requestFor(MethodZlib, 1, control), sink);
        const int rc = report.ok() ? 0 : 1;
        EXPECT_TRUE(rc == 0 || report.reason == "not enough memory for this animation") << report.reason;
        return rc;
    };
    // The least budget this conversion fits in.
    uint64_t low = 0, high = uint64_t{1} << 30;
    while (high - low > 1) {
        const uint64_t mid = low + (high - low) / 2;
        MemoryBudget budget(mid);
        (convert(budget, dir.file("alone.png")) == 0 ? high : low) = mid;
    }
    const std::vector<uint8_t> alone = vltest::readFile(dir.file("alone.png"));

    MemoryBudget budget(high + high / 2);
    std::vector<std::thread> drivers;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
        drivers.emplace_back([&, i] { failures += convert(budget, dir.file("out" + std::to_string(i) + ".png")); });
    for (std::thread& t : drivers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(budget.reserved(), 0u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(vltest::readFile(dir.file("out" + std::to_string(i) + ".png")) == alone) << i;
}

TEST(MemoryBudget, FindsTheCgroupLimitFiles) {
    const std::string mounts =
        "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime shared:9 - cgroup2 cgroup2 rw\n";
    const std::string nested = "29 30 0:26 /ns /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
    struct Case {
        std::string cgroup, mountinfo;
        std::vector<std::string> files;
    } cases[] = {
        {"0::/user.slice/run-1.scope\n", mounts,
         {"/sys/fs/cgroup/unified/user.slice/run-1.scope/memory.max", "/sys/fs/cgroup/unified/user.slice/memory.max",
          "/sys/fs/cgroup/unified/memory.max"}},
        {"4:memory:/jobs/a\n1:cpu:/x\n", mounts,
         {"/sys/fs/cgroup/memory/jobs/a/memory.limit_in_bytes", "/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes",
          "/sys/fs/cgroup/memory/memory.limit_in_bytes"}},
        // The mount shows a subtree: paths are taken relative to its root.
        {"0::/ns/job\n", nested, {"/sys/fs/cgroup/job/memory.max", "/sys/fs/cgroup/memory.max"}},
        {"0::/job\n", "", {}},
        {"", mounts, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cgroup);
        EXPECT_EQ(cgroupMemoryLimitFiles(c.cgroup, c.mountinfo), c.files);
    }
}

TEST(MemoryBudget, TheDefaultStaysWithinTheProcessLimits) {
    const uint64_t room = memoryLimitRoom();
    EXPECT_GT(defaultMemoryBudget(), 0u);
    EXPECT_LE(defaultMemoryBudget(), room);
    EXPECT_LE(memoryLimitRoom(4), room); // thread stacks take room, never give it
}

// When the optimal encoder cannot get its storage, its frames are written
// with zlib level 9 (the very file -m zlib writes) and the report says so,
// on the calling thread and on workers alike.
TEST(MemoryFallback, ZlibInPlaceOf7zipIsReported) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("in.gif"), vltest::movingAnimation(24, 16, 4).bytes());
    NullProgressSink sink;
    ASSERT_TRUE(runConversion(dir.file("in.gif"), dir.file("zlib.png"), vltest::requestFor(MethodZlib, 1), sink).ok());
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ConversionRequest control;
        control.threads = threads;
        ConversionReport report;
        {
            // The match cache of several passes (32 MiB) is the only
            // allocation this large.
            FailingAllocations failing(size_t{16} << 20);
            report = runConversion(dir.file("in.gif"), dir.file("out.png"), vltest::requestFor(Method7zip, 2, control), sink);
            ASSERT_TRUE(report.ok());
        }
        EXPECT_EQ(report.warnings, std::vector<std::string>{
                                       "not enough memory for the 7zip encoder: 4 of 4 frames were compressed with "
                                       "zlib level 9"});
        EXPECT_TRUE(vltest::readFile(dir.file("out.png")) == vltest::readFile(dir.file("zlib.png")));
    }
    ConversionReport report;
    report = runConversion(dir.file("in.gif"), dir.file("out.png"), vltest::requestFor(Method7zip, 2), sink);
    ASSERT_TRUE(report.ok());
    EXPECT_TRUE(report.warnings.empty());
}

// A failed allocation anywhere in a conversion, on its own thread or on a
// worker's, ends it with the memory message, or (for the optimal encoder's
// storage, or a thread that cannot be started) lets it go on another way;
// never an exception, never a partial file, never another file in silence. Each run fails one allocation,
// the first, the second and so on to the last of a whole conversion.
TEST(MemoryFallback, AFailedAllocationAnywhereEndsCleanly) {
    vltest::TempDir dir;
    const std::string in = dir.file("in.gif"), out = dir.file("out.png");
    vltest::writeBytes(in, vltest::movingAnimation(24, 16, 4).bytes());
    // The default, and the first pass's work for the levers and merging.
    for (const bool levers : {false, true}) {
        SCOPED_TRACE(levers ? "level 2, merged frames" : "default");
        ConversionRequest control;
        control.threads = 3;
        if (levers) {
            control.levers = leversOf(2);
            control.mergeFrames = true;
        }
        NullProgressSink quiet;
        allocationCount = 0;
        ASSERT_TRUE(runConversion(in, out, vltest::requestFor(Method7zip, 2, control), quiet).ok());
        const int64_t allocations = allocationCount.load();
        const std::vector<uint8_t> expected = vltest::readFile(out);
        int failed = 0;
        for (int64_t k = 1; k <= allocations; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(allocations) + " fails");
            std::filesystem::remove(out);
            vltest::RecordingSink sink;
            ConversionReport report;
            allocationsBeforeFailure = k;
            report = runConversion(in, out, vltest::requestFor(Method7zip, 2, control), sink);
            const int rc = report.ok() ? 0 : 1;
            allocationsBeforeFailure = 0;
            if (rc == 0) { // the same file, unless a warning says why not
                if (report.warnings.empty())
                    EXPECT_TRUE(vltest::readFile(out) == expected);
                else
                    EXPECT_TRUE(vltest::parseApng(vltest::readFile(out)).ok);
                continue;
            }
            ++failed;
            EXPECT_EQ(rc, 1);
            EXPECT_NE(report.reason.find("memory"), std::string::npos) << report.reason;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
        EXPECT_GT(failed, 0);
    }
}

} // namespace
