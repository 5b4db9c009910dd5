/*
 * Drains one input into a growing buffer whose requested capacity is held to a byte limit. The
 * path's file type, or the name for standard input, decides whether an input needs this; the
 * reader then loops until end of file. The caller gets either the bytes or a failure text, plus
 * the capacity to charge to the budget.
 */
#include "cli/input_bytes.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "cli/options.h"
#include "cli/result_text.h"

namespace vireloop::cli {

bool readIntoMemory(const std::string& input) {
    if (input == standardStream)
        return true;
    struct stat st;
    if (stat(input.c_str(), &st) != 0)
        return false; // the conversion names the reason
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISBLK(st.st_mode);
}

std::string inputName(const std::string& input) { return input == standardStream ? "standard input" : input; }

InputBytes readInputBytes(const std::string& input, uint64_t limit) {
    InputBytes r;
    const bool standard = input == standardStream;
    const int fd = standard ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        r.failure = "the input file cannot be opened: " + std::generic_category().message(errno);
        return r;
    }
    constexpr size_t piece = size_t{1} << 16;
    try {
        for (;;) {
            // Grown in steps the budget can see: the capacity is what counts.
            if (r.bytes.size() + piece > r.bytes.capacity()) {
                // Doubling keeps the copying low: 64 KiB first, then 128 KiB, 256 KiB and so on,
                // until limit caps the step.
                const uint64_t wanted = std::max<uint64_t>(2 * r.bytes.capacity(), piece);
                const uint64_t grown = std::min<uint64_t>(wanted, limit);
                if (grown < r.bytes.size() + 1) {
                    r.failure = "not enough memory: the input is larger than the memory budget of " + humanSize(limit) +
                                " (see --max-memory)";
                    break;
                }
                r.bytes.reserve(static_cast<size_t>(grown));
            }
            // Bounded by the spare capacity, so the resize below cannot reallocate on its own and
            // bypass the limit.
            const size_t room = std::min(piece, r.bytes.capacity() - r.bytes.size());
            const size_t at = r.bytes.size();
            r.bytes.resize(at + room);
            const ssize_t n = read(fd, r.bytes.data() + at, room);
            if (n < 0 && errno == EINTR) {
                // Drops the bytes that resize just added, since the interrupted read filled none
                // of them.
                r.bytes.resize(at);
                continue;
            }
            if (n < 0) {
                r.failure = "the input file cannot be read: " + std::generic_category().message(errno);
                r.bytes.resize(at);
                break;
            }
            r.bytes.resize(at + static_cast<size_t>(n));
            if (n == 0)
                break;
        }
    } catch (const std::bad_alloc&) {
        r.failure = "not enough memory for the input";
    }
    if (!standard)
        close(fd);
    // Swapping with an empty vector releases the storage, which clear() would keep, so counted is
    // 0 after a failure.
    if (!r.failure.empty())
        std::vector<uint8_t>().swap(r.bytes);
    r.counted = r.bytes.capacity();
    return r;
}

} // namespace vireloop::cli
