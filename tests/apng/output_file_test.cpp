// The output file: failures never damage an existing output nor leave a
// partial file; links, devices, pipes and permission bits are respected.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "apng/output_file.h"
#include "encoder_fixture.h"
#include "support/apng_reader.h"

namespace {

using namespace vireloop;
using namespace vltest_apng;

// Shares the exit status with the ApngError values the child returns, so it must differ from the
// error the test expects.
constexpr int childCannotDrop = 77;

Animation sample(uint32_t w = 30, uint32_t h = 20, size_t frames = 3) {
    Animation a;
    a.width = w;
    a.height = h;
    a.format = rgbWithKey();
    // Three bytes per pixel for RGB, and a new seed for each frame so that the frames differ.
    for (size_t i = 0; i < frames; ++i)
        a.frames.push_back(noise(size_t{w} * h * 3, uint32_t(i + 1)));
    return a;
}

void writeText(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file when the
    // function returns.
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = vltest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

bool isValidApng(const std::string& path) { return vltest::parseApng(vltest::readFile(path)).ok; }

// Runs body in a child process and returns its exit status (-1 if it died).
template <typename Body>
int inChild(Body body) {
    const pid_t pid = fork();
    // The child must not return into the test, where it would run the rest a second time and
    // remove the parent's temporary folder.
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OutputFile, MissingFolderOrAFolderAsOutputCannotBeOpened) {
    TempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    for (const std::string& path : {dir.file("missing/out.png"), dir.file("sub"), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(encodeAnimation(sample(), path), ApngError::OpenFailed);
    }
    // Neither the missing folder nor a temporary file was created on the way.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"sub"});
}

TEST(OutputFile, FolderOrFileWithoutWritePermissionCannotBeOpened) {
    TempDir dir;
    // The child runs as another user, who must be able to pass through this folder to reach the
    // two inside it.
    chmod(dir.path().c_str(), 0755);
    const std::string locked = dir.file("locked"), open = dir.file("open");
    mkdir(locked.c_str(), 0555);
    // Anyone may replace files in this folder, so for old.png the refusal has to come from the
    // file's own read-only mode.
    mkdir(open.c_str(), 0777);
    writeText(open + "/old.png", "old");
    chmod((open + "/old.png").c_str(), 0444);
    for (const std::string& path : {locked + "/out.png", open + "/old.png"}) {
        SCOPED_TRACE(path);
        const int status = inChild([&] {
            // Root is not held back by permission bits, so the child gives up its rights first.
            // The group goes before the user, because after setuid it may no longer be changed.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return childCannotDrop;
            OutputFile file;
            return int(openOutputFile(file, path));
        });
        if (status == childCannotDrop)
            GTEST_SKIP() << "cannot run as an unprivileged user here";
        EXPECT_EQ(status, int(ApngError::OpenFailed));
    }
    EXPECT_EQ(readText(open + "/old.png"), "old");
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

TEST(OutputFile, FullDiskFailsAndKeepsTheOldOutput) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "replacing an output" : "new output");
        TempDir dir;
        const std::string out = dir.file("out.png");
        if (existing)
            writeText(out, "the previous conversion");
        const int status = inChild([&] {
            // Each frame is 200 x 150 x 3 = 90,000 bytes of noise, which hardly compresses, so the
            // output runs past 20,000 bytes. Set in the child, the limit does not affect the tests
            // that follow.
            const rlimit limit{20000, 20000};
            signal(SIGXFSZ, SIG_IGN); // a write beyond the limit then fails with EFBIG
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 100;
            return int(encodeAnimation(sample(200, 150, 3), out));
        });
        EXPECT_EQ(status, int(ApngError::WriteFailed));
        if (existing) {
            // The old output alone: the temporary file is gone although the write failed halfway.
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
            EXPECT_EQ(readText(out), "the previous conversion");
        } else {
            EXPECT_TRUE(dir.entries().empty());
        }
    }
}

TEST(OutputFile, UncommittedOutputIsRemoved) {
    TempDir dir;
    const std::string out = dir.file("out.png");
    writeText(out, "keep me");
    {
        ApngEncoder enc;
        // Frames 0 and 1 of three are handed over; the block then ends so that the encoder's
        // destructor runs before the checks.
        ASSERT_EQ(encodeFramesInto(enc, sample(), out, 1), ApngError::None);
        EXPECT_EQ(dir.entries().size(), 2u); // the output and the temporary file
    } // destroyed without writeFileTrailer
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
    EXPECT_EQ(readText(out), "keep me");
}

TEST(OutputFile, DevicesAndPipesAreWrittenDirectly) {
    ASSERT_EQ(encodeAnimation(sample(), "/dev/null"), ApngError::None);
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    // Still a character device, not replaced by a regular file of that name.
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> received;
    // Opening a pipe for writing waits until someone opens it for reading, so the reader needs its
    // own thread. It must be joined before received is looked at.
    std::thread reader([&] { received = vltest::readFile(fifo); });
    EXPECT_EQ(encodeAnimation(sample(), fifo), ApngError::None);
    reader.join();
    EXPECT_TRUE(vltest::parseApng(received).ok);
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pipe"});
}

TEST(OutputFile, SymbolicLinkIsWrittenThroughAndStaysALink) {
    TempDir dir;
    mkdir(dir.file("real").c_str(), 0755);
    writeText(dir.file("real/target.png"), "old");
    // A relative target counts from the folder of the link, not from the working directory. The
    // second link points to a file that does not exist yet and that the encoder has to create.
    ASSERT_EQ(symlink("real/target.png", dir.file("link.png").c_str()), 0);
    ASSERT_EQ(symlink("real/new.png", dir.file("dangling.png").c_str()), 0);
    for (const char* link : {"link.png", "dangling.png"}) {
        SCOPED_TRACE(link);
        ASSERT_EQ(encodeAnimation(sample(), dir.file(link)), ApngError::None);
        struct stat info {};
        // lstat looks at the link itself; stat would follow it and report the target.
        ASSERT_EQ(lstat(dir.file(link).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
    }
    EXPECT_TRUE(isValidApng(dir.file("real/target.png")));
    EXPECT_TRUE(isValidApng(dir.file("real/new.png")));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"dangling.png", "link.png", "real"}));
    // Only target.png and new.png, so no temporary file stayed beside the targets either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("real")), {}), 2);
}

TEST(OutputFile, PermissionBitsOfAnExistingOutputAreKept) {
    TempDir dir;
    const std::string old = dir.file("old.png"), fresh = dir.file("new.png");
    writeText(old, "old");
    // 0640 differs from the 0644 a new file gets under the common mask 022, so the check cannot
    // pass by chance there.
    chmod(old.c_str(), 0640);
    ASSERT_EQ(encodeAnimation(sample(), old), ApngError::None);
    ASSERT_EQ(encodeAnimation(sample(), fresh), ApngError::None);
    // The mask can only be read by setting it, so it is put back at once.
    const mode_t mask = umask(022);
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat(old.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    // A new output gets the usual bits for a created file: with mask 022, 0666 becomes 0644.
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
    EXPECT_TRUE(isValidApng(old));
}

} // namespace
