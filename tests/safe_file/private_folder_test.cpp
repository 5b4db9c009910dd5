// The private folder of an output bound for a pipe or for memory: made in
// $TMPDIR for this process alone, known to the hook before it exists and
// until it is gone, and removed with whatever it holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sys/stat.h>

#include "recording_hook.h"
#include "safe_file/private_folder.h"
#include "support/temp_folder.h"

namespace {

using vireloop::PrivateFolder;
using vltest::RecordingHook;

// Points TMPDIR at a folder for the life of the object.
class TmpdirAt {
public:
    explicit TmpdirAt(const std::string& path) {
        if (const char* old = std::getenv("TMPDIR"))
            old_ = old;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~TmpdirAt() {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

TEST(PrivateFolder, IsMadeForThisProcessAndGoesWithEverythingInIt) {
    for (const bool withHook : {true, false}) {
        SCOPED_TRACE(withHook ? "with a hook" : "without a hook");
        vltest::TempFolder tmp;
        const TmpdirAt at(tmp.path());
        RecordingHook hook;
        {
            PrivateFolder folder;
            ASSERT_EQ(folder.create("vireloop-x", "output.png", withHook ? &hook : nullptr), 0);
            const std::vector<std::string> made = tmp.entries();
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(made[0].size(), std::string("vireloop-x-").size() + 6);
            EXPECT_EQ(made[0].rfind("vireloop-x-", 0), 0u) << made[0];
            EXPECT_EQ(folder.file(), tmp.file(made[0]) + "/output.png");
            struct stat info {};
            ASSERT_EQ(stat(tmp.file(made[0]).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            if (withHook) {
                EXPECT_EQ(hook.created, (std::vector<std::string>{tmp.file(made[0]), folder.file()}));
                EXPECT_EQ(hook.folder, (std::vector<bool>{true, false}));
                EXPECT_EQ(hook.existedAtCreate, (std::vector<bool>{false, false})); // heard of before it exists
            }
            std::ofstream(folder.file()) << "the output";
            std::ofstream(tmp.file(made[0]) + "/left.tmp") << "what a writer could not remove";
        }
        EXPECT_TRUE(tmp.entries().empty());
        if (withHook) {
            EXPECT_TRUE(hook.open.empty());
            EXPECT_EQ(hook.existedAtRelease, (std::vector<bool>{false, false}));
        }
    }
}

TEST(PrivateFolder, RefusalsAndFailuresCreateNothing) {
    vltest::TempFolder tmp;
    {
        const TmpdirAt at(tmp.path());
        RecordingHook hook;
        hook.refuse = true; // the program is stopping
        PrivateFolder folder;
        EXPECT_EQ(folder.create("vireloop-x", "output.png", &hook), ECANCELED);
        EXPECT_TRUE(folder.file().empty());
    }
    {
        const TmpdirAt at(tmp.file("missing"));
        RecordingHook hook;
        PrivateFolder folder;
        EXPECT_EQ(folder.create("vireloop-x", "output.png", &hook), ENOENT);
        EXPECT_TRUE(hook.open.empty()); // every name it heard of given back
    }
    EXPECT_TRUE(tmp.entries().empty());
}

} // namespace
