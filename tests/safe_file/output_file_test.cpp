// The output file: failures never damage an existing output nor leave a
// partial file; links, devices, pipes and permission bits are respected.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "recording_hook.h"
#include "safe_file/output_file.h"
#include "support/apng_reader.h"
#include "support/temp_folder.h"

namespace {

using namespace vireloop;
using TempDir = vltest::TempFolder;
using vltest::RecordingHook;

constexpr int childCannotDrop = 77;

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = vltest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs body in a child process and returns its exit status (-1 if it died).
template <typename Body>
int inChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Opens, writes a few bytes and commits: what a conversion does to its output.
ErrorCode writeThrough(const std::string& path, const std::string& text = "fresh output",
                       TempFileHook* hook = nullptr, std::string* problem = nullptr) {
    OutputFile file;
    ErrorCode e = openOutputFile(file, path, hook);
    if (e == ErrorCode::None)
        e = writeOutput(file, text.data(), text.size());
    if (e == ErrorCode::None)
        e = commitOutputFile(file);
    if (problem != nullptr)
        *problem = errorDetailText(file.error);
    return e;
}

TEST(OutputFile, MissingFolderOrAFolderAsOutputCannotBeOpened) {
    TempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    for (const std::string& path : {dir.file("missing/out.png"), dir.file("sub"), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(writeThrough(path), ErrorCode::OutputOpen);
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"sub"});
}

// A refused output records the condition, the system's error number and the
// path it concerned, which the driver's reason text is built from.
TEST(OutputFile, RefusalRecordsTheErrorNumberAndThePath) {
    TempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    ASSERT_EQ(symlink("loop.png", dir.file("loop.png").c_str()), 0);
    struct Case {
        std::string output, failedPath;
        int systemError;
    };
    const std::string missing = dir.file("missing/out.png");
    const Case cases[] = {
        {dir.file("sub"), dir.file("sub"), EISDIR},
        {dir.file("loop.png"), dir.file("loop.png"), ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        OutputFile file;
        EXPECT_EQ(openOutputFile(file, c.output), ErrorCode::OutputOpen);
        EXPECT_EQ(file.error.code, ErrorCode::OutputOpen);
        EXPECT_EQ(file.error.systemError, c.systemError);
        EXPECT_EQ(file.error.path, c.failedPath);
        EXPECT_EQ(errorDetailText(file.error), std::generic_category().message(c.systemError));
    }
    OutputFile file;
    EXPECT_EQ(openOutputFile(file, missing), ErrorCode::OutputOpen);
    EXPECT_EQ(file.error.systemError, ENOENT);
    EXPECT_EQ(file.error.path.rfind(dir.file("missing/"), 0), 0u) << file.error.path; // the temporary file
}

TEST(OutputFile, FolderOrFileWithoutWritePermissionCannotBeOpened) {
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string locked = dir.file("locked"), open = dir.file("open");
    mkdir(locked.c_str(), 0555);
    mkdir(open.c_str(), 0777);
    writeText(open + "/old.png", "old");
    chmod((open + "/old.png").c_str(), 0444);
    for (const std::string& path : {locked + "/out.png", open + "/old.png"}) {
        SCOPED_TRACE(path);
        const int status = inChild([&] {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return childCannotDrop;
            OutputFile file;
            return int(openOutputFile(file, path));
        });
        if (status == childCannotDrop)
            GTEST_SKIP() << "cannot run as an unprivileged user here";
        EXPECT_EQ(status, int(ErrorCode::OutputOpen));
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
            const rlimit limit{20000, 20000};
            signal(SIGXFSZ, SIG_IGN); // a write beyond the limit then fails with EFBIG
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 100;
            return int(writeThrough(out, std::string(100000, 'x'))); // more than the buffer holds
        });
        EXPECT_EQ(status, int(ErrorCode::OutputWrite));
        if (existing) {
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
            EXPECT_EQ(readText(out), "the previous conversion");
        } else {
            EXPECT_TRUE(dir.entries().empty());
        }
    }
}

TEST(OutputFile, DevicesAndPipesAreWrittenDirectly) {
    ASSERT_EQ(writeThrough("/dev/null"), ErrorCode::None);
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> received;
    std::thread reader([&] { received = vltest::readFile(fifo); });
    EXPECT_EQ(writeThrough(fifo), ErrorCode::None);
    reader.join();
    EXPECT_EQ(std::string(received.begin(), received.end()), "fresh output");
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pipe"});
}

TEST(OutputFile, SymbolicLinkIsWrittenThroughAndStaysALink) {
    TempDir dir;
    mkdir(dir.file("real").c_str(), 0755);
    writeText(dir.file("real/target.png"), "old");
    ASSERT_EQ(symlink("real/target.png", dir.file("link.png").c_str()), 0);
    ASSERT_EQ(symlink("real/new.png", dir.file("dangling.png").c_str()), 0);
    for (const char* link : {"link.png", "dangling.png"}) {
        SCOPED_TRACE(link);
        ASSERT_EQ(writeThrough(dir.file(link)), ErrorCode::None);
        struct stat info {};
        ASSERT_EQ(lstat(dir.file(link).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
    }
    EXPECT_EQ(readText(dir.file("real/target.png")), "fresh output");
    EXPECT_EQ(readText(dir.file("real/new.png")), "fresh output");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"dangling.png", "link.png", "real"}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("real")), {}), 2);
}

// Outside sticky folders every link is followed; in a sticky folder that
// everyone may write to, only a link of the caller or of the folder's owner,
// as the kernel's protected-symlinks rule has it.
TEST(OutputFile, LinksInStickyFoldersAreFollowedOnlyAsTheKernelWould) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a link to another user needs root";
    constexpr uid_t other = 65534;
    const uid_t me = geteuid();
    struct Case {
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {01777, me, other, false},   // planted by someone else: refused
        {01777, me, me, true},       // the caller's own link
        {01777, other, other, true}, // the folder owner's link
        {00777, me, other, true},    // not sticky: as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.folderMode << std::dec << " folder of " << c.folderOwner
                                        << ", link of " << c.linkOwner);
        TempDir dir;
        const std::string box = dir.file("box"), victim = dir.file("victim.png"), link = box + "/out.png";
        ASSERT_EQ(mkdir(box.c_str(), 0700), 0);
        ASSERT_EQ(chmod(box.c_str(), c.folderMode), 0);
        ASSERT_EQ(chown(box.c_str(), c.folderOwner, 0), 0);
        writeText(victim, "victim");
        ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, 0), 0);
        std::string problem;
        const ErrorCode e = writeThrough(link, "fresh output", nullptr, &problem);
        EXPECT_EQ(e, c.followed ? ErrorCode::None : ErrorCode::OutputOpen);
        EXPECT_EQ(readText(victim), c.followed ? "fresh output" : "victim");
        if (!c.followed) {
            EXPECT_NE(problem.find("symbolic link " + link), std::string::npos) << problem;
        }
        struct stat info {};
        ASSERT_EQ(lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box), {}), 1);
    }
}

// The temporary file says what it is, stays hidden and fits the 255 bytes of
// a file name whatever the output's name; the hook hears of it before it is
// created and after it is gone, or stops it from being created.
TEST(OutputFile, TemporaryFilesAreNamedAndReportedToTheHook) {
    for (const size_t length : {7u, 234u, 235u, 248u, 255u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        const std::string name = std::string(length - 4, 'n') + ".png";
        RecordingHook hook;
        OutputFile file;
        ASSERT_EQ(openOutputFile(file, dir.file(name), &hook), ErrorCode::None);
        ASSERT_EQ(hook.created.size(), 1u);
        const std::string temp = hook.created[0].substr(dir.path().size() + 1);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{temp});
        EXPECT_LE(temp.size(), 255u);
        EXPECT_NE(temp.find(".vireloop-tmp-"), std::string::npos);
        EXPECT_TRUE(isTemporaryName(temp, temporaryNameStem(name)));
        EXPECT_EQ(temp.find(name) == 1, length <= 234); // ".NAME.vireloop-tmp-" while it fits
        ASSERT_EQ(commitOutputFile(file), ErrorCode::None);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
        EXPECT_EQ(hook.existedAtRelease, std::vector<bool>{false});
    }
    // Long names that differ only at their end still get stems of their own.
    const std::string common(240, 'c');
    EXPECT_NE(temporaryNameStem(common + "1.png"), temporaryNameStem(common + "2.png"));
    EXPECT_FALSE(isTemporaryName(".a.png.vireloop-tmp-abc12", temporaryNameStem("a.png")));
    EXPECT_FALSE(isTemporaryName(".a.png.vireloop-tmp-abc12-", temporaryNameStem("a.png")));

    TempDir dir;
    const std::string out = dir.file("out.png");
    writeText(out, "old");
    RecordingHook hook;
    {
        OutputFile file;
        ASSERT_EQ(openOutputFile(file, out, &hook), ErrorCode::None);
        EXPECT_EQ(dir.entries().size(), 2u);
    } // discarded
    EXPECT_EQ(hook.existedAtRelease, std::vector<bool>{false});
    EXPECT_TRUE(hook.open.empty());
    hook.refuse = true;
    EXPECT_EQ(writeThrough(out, "new", &hook), ErrorCode::Cancelled);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
    EXPECT_EQ(readText(out), "old");
}

TEST(OutputFile, PermissionBitsOfAnExistingOutputAreKept) {
    TempDir dir;
    const std::string old = dir.file("old.png"), fresh = dir.file("new.png");
    writeText(old, "old");
    chmod(old.c_str(), 0640);
    ASSERT_EQ(writeThrough(old), ErrorCode::None);
    ASSERT_EQ(writeThrough(fresh), ErrorCode::None);
    const mode_t mask = umask(022);
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat(old.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(readText(old), "fresh output");
}

// Replacing an output gives the new file the old one's owner and group where
// the caller may (root), and keeps the caller's otherwise; another hard link
// to the old output keeps the old file.
TEST(OutputFile, OwnerAndGroupAreKeptWhereAllowedAndOtherLinksKeepTheOldFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "files of other users need root";
    constexpr uid_t other = 65534;
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const std::string out = dir.file("out.png"), twin = dir.file("twin.png");
    writeText(out, "old");
    ASSERT_EQ(chown(out.c_str(), other, other), 0);
    ASSERT_EQ(chmod(out.c_str(), 0664), 0);
    ASSERT_EQ(link(out.c_str(), twin.c_str()), 0);
    ASSERT_EQ(writeThrough(out), ErrorCode::None);
    struct stat info {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, other);
    EXPECT_EQ(info.st_gid, other);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
    EXPECT_EQ(readText(twin), "old");

    // An unprivileged caller cannot give the file away: it becomes theirs,
    // and the conversion does not fail over it.
    writeText(twin, "other's");
    ASSERT_EQ(chown(twin.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(twin.c_str(), 0666), 0);
    const int status = inChild([&] {
        if (setgid(other) != 0 || setuid(other) != 0)
            return childCannotDrop;
        return int(writeThrough(twin));
    });
    ASSERT_NE(status, childCannotDrop);
    EXPECT_EQ(status, int(ErrorCode::None));
    ASSERT_EQ(stat(twin.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, other);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    EXPECT_EQ(readText(twin), "fresh output");
}

} // namespace
