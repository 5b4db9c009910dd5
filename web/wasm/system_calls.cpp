// The few Linux calls the core makes that Emscripten's C library lacks,
// each answered as the core's own fallbacks expect.
#include <cerrno>
#include <cstddef>
#include <pthread.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" {

// No affinity here: the caller falls back to the count of cores.
int sched_getaffinity(pid_t, size_t, cpu_set_t*) {
    errno = ENOSYS;
    return -1;
}

int __sched_cpucount(size_t size, const cpu_set_t* set) {
    int count = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(set);
    for (size_t i = 0; i < size; ++i)
        count += __builtin_popcount(bytes[i]);
    return count;
}

// The browser's or Node's cryptographic random numbers, through getentropy,
// which gives at most 256 bytes a call.
ssize_t getrandom(void* buffer, size_t length, unsigned) {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    for (size_t done = 0; done < length;) {
        const size_t part = length - done < 256 ? length - done : 256;
        if (getentropy(bytes + done, part) != 0)
            return -1;
        done += part;
    }
    return static_cast<ssize_t>(length);
}

// The attributes a new thread gets: the defaults.
int pthread_getattr_default_np(pthread_attr_t* attributes) { return pthread_attr_init(attributes); }

} // extern "C"
