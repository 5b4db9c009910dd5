// Replacing a file by a finished one: only the file identified at the start,
// never a link or another file that took its name, never a file written to
// meanwhile; the owner's mode and times are kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "safe_file/output_file.h"
#include "safe_file/replace_file.h"
#include "recording_hook.h"
#include "support/apng_reader.h"
#include "support/temp_folder.h"

namespace {

using namespace vireloop;
using vltest::TempFolder;

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = vltest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

struct stat statOf(const std::string& path, bool followLinks = true) {
    struct stat info {};
    EXPECT_EQ(followLinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info), 0) << path;
    return info;
}

// A file with settings of its owner's own (mode 0640, a modification time
// in the past) and a finished replacement written beside it.
struct Scene {
    TempFolder dir;
    std::string file = dir.file("anim.png");
    FileToReplace target;
    std::string finished;
    vltest::RecordingHook hook; // hears of the finished file, as a signal's clean-up would
    int ticket = -1;

    Scene() {
        writeText(file, "the original bytes");
        EXPECT_EQ(chmod(file.c_str(), 0640), 0);
        const timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
        EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    // Identifies path (the file, or a link to it) and writes the replacement.
    void identify(const std::string& path) {
        ASSERT_EQ(identifyFileToReplace(path, target), "");
        finished = replacementName(target);
        ticket = hook.willCreate(dir.file(finished));
        writeText(dir.file(finished), "smaller");
    }
    ReplaceResult replace() { return replaceIdentifiedFile(target, finished, &hook, ticket); }
};

TEST(ReplaceFile, TheIdentifiedFileIsReplacedKeepingItsModeOwnerAndTimes) {
    Scene s;
    const std::string otherLink = s.dir.file("hard-link.png");
    ASSERT_EQ(link(s.file.c_str(), otherLink.c_str()), 0);
    const struct stat before = statOf(s.file);
    s.identify(s.file);
    EXPECT_TRUE(isTemporaryName(s.finished, temporaryNameStem("anim.png"))) << s.finished;

    const ReplaceResult r = s.replace();
    ASSERT_EQ(r.outcome, ReplaceOutcome::Replaced) << r.reason;
    const struct stat after = statOf(s.file); // before a read sets the access time
    EXPECT_EQ(readText(s.file), "smaller");
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 7);
    EXPECT_EQ(after.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(readText(otherLink), "the original bytes"); // another name of the old file keeps it
    EXPECT_EQ(s.dir.entries(), (std::vector<std::string>{"anim.png", "hard-link.png"}));
    // Released before the exchange, while the name still held the new file.
    EXPECT_TRUE(s.hook.open.empty());
    EXPECT_EQ(s.hook.existedAtRelease, std::vector<bool>{true});
}

TEST(ReplaceFile, ALinkToTheFileStaysALinkAndItsTargetIsReplaced) {
    Scene s;
    const std::string link = s.dir.file("shown.png");
    ASSERT_EQ(symlink("anim.png", link.c_str()), 0);
    s.identify(link);
    const ReplaceResult r = s.replace();
    ASSERT_EQ(r.outcome, ReplaceOutcome::Replaced) << r.reason;
    EXPECT_TRUE(S_ISLNK(statOf(link, false).st_mode));
    EXPECT_EQ(readText(s.file), "smaller");
}

TEST(ReplaceFile, OnlyARegularFileIsIdentified) {
    TempFolder dir;
    ASSERT_EQ(mkdir(dir.file("folder.png").c_str(), 0700), 0);
    FileToReplace target;
    EXPECT_EQ(identifyFileToReplace(dir.file("folder.png"), target), "it is not a regular file");
    EXPECT_EQ(identifyFileToReplace(dir.file("missing.png"), target), "No such file or directory");
}

// A change at the file's name after it was identified: while the work runs,
// or in the moment between the last look and the exchange. Nothing is
// replaced, what is at the name is what the change left there, and the
// finished file is gone.
TEST(ReplaceFile, AFileChangedOrALinkPlantedAtItsNameIsNeverReplaced) {
    struct Case {
        const char* what;
        bool inTheMoment; // made between the last look and the exchange
        std::function<void(const Scene&)> change;
        // What is at the name afterwards: the change's bytes, or a link.
        const char* left;
        bool link;
    };
    const auto plantLink = [](const Scene& s) {
        ASSERT_EQ(rename(s.file.c_str(), s.dir.file("moved.png").c_str()), 0);
        writeText(s.dir.file("victim.txt"), "someone else's");
        ASSERT_EQ(symlink("victim.txt", s.file.c_str()), 0);
    };
    const auto renameAnother = [](const Scene& s) {
        writeText(s.dir.file("other.png"), "another file");
        ASSERT_EQ(rename(s.dir.file("other.png").c_str(), s.file.c_str()), 0);
    };
    const auto append = [](const Scene& s) { std::ofstream(s.file, std::ios::app) << ", and more"; };
    const auto rewriteKeepingTime = [](const Scene& s) {
        std::fstream(s.file, std::ios::in | std::ios::out | std::ios::binary) << "THE";
        const timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
        ASSERT_EQ(utimensat(AT_FDCWD, s.file.c_str(), times, 0), 0);
    };
    const auto removeIt = [](const Scene& s) { ASSERT_EQ(unlink(s.file.c_str()), 0); };
    const Case cases[] = {
        {"a link planted at the name", false, plantLink, "someone else's", true},
        {"another file renamed to the name", false, renameAnother, "another file", false},
        {"the file written to", false, append, "the original bytes, and more", false},
        {"the file rewritten, its time set back", false, rewriteKeepingTime, "THE original bytes", false},
        {"the file removed", false, removeIt, nullptr, false},
        {"a link planted in the moment", true, plantLink, "someone else's", true},
        {"another file renamed in the moment", true, renameAnother, "another file", false},
        {"the file written to in the moment", true, append, "the original bytes, and more", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        s.identify(s.file);
        if (c.inTheMoment)
            s.target.beforeExchange = [&] { c.change(s); };
        else
            c.change(s);
        const ReplaceResult r = s.replace();
        EXPECT_EQ(r.outcome, ReplaceOutcome::Changed) << r.reason;
        EXPECT_NE(r.reason.find("left as it is"), std::string::npos) << r.reason;
        struct stat there {};
        const bool exists = lstat(s.file.c_str(), &there) == 0;
        EXPECT_EQ(exists, c.left != nullptr);
        if (c.left != nullptr) {
            EXPECT_EQ(S_ISLNK(there.st_mode), c.link);
            EXPECT_EQ(readText(s.file), c.left);
        }
        if (c.link) {
            EXPECT_EQ(readText(s.dir.file("moved.png")), "the original bytes");
        }
        EXPECT_NE(access(s.dir.file(s.finished).c_str(), F_OK), 0) << "the finished file is left behind";
        EXPECT_TRUE(s.hook.open.empty());
    }
}

// The finished name must name a regular file of its own: a link there (to
// the file itself, say) is not followed and nothing is replaced.
TEST(ReplaceFile, AFinishedNameThatIsALinkIsRefused) {
    Scene s;
    ASSERT_EQ(identifyFileToReplace(s.file, s.target), "");
    const std::string finished = replacementName(s.target);
    ASSERT_EQ(symlink("anim.png", s.dir.file(finished).c_str()), 0);
    const ReplaceResult r = replaceIdentifiedFile(s.target, finished);
    EXPECT_EQ(r.outcome, ReplaceOutcome::Failed);
    EXPECT_EQ(readText(s.file), "the original bytes");
    EXPECT_EQ(statOf(s.file).st_mode & 07777, 0640u);
    EXPECT_EQ(s.dir.entries(), (std::vector<std::string>{"anim.png"}));
}

} // namespace
