#include "tools_common/temp_file_registry.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace vireloop {
namespace {

constexpr int slotCount = 256;
constexpr int untrackedTicket = slotCount;

// A slot goes Free -> Filling (its owner writes the path) -> Live (the
// handler may remove it) -> Free, or Live -> Removing once a handler has
// taken it; a Removing slot is never given out again, the process is ending.
enum SlotState : int { Free, Filling, Live, Removing };

struct Slot {
    std::atomic<int> state{Free};
    bool folder = false; // written while Filling, read by the handler that took it Live
    char path[PATH_MAX] = {};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler may only use lock-free atomics");

constinit Slot slots[slotCount];
constinit std::atomic<int> untracked{0};
constinit std::atomic<bool> refusing{false};

// Takes a slot for path: its ticket, or -1 when the program is stopping.
int acquire(const std::string& path, bool folder) {
    int ticket = untrackedTicket;
    if (path.size() < PATH_MAX) {
        for (int i = 0; i < slotCount; ++i) {
            int expected = Free;
            if (slots[i].state.compare_exchange_strong(expected, Filling)) {
                slots[i].folder = folder;
                std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
                slots[i].state.store(Live);
                ticket = i;
                break;
            }
        }
    }
    if (ticket == untrackedTicket)
        untracked.fetch_add(1);
    // After the state is Live: either a handler that refuses from now on
    // still finds the slot, or this load sees the refusal (both seq_cst).
    if (refusing.load()) {
        processTempFiles().released(ticket);
        return -1;
    }
    return ticket;
}

class Registry final : public TempFileHook {
public:
    int willCreate(const std::string& path) override { return acquire(path, false); }
    int willCreateFolder(const std::string& path) override { return acquire(path, true); }

    void released(int ticket) override {
        if (ticket == untrackedTicket) {
            untracked.fetch_sub(1);
        } else if (ticket >= 0 && ticket < slotCount) {
            int expected = Live;
            slots[ticket].state.compare_exchange_strong(expected, Free); // Removing stays
        }
    }
};

} // namespace

TempFileHook& processTempFiles() {
    // Never destroyed: conversions on other threads may still use it while
    // the process exits.
    static Registry& registry = *new Registry;
    return registry;
}

void refuseNewTempFiles() { refusing.store(true); }

void removeRegisteredTempFiles() {
    refusing.store(true);
    // Files at once, folders after them, so that each folder is empty by then.
    bool folderTaken[slotCount] = {};
    for (int i = 0; i < slotCount; ++i) {
        int expected = Live;
        if (!slots[i].state.compare_exchange_strong(expected, Removing))
            continue;
        if (slots[i].folder)
            folderTaken[i] = true;
        else
            unlink(slots[i].path);
    }
    for (int i = 0; i < slotCount; ++i)
        if (folderTaken[i])
            rmdir(slots[i].path);
}

bool tempFilesRemain() {
    if (untracked.load() > 0)
        return true;
    for (const Slot& slot : slots)
        if (slot.state.load() != Free)
            return true;
    return false;
}

} // namespace vireloop
