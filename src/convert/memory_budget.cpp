/*
 * Hands out byte reservations from one fixed total and works out how large that total may be by
 * default. reserve and tryReserve compare a request with what is left under mutex_, and release
 * lowers reserved_ and wakes the waiters; this is pure bookkeeping, so the caller must pair each
 * grant with a release of the same size. The default size is the smaller of half the physical
 * memory and memoryLimitRoom, which subtracts the current use from the soft resource limits and
 * the cgroup limits. The cgroup limit files are found by joining the process's cgroup paths with
 * the mount points, both parsed from text under /proc.
 */
#include "convert/memory_budget.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace vireloop {

namespace {

// How often a waiting reservation looks at its stop request.
constexpr std::chrono::milliseconds stopPollInterval{20};

// Being the largest value, it drops out of std::min as soon as a real limit turns up.
constexpr uint64_t unlimited = UINT64_MAX;

// Stops at 0 when the use already exceeds the limit: 100 less 130 gives 0, not a huge wrapped
// number.
uint64_t saturatingSub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// A file that cannot be opened gives an empty string, which the parsers below treat as having no
// lines.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A limit file's value: a number of bytes, or "max" (none).
uint64_t limitValue(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    // A file that is absent or empty counts as no limit, so guessed paths that do not exist do no
    // harm to the minimum.
    if (!(in >> word) || word == "max")
        return unlimited;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(word.c_str(), &end, 10);
    // The whole word must be a number: "12k" leaves end at the k and counts as no limit.
    return end != word.c_str() && *end == '\0' ? uint64_t(v) : unlimited;
}

struct ProcessMemory {
    uint64_t addressSpace = 0, resident = 0, data = 0; // bytes
    bool known = false;
};

ProcessMemory processMemory() {
    ProcessMemory m;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return m;
    // statm lists page counts in this fixed order; shared, text and lib are read just to reach
    // data, the sixth field.
    unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    m.known = std::fscanf(f, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib, &data) == 6;
    std::fclose(f);
    const long page = sysconf(_SC_PAGESIZE);
    const uint64_t pageBytes = page > 0 ? uint64_t(page) : 4096;
    m.addressSpace = size * pageBytes;
    m.resident = resident * pageBytes;
    m.data = data * pageBytes;
    return m;
}

// The soft limit is the one the kernel enforces; a failed query counts as no limit.
uint64_t softLimit(int resource) {
    rlimit r{};
    if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return unlimited;
    return uint64_t(r.rlim_cur);
}

std::vector<std::string> splitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Compares whole items between commas, so "memory" is not found inside a longer name. Serves both
// mount options and controller lists.
bool hasOption(const std::string& options, const std::string& name) {
    std::istringstream in(options);
    for (std::string o; std::getline(in, o, ',');)
        if (o == name)
            return true;
    return false;
}

// The limit files of cgroupPath and its ancestors under one mount.
void addLimitFiles(std::vector<std::string>& files, const std::string& mountRoot, const std::string& mountPoint,
                   std::string cgroupPath, const char* fileName) {
    // A mount may show just a subtree of the hierarchy. With mount root "/a" the path "/a/b"
    // appears under the mount point as "/b", so the root is cut off first.
    if (mountRoot != "/" && cgroupPath.compare(0, mountRoot.size(), mountRoot) == 0)
        cgroupPath.erase(0, mountRoot.size());
    // Walks up to the mount point: "/a/b" adds the files of "/a/b", "/a" and finally the empty
    // path, which ends the loop.
    for (;;) {
        while (!cgroupPath.empty() && cgroupPath.back() == '/')
            cgroupPath.pop_back();
        files.push_back(mountPoint + cgroupPath + "/" + fileName);
        const size_t slash = cgroupPath.rfind('/');
        if (cgroupPath.empty() || slash == std::string::npos)
            return;
        cgroupPath.erase(slash);
    }
}

// A limit on an ancestor binds its descendants too, so the smallest one found counts.
uint64_t cgroupMemoryLimit() {
    uint64_t limit = unlimited;
    for (const std::string& file : cgroupMemoryLimitFiles(readText("/proc/self/cgroup"), readText("/proc/self/mountinfo")))
        limit = std::min(limit, limitValue(file));
    return limit;
}

} // namespace

// The figure may be outdated once the lock is gone; to act on free room, use tryReserve, which
// checks and reserves under one lock.
uint64_t MemoryBudget::reserved() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reserved_;
}

MemoryBudget::Grant MemoryBudget::reserve(uint64_t bytes, CancelFlag cancel) {
    if (bytes > total_)
        return Grant::TooLarge;
    std::unique_lock<std::mutex> lock(mutex_);
    // Subtracting avoids the overflow that reserved_ + bytes could have, and cannot wrap because
    // reserved_ never exceeds total_. The loop checks again after each wake, since another waiter
    // may have taken the room.
    while (bytes > total_ - reserved_) {
        // Looked at only when the request does not fit, so one that fits at once is granted even
        // with the stop request raised.
        if (cancelRequested(cancel))
            return Grant::Cancelled;
        // Raising the stop request does not notify released_, so a cancellable wait must wake by
        // itself to see it.
        if (cancel != nullptr)
            released_.wait_for(lock, stopPollInterval);
        else
            released_.wait(lock);
    }
    reserved_ += bytes;
    return Grant::Granted;
}

bool MemoryBudget::tryReserve(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes > total_ - reserved_)
        return false;
    reserved_ += bytes;
    return true;
}

void MemoryBudget::release(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Clamped so that giving back too much leaves 0 instead of wrapping round.
        reserved_ -= std::min(bytes, reserved_);
    }
    // Waiters ask for different sizes, so waking just one might pick a request that still does not
    // fit while another would.
    released_.notify_all();
}

std::vector<std::string> cgroupMemoryLimitFiles(const std::string& procCgroup, const std::string& mountinfo) {
    // Where each hierarchy is mounted: the cgroup2 one, and the v1 one that
    // carries the memory controller.
    std::string v2Root, v2Point, v1Root, v1Point;
    std::istringstream mounts(mountinfo);
    for (std::string line; std::getline(mounts, line);) {
        const std::vector<std::string> w = splitWords(line);
        const auto dash = std::find(w.begin(), w.end(), "-");
        // The number of optional fields before "-" varies, so the later fields are counted from
        // the dash: type, source and options must follow it.
        if (w.size() < 5 || dash == w.end() || w.end() - dash < 4)
            continue;
        const std::string& type = dash[1];
        if (type == "cgroup2" && v2Point.empty()) {
            v2Root = w[3];
            v2Point = w[4];
        } else if (type == "cgroup" && v1Point.empty() && hasOption(dash[3], "memory")) {
            v1Root = w[3];
            v1Point = w[4];
        }
    }
    std::vector<std::string> files;
    std::istringstream lines(procCgroup);
    for (std::string line; std::getline(lines, line);) {
        // hierarchy-ID:controller-list:path
        const size_t first = line.find(':');
        // Only the first two colons separate fields; the path may contain more. "0::/x" gives no
        // controllers and the path "/x".
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (path.empty() || path[0] != '/')
            continue;
        if (line.compare(0, first, "0") == 0 && controllers.empty() && !v2Point.empty())
            addLimitFiles(files, v2Root, v2Point, path, "memory.max");
        else if (hasOption(controllers, "memory") && !v1Point.empty())
            addLimitFiles(files, v1Root, v1Point, path, "memory.limit_in_bytes");
    }
    return files;
}

uint64_t threadStackBytes() {
    pthread_attr_t attr;
    // 8 MiB stands in when the default attributes cannot be read.
    size_t size = 8u << 20;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return std::max<uint64_t>(size, 1);
}

uint64_t memoryLimitRoom(unsigned threadsToStart) {
    const ProcessMemory now = processMemory();
    const uint64_t stacks = uint64_t{threadsToStart} * threadStackBytes();
    uint64_t room = unlimited;
    if (const uint64_t as = softLimit(RLIMIT_AS); as != unlimited)
        room = std::min(room, saturatingSub(as, now.addressSpace + stacks));
    if (const uint64_t data = softLimit(RLIMIT_DATA); data != unlimited)
        room = std::min(room, saturatingSub(data, now.data + stacks));
    // The cgroup is compared with resident memory, so the stacks are left out here: a new stack
    // takes address space at once but memory only as its pages are touched.
    if (const uint64_t cgroup = cgroupMemoryLimit(); cgroup != unlimited)
        room = std::min(room, saturatingSub(cgroup, now.resident));
    if (room == unlimited)
        return room;
    // For example, 1600 bytes of room give 1500. The unlimited case has returned above, so
    // UINT64_MAX keeps its meaning.
    return room - room / 16;
}

uint64_t defaultMemoryBudget(unsigned threadsToStart) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Assumes 8 GiB when the system does not tell.
    const uint64_t physical = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : uint64_t{8} << 30;
    return std::min(physical / 2, memoryLimitRoom(threadsToStart));
}

} // namespace vireloop
