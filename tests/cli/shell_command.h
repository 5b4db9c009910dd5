// Running the command-line tool through the shell in tests: what it printed
// (standard output and whatever the command sends there) and its exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace vltest {

struct ShellResult {
    int status = -1;  // the exit status; -1 when ended by a signal
    std::string out;  // what the command wrote to the pipe
};

inline ShellResult shell(const std::string& command) {
    ShellResult r;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// A word for the shell, in single quotes.
inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

} // namespace vltest
