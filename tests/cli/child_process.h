// Child processes for the signal tests: the real command-line tool started
// with chosen signal dispositions, limits and standard output, or a function
// run in a fork. Every wait is bounded, so that a hung child fails the test
// instead of hanging it.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vltest {

struct ChildSetup {
    std::vector<int> ignored; // signals ignored from the start (as nohup does)
    int standardOutput = -1;  // -1: /dev/null
    int standardError = -1;   // -1: /dev/null
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

class Child {
public:
    // The program at path with args.
    static Child tool(const char* path, const std::vector<std::string>& args, const ChildSetup& setup = {}) {
        std::vector<std::string> all{path};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return start([&] {
            const int null = open("/dev/null", O_RDWR);
            dup2(setup.standardOutput >= 0 ? setup.standardOutput : null, STDOUT_FILENO);
            dup2(setup.standardError >= 0 ? setup.standardError : null, STDERR_FILENO);
            for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGXFSZ})
                signal(sig, SIG_DFL);
            for (int sig : setup.ignored)
                signal(sig, SIG_IGN);
            const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
            if (setup.fileSizeLimit != RLIM_INFINITY)
                setrlimit(RLIMIT_FSIZE, &limit);
            execv(path, argv.data());
            return 127;
        });
    }

    // body() in a forked child with no signal blocked; its result is the exit status.
    template <typename Body>
    static Child start(Body body) {
        Child child;
        child.pid_ = fork();
        if (child.pid_ == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            _exit(body());
        }
        return child;
    }

    Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_), ended_(other.ended_) {
        other.pid_ = -1;
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (running())
            kill(pid_, SIGKILL);
        wait();
    }

    void send(int sig) const {
        if (pid_ > 0)
            kill(pid_, sig);
    }

    // Stops the child (SIGSTOP) and waits until it is stopped; false when it ended.
    bool stop() {
        if (!running())
            return false;
        kill(pid_, SIGSTOP);
        int status = 0;
        if (waitpid(pid_, &status, WUNTRACED) != pid_)
            return false;
        if (WIFSTOPPED(status))
            return true;
        status_ = status;
        ended_ = true;
        return false;
    }

    // True until the child has ended (and been reaped).
    bool running() {
        if (pid_ <= 0 || ended_)
            return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_)
            ended_ = true;
        return !ended_;
    }

    // The wait status once the child has ended; after two minutes it is killed.
    int wait() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            ended_ = true;
        }
        return status_;
    }

private:
    Child() = default;
    pid_t pid_ = -1;
    int status_ = -1;
    bool ended_ = false;
};

// The names of the tool's temporary files in folder.
inline std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".vireloop-tmp-") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

// Waits until the child has created a temporary file in folder: true, or
// false when it ended first or nothing came within a minute.
inline bool waitForTemporary(const std::string& folder, Child& child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (child.running() && std::chrono::steady_clock::now() < deadline) {
        if (!temporariesIn(folder).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace vltest
