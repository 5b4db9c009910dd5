#include "tools_common/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include "tools_common/temp_file_registry.h"

namespace vireloop {
namespace {

constexpr int stopSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE};
// How long the conversions get to remove their own files after the first
// signal: they notice it between frames and deflate blocks, but one Zopfli
// call on a large frame cannot be interrupted.
constexpr auto gracePeriod = std::chrono::seconds(2);

constinit std::atomic<bool> stopRequested{false};
constinit std::atomic<int> caughtSignal{0};
constinit std::atomic<bool> stopConversions{false};
constinit std::atomic<bool> ending{false};
sem_t wakeWatcher; // posted by the handler on the first signal

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stopSignals)
        sigaddset(&set, sig);
    return set;
}

// Removes the registered files and ends the process by sig with its default
// action. Async-signal-safe; the first caller does the work and any other
// thread that gets here waits for the end.
[[noreturn]] void endBySignal(int sig) {
    sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    stopRequested.store(true);
    if (ending.exchange(true)) {
        for (;;)
            pause();
    }
    removeRegisteredTempFiles();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig); // only if the default action did not end the process
}

void onStopSignal(int sig) {
    const int savedErrno = errno;
    int none = 0;
    if (stopConversions.load() && caughtSignal.compare_exchange_strong(none, sig)) {
        stopRequested.store(true);
        refuseNewTempFiles();
        sem_post(&wakeWatcher);
        errno = savedErrno;
        return;
    }
    endBySignal(sig);
}

// Waits for the first signal, then for the conversions to give up their
// temporary files, and ends the process.
void* watchForStop(void*) {
    while (sem_wait(&wakeWatcher) != 0) {
    }
    const auto deadline = std::chrono::steady_clock::now() + gracePeriod;
    while (tempFilesRemain() && std::chrono::steady_clock::now() < deadline) {
        const timespec step{0, 2'000'000};
        nanosleep(&step, nullptr);
    }
    endBySignal(caughtSignal.load());
}

// The watcher thread, with every signal blocked so that none is handled on it.
bool startWatcher() {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_t thread;
    const bool started = pthread_create(&thread, nullptr, watchForStop, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started)
        pthread_detach(thread);
    return started;
}

} // namespace

void installStopSignals(StopStyle style) {
    if (style == StopStyle::StopConversions && sem_init(&wakeWatcher, 0, 0) == 0 && startWatcher())
        stopConversions.store(true);
    for (int sig : stopSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(sig, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

CancelFlag stopSignalFlag() { return &stopRequested; }

bool stopSignalCaught() { return caughtSignal.load() != 0 || ending.load(); }

ConversionRequest withStopSignals(ConversionRequest request) {
    request.cancel = stopSignalFlag();
    request.tempFiles = &processTempFiles();
    return request;
}

int endRun(int status) {
    if (const int sig = caughtSignal.load(); sig != 0)
        endBySignal(sig);
    return status;
}

} // namespace vireloop
