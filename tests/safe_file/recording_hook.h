// A temporary-file hook that records what it is told, for the tests of the
// output file and the private folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "safe_file/temp_file_hook.h"

namespace vltest {

// Records every path it hears of; refuses every one when asked to.
struct RecordingHook final : vireloop::TempFileHook {
    bool refuse = false;
    std::vector<std::string> created;     // paths, in order
    std::vector<bool> folder;             // per path: a folder
    std::vector<bool> existedAtCreate;    // per path: was it there when the hook heard of it
    std::vector<bool> existedAtRelease;   // per released ticket: was the path still there
    std::set<int> open;
    int willCreate(const std::string& path) override { return note(path, false); }
    int willCreateFolder(const std::string& path) override { return note(path, true); }
    void released(int ticket) override {
        EXPECT_EQ(open.erase(ticket), 1u) << "ticket " << ticket << " released twice or never given";
        existedAtRelease.push_back(access(created.at(size_t(ticket)).c_str(), F_OK) == 0);
    }

private:
    int note(const std::string& path, bool isFolder) {
        if (refuse)
            return -1;
        created.push_back(path);
        folder.push_back(isFolder);
        existedAtCreate.push_back(access(path.c_str(), F_OK) == 0);
        open.insert(int(created.size()) - 1);
        return int(created.size()) - 1;
    }
};

} // namespace vltest
