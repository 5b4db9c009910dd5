/* Included ahead of every C++ file of the WebAssembly build. Emscripten's C
   library has neither renameat2 nor its flags; its in-memory file system has
   no hard links and no exchange of names. A move that must not replace is a
   look and a rename, which nothing can come between: each conversion works
   in its own private folder, and the file system's calls are never
   interleaved. An exchange says it is not supported, and the callers fall
   back as on a file system without it. */
#pragma once
#ifdef __cplusplus
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1u << 0)
#define RENAME_EXCHANGE (1u << 1)
#endif

inline int vireloopWebRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    if (flags & RENAME_EXCHANGE) {
        errno = ENOSYS;
        return -1;
    }
    if (flags & RENAME_NOREPLACE) {
        struct stat existing;
        if (fstatat(toFolder, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return -1;
        }
    }
    return renameat(fromFolder, from, toFolder, to);
}
#define renameat2 vireloopWebRenameat2
#endif
