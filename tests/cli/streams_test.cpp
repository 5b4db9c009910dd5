// Standard streams and pipes as the tool's outputs: standard output that is
// an input's file, pipes named by a path, FIFOs with --if-smaller, slow and
// non-blocking readers, readers that close early, stop signals while the APNG
// waits in its private folder, write errors on standard output, and
// standard input that takes the memory budget.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "shell_command.h"
#include "support/apng_reader.h"
#include "support/gif_writer.h"
#include "test_files.h"
#include "tools_common/temp_file_registry.h"

namespace {

namespace fs = std::filesystem;

using vltest::Child;
using vltest::quoted;

const std::string cliWord = quoted(VIRELOOP_CLI);

std::vector<uint8_t> smallAnimation() { return vltest::movingAnimation(24, 16, 4).bytes(); }

// Frames of noise over 256 colours: their APNG (some 300 KB) is far more
// than a pipe holds, so its copy waits for the reader.
const std::vector<uint8_t>& noiseAnimation() {
    static const std::vector<uint8_t> bytes = [] {
        vltest::GifWriter gif(320, 320);
        gif.globalTable(vltest::distinctColors(256));
        uint32_t state = 12345;
        for (int f = 0; f < 3; ++f) {
            std::vector<uint8_t> indices(320 * 320);
            for (uint8_t& index : indices)
                index = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
            gif.image(vltest::imageAt(0, 0, 320, 320, indices));
        }
        return gif.trailer().bytes();
    }();
    return bytes;
}

// Takes seconds to compress with Zopfli.
const std::vector<uint8_t>& slowAnimation() {
    static const std::vector<uint8_t> gif = vltest::movingAnimation(256, 256, 48).bytes();
    return gif;
}

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A folder with a private $TMPDIR of its own ("tmp"), which the tool's
// private folders go into.
struct StreamFolder {
    vltest::TempDir dir;
    std::string tmp = dir.file("tmp");
    StreamFolder() { fs::create_directory(tmp); }
    std::string file(const std::string& name) const { return dir.file(name); }

    // Runs a bash script in the folder with TMPDIR set: its exit status and
    // what it wrote to standard output.
    vltest::ShellResult bash(const std::string& script) const {
        const std::string path = file("script.sh");
        std::ofstream(path) << "cd " << quoted(dir.path().string()) << " || exit 99\nexport TMPDIR="
                            << quoted(tmp) << "\nCLI=" << cliWord << "\n"
                            << script << "\n";
        return vltest::shell("bash " + quoted(path));
    }

    // The bytes of a conversion to a file, the reference for every stream.
    std::vector<uint8_t> converted(const std::string& gif, const std::string& args = "") const {
        const std::string png = file("reference.png");
        fs::remove(png);
        EXPECT_EQ(bash("$CLI -q " + args + " -o reference.png " + quoted(gif)).status, 0);
        return vltest::readFile(png);
    }

    // Empties $TMPDIR, so that a case after a failed one starts clean.
    void emptyTmp() const {
        for (const auto& e : fs::directory_iterator(tmp))
            fs::remove_all(e.path());
    }

    // Everything in $TMPDIR, listed (folders with their files).
    std::vector<std::string> leftInTmp() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(tmp))
            names.push_back(e.path().lexically_relative(tmp).string());
        return names;
    }
};

// Sets an environment variable for the tool's child processes while it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (old_.empty())
            unsetenv(name_);
        else
            setenv(name_, old_.c_str(), 1);
    }

private:
    const char* name_;
    std::string old_;
};

bool endedBy(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

// Waits until done() holds while the child runs; false when the child ended
// first or a minute passed.
template <typename Done>
bool waitWhileRunning(Child& child, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (child.running() && std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A file whose name holds part in the tool's private folder under tmp.
bool privateFileExists(const StreamFolder& f, const std::string& part) {
    for (const std::string& name : f.leftInTmp())
        if (name.find('/') != std::string::npos && name.find(part) != std::string::npos)
            return true;
    return false;
}

// Standard output opened on an input (read-write, appended to), standard
// input and output one file, and the spellings of standard output: the run
// is refused before anything is written, and the input keeps its bytes.
TEST(CliStreams, StandardOutputNeverWritesOverAnInput) {
    const struct {
        const char* command;
        int status;
        const char* says; // on standard error
    } cases[] = {
        {"$CLI -o - victim.gif 1<>victim.gif", 2, "standard output is the input victim.gif, which would be written over"},
        {"$CLI -o - victim.gif >>victim.gif", 2, "standard output is the input victim.gif"},
        {"$CLI -d out other.gif victim.gif >>victim.gif", 2, "standard output is the input victim.gif"},
        {"$CLI -o - - <victim.gif 1<>victim.gif", 2, "standard output is the file that standard input reads"},
        {"$CLI -o /dev/stdout victim.gif 1<>victim.gif", 2, "standard output is the input victim.gif"},
        {"$CLI -o /dev/fd/1 victim.gif 1<>victim.gif", 2, "standard output is the input victim.gif"},
        {"$CLI -o /proc/self/fd/1 victim.gif >>victim.gif", 2, "standard output is the input victim.gif"},
        {"$CLI -f -o /dev/stdout - <victim.gif 1<>victim.gif", 2, "standard output is the file that standard input reads"},
        {"$CLI -f -o victim.gif - <victim.gif", 2, "victim.gif is the file that standard input reads"},
        {"$CLI -f other.gif victim.gif >>victim.gif", 2, "standard output is the input victim.gif"},
        {"$CLI --info victim.gif >>victim.gif", 2, "standard output is the input victim.gif"},
        // Nothing goes to standard output: nothing to refuse.
        {"$CLI -q -o out.png victim.gif >>victim.gif", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        StreamFolder f;
        vltest::writeBytes(f.file("victim.gif"), smallAnimation());
        vltest::writeBytes(f.file("other.gif"), smallAnimation());
        const vltest::ShellResult r = f.bash(std::string(c.command) + " 2>said.txt");
        EXPECT_EQ(r.status, c.status);
        const std::string said = text(vltest::readFile(f.file("said.txt")));
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(vltest::readFile(f.file("victim.gif")), smallAnimation());
        EXPECT_TRUE(f.leftInTmp().empty());
        if (c.status == 2) {
            EXPECT_FALSE(fs::exists(f.file("other.png")));
            EXPECT_FALSE(fs::exists(f.file("out")));
        }
    }
}

// Standard output on a terminal takes no APNG, by any name.
TEST(CliStreams, AnApngIsNeverWrittenToATerminal) {
    StreamFolder f;
    vltest::writeBytes(f.file("a.gif"), smallAnimation());
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int screen = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(screen, 0);
    for (const char* output : {"-", "/dev/stdout", "/dev/fd/1"}) {
        SCOPED_TRACE(output);
        vltest::ChildSetup setup;
        setup.standardOutput = screen;
        Child tool = Child::tool(VIRELOOP_CLI, {"-o", output, f.file("a.gif")}, setup);
        const int status = tool.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "wait status " << status;
    }
    close(screen);
    std::string shown;
    char piece[4096];
    for (ssize_t n; (n = read(terminal, piece, sizeof piece)) > 0;)
        shown.append(piece, static_cast<size_t>(n));
    close(terminal);
    EXPECT_EQ(shown.find("PNG"), std::string::npos);
}

// /dev/stdout, /dev/fd/1 and /proc/self/fd/1 as a pipe, a process
// substitution and a FIFO take the very file a conversion to a file writes;
// the status line goes to standard error, out of the APNG's way.
TEST(CliStreams, PipesNamedAsTheOutputGetTheFileConversion) {
    StreamFolder f;
    vltest::writeBytes(f.file("a.gif"), smallAnimation());
    const std::vector<uint8_t> expected = f.converted("a.gif");
    ASSERT_TRUE(vltest::parseApng(expected).ok);
    ASSERT_EQ(mkfifo(f.file("fifo").c_str(), 0600), 0);
    const struct {
        const char* command;
        const char* shown; // the output in the status line
    } cases[] = {
        {"$CLI -o /dev/stdout a.gif 2>said.txt | cat >got.png; exit ${PIPESTATUS[0]}", "a.gif -> /dev/stdout: "},
        {"$CLI -o /dev/fd/1 a.gif 2>said.txt | cat >got.png; exit ${PIPESTATUS[0]}", "a.gif -> /dev/fd/1: "},
        {"$CLI -o /proc/self/fd/1 a.gif 2>said.txt | cat >got.png; exit ${PIPESTATUS[0]}",
         "a.gif -> /proc/self/fd/1: "},
        {"$CLI -o >(cat >got.png) a.gif >said.txt 2>&1; s=$?; wait $!; exit $s", "a.gif -> /dev/fd/"},
        {"timeout 60 cat fifo >got.png & $CLI -o fifo a.gif >said.txt 2>&1; s=$?; wait; exit $s", "a.gif -> fifo: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(f.file("got.png"));
        const vltest::ShellResult r = f.bash(c.command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(vltest::readFile(f.file("got.png")), expected);
        const std::string said = text(vltest::readFile(f.file("said.txt")));
        EXPECT_NE(said.find(c.shown), std::string::npos) << said;
        EXPECT_TRUE(f.leftInTmp().empty());
    }

    // A GIF that fails gives the FIFO's reader an empty stream (not a wait
    // for ever, and never a part of an APNG), whether it came before the
    // tool ended or not.
    vltest::writeBytes(f.file("broken.gif"), {'n', 'o', 't', ' ', 'a', ' ', 'G', 'I', 'F'});
    fs::remove(f.file("got.png"));
    const vltest::ShellResult failed =
        f.bash("timeout 60 cat fifo >got.png & reader=$!; $CLI -o fifo broken.gif 2>/dev/null; s=$?; "
               "wait $reader || exit 98; exit $s");
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(fs::exists(f.file("got.png")));
    EXPECT_TRUE(vltest::readFile(f.file("got.png")).empty());
}

// --if-smaller into a FIFO or a pipe: an APNG that is not smaller than the
// GIF is withheld ("not written") and the reader gets nothing; a smaller
// one arrives whole.
TEST(CliStreams, IfSmallerWritesNothingIntoAPipeUnlessSmaller) {
    StreamFolder f;
    vltest::writeBytes(f.file("grows.gif"), smallAnimation());
    // Plain colour stripes: GIF's LZW codes them worse than deflate does.
    vltest::GifWriter stripes(200, 200);
    std::vector<uint8_t> indices(200 * 200);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<uint8_t>((i % 200) / 10);
    stripes.globalTable(vltest::distinctColors(32)).image(vltest::imageAt(0, 0, 200, 200, indices)).trailer();
    vltest::writeBytes(f.file("shrinks.gif"), stripes.bytes());
    const std::vector<uint8_t> smaller = f.converted("shrinks.gif");
    ASSERT_LT(smaller.size(), stripes.bytes().size());
    ASSERT_GT(f.converted("grows.gif").size(), smallAnimation().size());
    ASSERT_EQ(mkfifo(f.file("fifo").c_str(), 0600), 0);

    for (const char* into : {"fifo", "pipe", "standard output"}) {
        for (const bool grows : {true, false}) {
            SCOPED_TRACE(std::string(into) + (grows ? ", larger APNG" : ", smaller APNG"));
            const std::string gif = grows ? "grows.gif" : "shrinks.gif";
            const std::string run = "$CLI --if-smaller -o ";
            const std::string command =
                std::string(into) == "fifo"
                    ? "timeout 60 cat fifo >got.png & " + run + "fifo " + gif + " >said.txt 2>&1; s=$?; wait; exit $s"
                : std::string(into) == "pipe" ? run + "/dev/stdout " + gif + " 2>said.txt | cat >got.png"
                                              : run + "- " + gif + " >got.png 2>said.txt";
            fs::remove(f.file("got.png"));
            const vltest::ShellResult r = f.bash(command);
            EXPECT_EQ(r.status, 0);
            const std::string said = text(vltest::readFile(f.file("said.txt")));
            if (grows) {
                EXPECT_TRUE(vltest::readFile(f.file("got.png")).empty());
                EXPECT_NE(said.find(gif + ": not written: the APNG"), std::string::npos) << said;
            } else {
                EXPECT_EQ(vltest::readFile(f.file("got.png")), smaller);
                EXPECT_NE(said.find(gif + " -> "), std::string::npos) << said;
            }
            EXPECT_TRUE(f.leftInTmp().empty());
        }
    }
}

// A reader that made its pipe non-blocking (as event loops do) and reads
// slowly gets the whole APNG: a full pipe is waited for, not a failure.
TEST(CliStreams, ANonBlockingPipeGetsTheWholeApng) {
    StreamFolder f;
    vltest::writeBytes(f.file("noise.gif"), noiseAnimation());
    const std::vector<uint8_t> expected = f.converted("noise.gif", "-m zlib");
    ASSERT_GT(expected.size(), 4u * 65536);
    ScopedEnvironment tmpdir("TMPDIR", f.tmp);
    for (const std::string output : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(output);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
        vltest::ChildSetup setup;
        setup.standardOutput = ends[1];
        Child tool = Child::tool(VIRELOOP_CLI, {"-q", "-m", "zlib", "-o", output, f.file("noise.gif")}, setup);
        close(ends[1]);
        std::vector<uint8_t> got;
        uint8_t piece[4096];
        for (;;) {
            pollfd ready{ends[0], POLLIN, 0};
            ASSERT_GT(poll(&ready, 1, 60000), 0);
            const ssize_t n = read(ends[0], piece, sizeof piece);
            if (n == 0)
                break;
            if (n < 0) {
                ASSERT_EQ(errno, EAGAIN);
                continue;
            }
            got.insert(got.end(), piece, piece + n);
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // a slow reader
        }
        close(ends[0]);
        const int status = tool.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(f.leftInTmp().empty());
    }
}

// `-o -` with a reader that closes early (`| head -c 100`): the run ends by
// SIGPIPE, as GNU tools do on a closed pipe, after removing its private
// folder; with SIGPIPE ignored (as some callers start programs) it fails
// with the system's words instead. Nothing is left in $TMPDIR either way.
TEST(CliStreams, AReaderThatClosesEarlyLeavesNothingBehind) {
    StreamFolder f;
    vltest::writeBytes(f.file("noise.gif"), noiseAnimation());
    ScopedEnvironment tmpdir("TMPDIR", f.tmp);
    const struct {
        size_t readBytes; // before the reader closes
        bool sigpipeIgnored;
    } cases[] = {{100, false}, {0, false}, {100, true}};
    // The clean-up raced with the end of the process: each case runs a few
    // times.
    for (int round = 0; round < 5; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(c.readBytes) + " bytes read" +
                         (c.sigpipeIgnored ? ", SIGPIPE ignored" : ""));
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            const int log = open(f.file("said.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            vltest::ChildSetup setup;
            setup.standardOutput = ends[1];
            setup.standardError = log;
            if (c.sigpipeIgnored)
                setup.ignored = {SIGPIPE};
            Child tool = Child::tool(VIRELOOP_CLI, {"-m", "zlib", "-o", "-", f.file("noise.gif")}, setup);
            close(ends[1]);
            close(log);
            std::vector<uint8_t> head(c.readBytes);
            for (size_t at = 0; at < head.size();) {
                const ssize_t n = read(ends[0], head.data() + at, head.size() - at);
                ASSERT_GT(n, 0);
                at += static_cast<size_t>(n);
            }
            close(ends[0]);
            const int status = tool.wait();
            if (c.sigpipeIgnored) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
                const std::string said = text(vltest::readFile(f.file("said.txt")));
                EXPECT_NE(said.find("standard output cannot be written: Broken pipe"), std::string::npos) << said;
            } else {
                EXPECT_TRUE(endedBy(status, SIGPIPE)) << "wait status " << status;
            }
            if (c.readBytes > 0) {
                EXPECT_EQ(std::memcmp(head.data(), "\x89PNG", 4), 0);
            }
            const std::vector<std::string> left = f.leftInTmp();
            EXPECT_TRUE(left.empty()) << left.front();
            f.emptyTmp();
        }
    }
}

// A stop signal while the conversion for standard output runs, and while
// its copy waits for a reader that does not read: the run ends by that
// signal at once, and $TMPDIR holds nothing afterwards.
TEST(CliStreams, AStopSignalLeavesNoPrivateFolder) {
    StreamFolder f;
    vltest::writeBytes(f.file("slow.gif"), slowAnimation());
    vltest::writeBytes(f.file("noise.gif"), noiseAnimation());
    ScopedEnvironment tmpdir("TMPDIR", f.tmp);
    for (int round = 0; round < 3; ++round) {
        for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
            for (const bool copying : {false, true}) {
                SCOPED_TRACE("round " + std::to_string(round) + ", " + strsignal(sig) +
                             (copying ? ", while copying" : ", while converting"));
                int ends[2];
                ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
                vltest::ChildSetup setup;
                setup.standardOutput = ends[1];
                const std::vector<std::string> args =
                    copying ? std::vector<std::string>{"-m", "zlib", "-o", "-", f.file("noise.gif")}
                            : std::vector<std::string>{"-m", "zopfli", "--threads", "1", "-o", "-", f.file("slow.gif")};
                Child tool = Child::tool(VIRELOOP_CLI, args, setup);
                close(ends[1]);
                // While converting, the conversion's own temporary file is in
                // the private folder; while copying, the finished output.png.
                ASSERT_TRUE(waitWhileRunning(tool, [&] {
                    return privateFileExists(f, copying ? "/output.png" : ".vireloop-tmp-");
                }));
                if (copying) // the pipe fills up and the copy waits
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const auto sent = std::chrono::steady_clock::now();
                tool.send(sig);
                const int status = tool.wait();
                EXPECT_TRUE(endedBy(status, sig)) << "wait status " << status;
                if (copying) { // the copy notices the stop; no grace period is waited out
                    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1500));
                }
                close(ends[0]);
                const std::vector<std::string> left = f.leftInTmp();
                EXPECT_TRUE(left.empty()) << left.front();
                f.emptyTmp();
            }
        }
    }
}

// Two signals while the copy waits: the second one ends the run from its
// handler, which removes the registered output.png and then its folder.
TEST(CliStreams, ASecondSignalStillRemovesThePrivateFolder) {
    StreamFolder f;
    vltest::writeBytes(f.file("noise.gif"), noiseAnimation());
    ScopedEnvironment tmpdir("TMPDIR", f.tmp);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    vltest::ChildSetup setup;
    setup.standardOutput = ends[1];
    Child tool = Child::tool(VIRELOOP_CLI, {"-m", "zlib", "-o", "-", f.file("noise.gif")}, setup);
    close(ends[1]);
    ASSERT_TRUE(waitWhileRunning(tool, [&] { return privateFileExists(f, "/output.png"); }));
    ASSERT_TRUE(tool.stop());
    tool.send(SIGINT);
    tool.send(SIGTERM);
    tool.send(SIGCONT);
    const int status = tool.wait();
    EXPECT_TRUE(endedBy(status, SIGINT) || endedBy(status, SIGTERM)) << "wait status " << status;
    close(ends[0]);
    const std::vector<std::string> left = f.leftInTmp();
    EXPECT_TRUE(left.empty()) << left.front();
}

// The clean-up of a stop signal removes a registered folder after the
// registered files in it, whatever order they were registered in.
TEST(StopSignals, RegisteredFoldersAreRemovedAfterTheirFiles) {
    vltest::TempDir dir;
    const std::string folder = dir.file("private"), file = folder + "/output.png";
    Child child = Child::start([&] {
        if (vireloop::processTempFiles().willCreateFolder(folder) < 0 || mkdir(folder.c_str(), 0700) != 0)
            return 2;
        if (vireloop::processTempFiles().willCreate(file) < 0)
            return 3;
        vltest::writeBytes(file, {1, 2, 3});
        vireloop::removeRegisteredTempFiles();
        return fs::exists(folder) ? 1 : 0;
    });
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_FALSE(fs::exists(folder));
}

// Standard output that takes nothing (/dev/full) or is closed: help,
// version, --info, the result lines and the APNG itself each fail the run
// with the system's words, as GNU tools do. A closed standard output keeps
// its number from every file the run opens, so that no status line can land
// in an output.
TEST(CliStreams, WriteErrorsOnStandardOutputFailTheRun) {
    StreamFolder f;
    vltest::writeBytes(f.file("a.gif"), smallAnimation());
    vltest::writeBytes(f.file("b.gif"), smallAnimation());
    const std::vector<uint8_t> expected = f.converted("a.gif");
    const char* const full = "vireloop-cli: write error: No space left on device";
    const char* const closed = "vireloop-cli: write error: Bad file descriptor";
    const struct {
        const char* args;
        const char* stdout_; // the redirection of standard output
        int status;
        const char* says;
    } cases[] = {
        {"--help", ">/dev/full", 1, full},
        {"--version", ">/dev/full", 1, full},
        {"--info a.gif", ">/dev/full", 1, full},
        {"--info --json a.gif b.gif", ">/dev/full", 1, full},
        {"-f a.gif", ">/dev/full", 1, full},
        {"-f --threads 2 a.gif b.gif", ">/dev/full", 1, full},
        {"-o - a.gif", ">/dev/full", 1, "vireloop-cli: a.gif: standard output cannot be written: No space left on device"},
        {"--version", ">&-", 1, closed},
        {"-f --threads 2 a.gif b.gif", ">&-", 1, closed},
        {"-o - a.gif", ">&-", 2, "standard output is not open for writing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " " + c.stdout_);
        fs::remove(f.file("a.png"));
        fs::remove(f.file("b.png"));
        const vltest::ShellResult r = f.bash("$CLI " + std::string(c.args) + " " + c.stdout_ + " 2>said.txt");
        EXPECT_EQ(r.status, c.status);
        const std::string said = text(vltest::readFile(f.file("said.txt")));
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        // Converted files are whole and nothing but the APNG.
        if (std::string(c.args).starts_with("-f")) {
            EXPECT_EQ(vltest::readFile(f.file("a.png")), expected);
        }
        if (fs::exists(f.file("b.png"))) {
            EXPECT_EQ(vltest::readFile(f.file("b.png")), expected);
        }
        EXPECT_TRUE(f.leftInTmp().empty());
    }
    // The same runs into a working standard output end with 0 and no word.
    const vltest::ShellResult ok = f.bash("$CLI -f a.gif b.gif >/dev/null 2>said.txt");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(text(vltest::readFile(f.file("said.txt"))), "");
}

// Standard input that takes the whole budget: the failure says what the
// file needs, its input held in memory among it, against the whole budget.
TEST(CliStreams, StandardInputOverTheBudgetSaysWhatItNeeds) {
    StreamFolder f;
    std::vector<uint8_t> padded = smallAnimation();
    padded.resize(padded.size() + 3'000'000); // after the trailer: read, never decoded
    vltest::writeBytes(f.file("padded.gif"), padded);
    const vltest::ShellResult r =
        f.bash("$CLI --max-memory 4M -m zlib -o - - <padded.gif >got.png 2>said.txt");
    EXPECT_EQ(r.status, 1);
    const std::string said = text(vltest::readFile(f.file("said.txt")));
    EXPECT_NE(said.find("for the input read into memory), the memory budget is 4.0 MiB (see --max-memory)"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("budget is 0 bytes"), std::string::npos) << said;
    EXPECT_TRUE(vltest::readFile(f.file("got.png")).empty());
}

} // namespace
