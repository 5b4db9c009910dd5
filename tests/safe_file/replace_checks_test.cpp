// What a finished output may replace: the checks are made on the file that is
// at the output's name when the output is opened and when it is moved into
// place, whatever links, renames or new files appeared at that name between.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "safe_file/output_file.h"
#include "support/apng_reader.h"
#include "support/temp_folder.h"

namespace {

using namespace vireloop;
using TempDir = vltest::TempFolder;

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = vltest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

FileIdentity identity(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool isLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A folder with the input ("in.gif", protected), an approved old output and
// another file someone may move to the output's name.
struct Scene {
    TempDir dir;
    std::string input = dir.file("in.gif"), out = dir.file("out.png"), other = dir.file("other.txt");
    Scene() {
        writeText(input, "the input");
        writeText(other, "someone else's");
    }
    ReplaceRule rule(bool replaceExisting = true) const {
        ReplaceRule r;
        r.replaceExisting = replaceExisting;
        r.protectedFiles = {identity(input)};
        return r;
    }
};

struct Outcome {
    ErrorCode code;
    std::string problem;
};

// Opens the output under the rule, writes, lets change run, and commits.
Outcome writeWithChange(const std::string& out, ReplaceRule rule, const std::function<void()>& change) {
    OutputFile file;
    ErrorCode e = openOutputFile(file, out, nullptr, std::move(rule));
    if (e == ErrorCode::None)
        e = writeOutput(file, "fresh output", 12);
    if (e == ErrorCode::None) {
        change();
        e = commitOutputFile(file);
    }
    return {e, errorDetailText(file.error)};
}

// A change made while the conversion runs (after the output was opened):
// what the commit finds at the name decides, and the input is never replaced.
TEST(ReplaceChecks, CommitLooksAtWhatIsAtTheNameThen) {
    struct Case {
        const char* what;
        bool oldOutput;       // an old output at out.png when the output is opened
        bool approveOld;      // replaceOnly: the old output
        bool replaceExisting;
        std::function<void(Scene&)> change;
        ErrorCode expected;
        const char* outAfter; // content at out.png afterwards ("" none)
    };
    const Case cases[] = {
        {"nothing changes, no old output", false, false, true, [](Scene&) {}, ErrorCode::None, "fresh output"},
        {"a link to the input planted: the link is replaced, not the input", false, false, true,
         [](Scene& s) { ASSERT_EQ(symlink("in.gif", s.out.c_str()), 0); }, ErrorCode::None, "fresh output"},
        {"a hard link to the input planted", false, false, true,
         [](Scene& s) { ASSERT_EQ(link(s.input.c_str(), s.out.c_str()), 0); }, ErrorCode::SameFile, "the input"},
        {"the input renamed to the output's name", false, false, true,
         [](Scene& s) { ASSERT_EQ(rename(s.input.c_str(), s.out.c_str()), 0); }, ErrorCode::SameFile, "the input"},
        {"the input renamed over the old output", true, false, true,
         [](Scene& s) { ASSERT_EQ(rename(s.input.c_str(), s.out.c_str()), 0); }, ErrorCode::SameFile, "the input"},
        {"a file appears, nothing may be replaced", false, false, false,
         [](Scene& s) { writeText(s.out, "new"); }, ErrorCode::OutputExists, "new"},
        {"replace only the approved file: it is still there", true, true, true, [](Scene&) {}, ErrorCode::None,
         "fresh output"},
        {"replace only the approved file: another one took its place", true, true, true,
         [](Scene& s) { ASSERT_EQ(rename(s.other.c_str(), s.out.c_str()), 0); }, ErrorCode::OutputExists,
         "someone else's"},
        {"replace only the approved file: it was rewritten in place", true, true, true,
         [](Scene& s) { writeText(s.out, "rewritten"); }, ErrorCode::None, "fresh output"},
        {"replace only the approved file: it is gone", true, true, true,
         [](Scene& s) { ASSERT_EQ(unlink(s.out.c_str()), 0); }, ErrorCode::None, "fresh output"},
        {"replace only the approved file: a link to it took its place", true, true, true,
         [](Scene& s) {
             ASSERT_EQ(rename(s.out.c_str(), s.dir.file("moved.png").c_str()), 0);
             ASSERT_EQ(symlink("moved.png", s.out.c_str()), 0);
         },
         ErrorCode::OutputExists, "old output"},
        {"replace only a file that was never there: one appeared", false, true, true,
         [](Scene& s) { writeText(s.out, "new"); }, ErrorCode::OutputExists, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        if (c.oldOutput)
            writeText(s.out, "old output");
        ReplaceRule rule = s.rule(c.replaceExisting);
        if (c.approveOld) // without an old output: a file that is nowhere
            rule.replaceOnly = c.oldOutput ? identity(s.out) : FileIdentity{1, 1};
        const Outcome o = writeWithChange(s.out, rule, [&] { c.change(s); });
        EXPECT_EQ(o.code, c.expected) << o.problem;
        if (c.expected == ErrorCode::OutputExists) {
            EXPECT_EQ(o.problem, "File exists");
        }
        EXPECT_EQ(readText(s.out), c.outAfter);
        EXPECT_FALSE(c.expected == ErrorCode::None && isLink(s.out));
        // The input keeps its bytes wherever its name is now.
        const std::string inputNow = access(s.input.c_str(), F_OK) == 0 ? s.input : s.out;
        EXPECT_EQ(readText(inputNow), "the input");
        for (const std::string& name : s.dir.entries())
            EXPECT_EQ(name.find(".vireloop-tmp-"), std::string::npos) << name;
    }
}

// At open, the output's name (its links followed) must not reach a protected
// file: nothing is created then.
TEST(ReplaceChecks, OpenRefusesANameThatReachesAProtectedFile) {
    Scene s;
    ASSERT_EQ(symlink("in.gif", s.out.c_str()), 0);
    ASSERT_EQ(link(s.input.c_str(), s.dir.file("twin.gif").c_str()), 0);
    for (const std::string& name : {s.out, s.dir.file("twin.gif"), s.input}) {
        SCOPED_TRACE(name);
        OutputFile file;
        EXPECT_EQ(openOutputFile(file, name, nullptr, s.rule()), ErrorCode::SameFile);
        EXPECT_EQ(file.error.code, ErrorCode::SameFile);
        EXPECT_EQ(s.dir.entries(), (std::vector<std::string>{"in.gif", "other.txt", "out.png", "twin.gif"}));
    }
    // A protected device is not written directly either.
    ReplaceRule rule;
    rule.protectedFiles = {identity("/dev/null")};
    OutputFile file;
    EXPECT_EQ(openOutputFile(file, "/dev/null", nullptr, rule), ErrorCode::SameFile);
    EXPECT_FALSE(outputFileOpen(file));
    EXPECT_EQ(readText(s.input), "the input");
}

// Every later step is made in the folder opened at the start: moving the
// folder away and planting another one under its name changes nothing.
TEST(ReplaceChecks, TheFolderOpenedAtTheStartIsTheOneWrittenTo) {
    Scene s;
    ASSERT_EQ(mkdir(s.dir.file("sub").c_str(), 0755), 0);
    const Outcome o = writeWithChange(s.dir.file("sub/out.png"), s.rule(), [&] {
        ASSERT_EQ(rename(s.dir.file("sub").c_str(), s.dir.file("moved").c_str()), 0);
        ASSERT_EQ(symlink(".", s.dir.file("sub").c_str()), 0); // sub/out.png would now be ./out.png
    });
    EXPECT_EQ(o.code, ErrorCode::None) << o.problem;
    EXPECT_EQ(readText(s.dir.file("moved/out.png")), "fresh output");
    EXPECT_EQ(access(s.out.c_str(), F_OK), -1);
}

// A folder that may be written and searched but not listed (a drop box)
// still takes the output: it is held by a path-only descriptor.
TEST(ReplaceChecks, AFolderThatCannotBeListedIsStillWrittenTo) {
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string box = dir.file("box");
    ASSERT_EQ(mkdir(box.c_str(), 0700), 0);
    writeText(box + "/out.png", "old");
    if (geteuid() == 0) { // the unprivileged user below owns both
        ASSERT_EQ(chown(box.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((box + "/out.png").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(box.c_str(), 0300), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        OutputFile file;
        ErrorCode e = openOutputFile(file, box + "/out.png");
        if (e == ErrorCode::None)
            e = writeOutput(file, "fresh output", 12);
        if (e == ErrorCode::None)
            e = commitOutputFile(file);
        _exit(static_cast<int>(e));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    chmod(box.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ErrorCode::None));
    EXPECT_EQ(readText(box + "/out.png"), "fresh output");
}

#ifdef VIRELOOP_TEST_HOOKS
// A change between the commit's look at the name and the move: the exchange
// of the two names shows what was actually replaced, and a file that may not
// go is put back.
TEST(ReplaceChecks, AChangeBetweenTheLookAndTheMoveIsPutBack) {
    struct Case {
        const char* what;
        bool oldOutput, approveOld;
        std::function<void(Scene&)> change;
        ErrorCode expected;
        const char* outAfter;
    };
    const Case cases[] = {
        {"the input renamed over the old output", true, false,
         [](Scene& s) { ASSERT_EQ(rename(s.input.c_str(), s.out.c_str()), 0); }, ErrorCode::SameFile, "the input"},
        {"a hard link to the input over the old output", true, false,
         [](Scene& s) {
             ASSERT_EQ(unlink(s.out.c_str()), 0);
             ASSERT_EQ(link(s.input.c_str(), s.out.c_str()), 0);
         },
         ErrorCode::SameFile, "the input"},
        {"the input renamed to the free name", false, false,
         [](Scene& s) { ASSERT_EQ(rename(s.input.c_str(), s.out.c_str()), 0); }, ErrorCode::SameFile, "the input"},
        {"another file over the approved one", true, true,
         [](Scene& s) { ASSERT_EQ(rename(s.other.c_str(), s.out.c_str()), 0); }, ErrorCode::OutputExists,
         "someone else's"},
        {"the old output removed", true, false, [](Scene& s) { ASSERT_EQ(unlink(s.out.c_str()), 0); },
         ErrorCode::None, "fresh output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        if (c.oldOutput)
            writeText(s.out, "old output");
        ReplaceRule rule = s.rule();
        if (c.approveOld)
            rule.replaceOnly = identity(s.out);
        OutputFile file;
        ASSERT_EQ(openOutputFile(file, s.out, nullptr, rule), ErrorCode::None);
        ASSERT_EQ(writeOutput(file, "fresh output", 12), ErrorCode::None);
        bool changed = false;
        file.beforeMove = [&] {
            if (!changed)
                c.change(s);
            changed = true;
        };
        EXPECT_EQ(commitOutputFile(file), c.expected) << errorDetailText(file.error);
        EXPECT_EQ(readText(s.out), c.outAfter);
        const std::string inputNow = access(s.input.c_str(), F_OK) == 0 ? s.input : s.out;
        EXPECT_EQ(readText(inputNow), "the input");
        for (const std::string& name : s.dir.entries())
            EXPECT_EQ(name.find(".vireloop-tmp-"), std::string::npos) << name;
    }
}
#endif

} // namespace
