// The command-line tool as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>

#include "apng/compression_methods.h"
#include "cli/result_text.h"
#include "common/thread_cap.h"
#include "support/apng_reader.h"
#include "support/gif_writer.h"
#include "shell_command.h"
#include "test_files.h"
#include "vireloop/version.h"

namespace {

using Result = vltest::ShellResult;
using vltest::quoted;
using vltest::shell;

// The path goes into shell command lines, so the single quotes keep one with spaces a single word.
// This holds as long as the path itself contains no single quote.
const std::string cli = std::string("'") + VIRELOOP_CLI + "'";

// Runs the tool with these arguments; with addressSpaceKiB, under that
// address-space limit. A run ended by a signal has the status -1.
Result run(const std::string& args, unsigned addressSpaceKiB = 0) {
    // `ulimit -v` counts in KiB and applies to the shell, which passes the limit on to the tool it
    // becomes. With `&&` the tool does not start when the limit cannot be set, so no test runs
    // unlimited by mistake.
    const std::string limit = addressSpaceKiB == 0 ? "" : "ulimit -v " + std::to_string(addressSpaceKiB) + " && ";
    // `exec` puts the tool in the shell's place, so a signal that ends the tool is not first
    // turned into an ordinary exit status by the shell. Standard error is merged into `out`, where
    // the tests search for messages and results alike.
    return shell(limit + "exec " + cli + " " + args + " 2>&1");
}

// Runs the tool in folder, with the relative names a user would type.
Result runIn(const vltest::TempDir& folder, const std::string& args) {
    // `args` reaches the shell as it is, so callers can pass quoted text such as `-i ' 5'` or `-o
    // ''` and must quote names that need it themselves.
    return shell("cd " + quoted(folder.path().string()) + " && " + cli + " " + args + " 2>&1");
}

namespace fs = std::filesystem;

// Every entry below a folder: a file's inode, size and a hash of its bytes,
// a link's target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by the path relative to root, so two snapshots compare equal whatever order the file
    // system lists its entries in.
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().lexically_relative(root).string();
        struct stat st;
        // Links come first because `is_directory()` and `stat()` follow them: a link to a folder
        // would be recorded as a folder, and a dangling link would not be recorded at all.
        if (e.is_symlink()) {
            entries[name] = "link to " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            entries[name] = "folder";
        } else if (stat(e.path().c_str(), &st) == 0) {
            const std::vector<uint8_t> bytes = vltest::readFile(e.path().string());
            // The inode shows a file that was replaced by another with the same bytes, and the
            // hash shows one rewritten in place. `std::hash` need only agree within one run of the
            // program, which is enough because both snapshots are taken in the same test.
            entries[name] = "inode " + std::to_string(st.st_ino) + ", " + std::to_string(bytes.size()) + " bytes, hash " +
                            std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end())));
        }
    }
    return entries;
}

// Several tests depend on these numbers: `--info` must print 24 x 16 and 4 frames, and the
// converted file must have 4 frames. Tests also call this again to get the expected bytes, so it
// must give the same bytes on each call.
std::vector<uint8_t> smallAnimation() { return vltest::movingAnimation(24, 16, 4).bytes(); }

// Names in a folder, sorted.
std::vector<std::string> entries(const vltest::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // `directory_iterator` gives no fixed order; sorting lets callers compare two listings with
    // `==`.
    std::sort(names.begin(), names.end());
    return names;
}

// Two frames of noise over 64 colours: hard to compress, so that Zopfli
// needs its most memory.
std::vector<uint8_t> noiseAnimation(uint16_t width, uint16_t height) {
    vltest::GifWriter gif(width, height);
    gif.globalTable(vltest::distinctColors(64));
    // A fixed seed makes the same pixels in every run, so the memory the compressors need does not
    // vary between runs. The state carries over from the first frame to the second, so the frames
    // differ.
    uint32_t x = 12345;
    for (int f = 0; f < 2; ++f) {
        vltest::GifImage image;
        image.width = width;
        image.height = height;
        // Widened before the multiplication: two `uint16_t` values are promoted to `int`, and
        // 65535 * 65535 would overflow it.
        image.indices.resize(size_t{width} * height);
        for (uint8_t& i : image.indices) {
            // A linear congruential step that wraps modulo 2^32. Its low bits repeat after short
            // periods, so the index is taken from bit 16 upwards, and `% 64` keeps it inside the
            // 64-entry colour table. The first step gives x = 3554416254, then 3554416254 >> 16 =
            // 54236, and 54236 % 64 = 28.
            x = x * 1103515245 + 12345;
            i = uint8_t((x >> 16) % 64);
        }
        gif.image(image);
    }
    return gif.trailer().bytes();
}

TEST(Cli, HelpVersionAndBadArguments) {
    const Result help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: vireloop-cli"), std::string::npos);
    // The method lines, made from the method table.
    EXPECT_NE(help.out.find("  -m, --method=METHOD    final compression (default 7zip):\n"
                            "                         zlib    zlib level 9: often the quickest, largest files\n"
                            "                         7zip    optimal parsing (the default): small files\n"
                            "                         zopfli  Zopfli: the smallest files, the slowest\n"
                            "                         libdeflate level 12: small files, quicker than 7zip\n"
                            "  -i, --iterations=N     passes of 7zip (at most 100 are used) or iterations\n"
                            "                         of zopfli; default 15\n"
                            "  -O, --optimize=LEVEL"),
              std::string::npos)
        << help.out;
    // Method names are matched with their case: "zopfli" is a method, "Zopfli" is not, and the
    // message must list the accepted names.
    EXPECT_NE(run("--method Zopfli x.gif").out.find("unknown method \"Zopfli\" (zlib, 7zip, zopfli or libdeflate)"),
              std::string::npos);
    const Result version = run("--version");
    EXPECT_EQ(version.status, 0);
    // The output's bytes depend on the compression libraries: their versions too.
    EXPECT_EQ(version.out.rfind("vireloop-cli " VIRELOOP_VERSION "\nzlib ", 0), 0u) << version.out;
    // libdeflate is checked with the version the library reports, while for Zopfli any text after
    // the name will do.
    for (const std::string& library : {std::string("\nlibdeflate ") + vireloop::libdeflateVersion() + "\n",
                                      std::string("\nZopfli ")})
        EXPECT_NE(version.out.find(library), std::string::npos) << version.out;
    EXPECT_EQ(run("-V").out, version.out);
    // Status 2 means that the command line was refused, as opposed to 1 for a file that failed.
    // The empty string stands for a call without any input, and in `--threads x.gif` and `-O
    // x.gif` the option takes the file name as its value, which is not a number.
    for (const char* bad : {"", "--method lzma x.gif", "--iterations 0 x.gif", "--iterations abc x.gif",
                            "--bogus x.gif", "-o a.png x.gif y.gif", "--threads 0 x.gif", "--threads x.gif",
                            "-O4 x.gif", "-O 0 x.gif", "--optimize=12 x.gif", "-O x.gif"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run(bad).status, 2);
    }
}

TEST(Cli, ConvertsBesideTheInputAndReportsSizes) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("anim.gif"), smallAnimation());
    // Going through the method table means that a method added there is tested here without a
    // change to this test.
    for (const vireloop::CompressionMethodInfo& m : vireloop::compressionMethods) {
        SCOPED_TRACE(m.name);
        // `-f` is needed from the second round on, when the `anim.png` of the previous method is
        // already there. Two iterations keep the slow methods short.
        const Result r = run(std::string("-f --method ") + m.name + " --iterations 2 " + quoted(dir.file("anim.gif")));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("anim.png"), std::string::npos);
        EXPECT_NE(r.out.find("bytes"), std::string::npos);
        const auto png = vltest::parseApng(vltest::readFile(dir.file("anim.png")));
        EXPECT_TRUE(png.ok) << png.error;
        EXPECT_EQ(png.numFrames, 4u);
    }
}

TEST(Cli, InfoDescribesTheAnimation) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("anim.gif"), smallAnimation());
    const Result r = run("--info " + quoted(dir.file("anim.gif")));
    EXPECT_EQ(r.status, 0);
    for (const char* text : {"24 x 16", "frames: 4", "loop count: 0", "10 10 10 10", "colour type 3",
                             "transparent key"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    // `--info` only describes the input, so no output may appear beside it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("anim.png")));
    const Result bad = run("--info " + quoted(dir.file("missing.gif")));
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.out.find("cannot be opened"), std::string::npos);
}

TEST(Cli, OneFailingFileDoesNotStopTheOthers) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("a.gif"), smallAnimation());
    // The signature takes six bytes and the screen descriptor after it seven. Only one of those
    // seven is present, so the file ends inside the descriptor. It stands between two good files,
    // so the test shows that the file before it and the one after it both convert.
    vltest::writeBytes(dir.file("broken.gif"), {'G', 'I', 'F', '8', '9', 'a', 1});
    vltest::writeBytes(dir.file("c.gif"), smallAnimation());
    const Result r = run(quoted(dir.file("a.gif")) + " " + quoted(dir.file("broken.gif")) + " " +
                         quoted(dir.file("c.gif")));
    // One failed file is enough for status 1, although the other two were converted.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("broken.gif: the GIF file is cut short"), std::string::npos) << r.out;
    EXPECT_TRUE(vltest::parseApng(vltest::readFile(dir.file("a.png"))).ok);
    EXPECT_TRUE(vltest::parseApng(vltest::readFile(dir.file("c.png"))).ok);
    EXPECT_FALSE(std::filesystem::exists(dir.file("broken.png")));
}

// Several files side by side on one pool: a broken file among them fails
// alone, every other output is the file a one-thread run writes, and the
// results come in input order.
TEST(Cli, ABatchSideBySideWritesTheOneThreadFiles) {
    vltest::TempDir dir;
    // Sizes and frame counts differ so that the files take unequal time, and one has a single
    // frame. Results printed as files finish, instead of in input order, would then be likely to
    // show up.
    const std::vector<std::vector<uint8_t>> gifs = {
        vltest::movingAnimation(40, 24, 9).bytes(), vltest::movingAnimation(16, 16, 1).bytes(),
        vltest::movingAnimation(64, 8, 5).bytes(), vltest::movingAnimation(30, 30, 12).bytes()};
    std::string args;
    std::vector<std::string> names;
    for (size_t i = 0; i < gifs.size(); ++i) {
        names.push_back("f" + std::to_string(i));
        vltest::writeBytes(dir.file(names.back() + ".gif"), gifs[i]);
        // The broken file goes in after `f1`, which gives the order f0, f1, broken, f2, f3. These
        // are the five files that the summary line counts.
        if (i == 1) {
            names.push_back("broken");
            vltest::writeBytes(dir.file("broken.gif"), {'G', 'I', 'F', '8', '9', 'a', 1});
        }
    }
    for (const std::string& name : names)
        args += " " + quoted(dir.file(name + ".gif"));
    for (const char* method : {"7zip --iterations 2", "zopfli --iterations 1"}) {
        SCOPED_TRACE(method);
        const Result r = run(std::string("-f --threads 3 --method ") + method + args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("1 of 5 files failed"), std::string::npos) << r.out;
        // Each search starts where the previous name was found, so a name that appears only
        // earlier in the output counts as missing.
        size_t at = 0;
        for (const std::string& name : names) {
            const size_t found = r.out.find(name + ".gif", at);
            EXPECT_NE(found, std::string::npos) << name << " out of order:\n" << r.out;
            // After a miss the position stays where it was. Starting from `npos` would make every
            // later name fail too and hide which one was out of place.
            at = found == std::string::npos ? at : found;
        }
        EXPECT_NE(r.out.find("broken.gif: the GIF file is cut short"), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(dir.file("broken.png")));
        for (const std::string& name : names) {
            if (name == "broken")
                continue;
            SCOPED_TRACE(name);
            // The one-thread file gets a name of its own, because writing to the default name
            // would replace the batch output it is compared with.
            const std::string single = dir.file(name + "-single.png");
            ASSERT_EQ(run(std::string("--threads 1 -qf --method ") + method + " -o " + quoted(single) + " " +
                          quoted(dir.file(name + ".gif")))
                          .status,
                      0);
            // Compared inside `EXPECT_TRUE` so that a difference does not print both files byte by
            // byte.
            EXPECT_TRUE(vltest::readFile(dir.file(name + ".png")) == vltest::readFile(single));
        }
    }
}

TEST(Cli, WritesToDevNullAndRefusesItsOwnInput) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("anim.gif"), smallAnimation());
    EXPECT_EQ(run("-q -o /dev/null " + quoted(dir.file("anim.gif"))).status, 0);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    // Still a character device after the run. Writing a temporary file and renaming it over the
    // target, when the user has the rights for it, would leave a regular file in place of the
    // device.
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // An input named .png derives itself as the output: refused, input intact.
    vltest::writeBytes(dir.file("anim.png"), smallAnimation());
    const Result r = run(quoted(dir.file("anim.png")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("the output file is the input file"), std::string::npos);
    // The input must still hold the bytes written above; checking the status and the message alone
    // would not notice a file that was truncated before the refusal.
    EXPECT_EQ(vltest::readFile(dir.file("anim.png")), smallAnimation());
}

TEST(Cli, MaxMemoryRefusesLargeScreens) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("anim.gif"), vltest::movingAnimation(300, 300, 2).bytes());
    const Result r = run("--max-memory 1M " + quoted(dir.file("anim.gif")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("not enough memory"), std::string::npos);
}

// A batch in which two inputs would write one file, or an output is another
// input, is refused as a whole before anything is written, whatever else the
// command line asks for.
TEST(Cli, CollidingOutputsRefuseTheWholeBatch) {
    // Callers pass different frame counts for different files, so that a file overwritten with
    // another's content changes its hash in the snapshot.
    const auto gif = [](int frames) { return vltest::movingAnimation(12, 10, frames).bytes(); };
    const std::vector<uint8_t> oldOutput = {'o', 'l', 'd'};
    using Setup = std::function<void(const vltest::TempDir&)>;
    // Each case prepares a folder, then gives the inputs as relative names, since the tool runs
    // inside that folder and its message must repeat the names as typed.
    const struct {
        const char* name;
        Setup setup;
        const char* args;
        std::vector<const char*> named; // each input and the output, as the message must name them
    } cases[] = {
        {"CaseOfTheExtension",
         [&](const vltest::TempDir& d) {
             // Both extensions are replaced, so both inputs lead to `x.png`.
             vltest::writeBytes(d.file("x.gif"), gif(2));
             vltest::writeBytes(d.file("x.GIF"), gif(3));
         },
         "x.gif x.GIF", {"x.gif", "x.GIF", "x.png"}},
        {"NoExtension",
         [&](const vltest::TempDir& d) {
             vltest::writeBytes(d.file("x.gif"), gif(2));
             // A name without an extension gets `.png` added, which meets the output of `x.gif`.
             // The message is searched for "x " with a space, since a plain "x" would also match
             // `x.gif` and prove nothing.
             vltest::writeBytes(d.file("x"), gif(3));
             vltest::writeBytes(d.file("x.png"), oldOutput);
         },
         "x.gif x", {"x.gif", "x ", "x.png"}},
        {"OneFileTwice",
         [&](const vltest::TempDir& d) { vltest::writeBytes(d.file("a.gif"), gif(2)); },
         "a.gif ./a.gif", {"a.gif", "./a.gif", "a.png"}},
        {"OneFileThroughALinkedFolder",
         [&](const vltest::TempDir& d) {
             fs::create_directory(d.file("sub"));
             vltest::writeBytes(d.file("sub/a.gif"), gif(2));
             // The link's target is relative to the folder that holds the link. Neither output
             // exists yet, so there is no output file to compare: that `sub/a.png` and
             // `link/a.png` are one file follows only from their folders being the same.
             fs::create_directory_symlink("sub", d.file("link"));
         },
         "sub/a.gif link/a.gif", {"sub/a.gif", "link/a.gif", "sub/a.png"}},
        {"OneFileThroughALinkedFolderOverAnOldOutput",
         [&](const vltest::TempDir& d) {
             fs::create_directory(d.file("sub"));
             vltest::writeBytes(d.file("sub/a.gif"), gif(2));
             vltest::writeBytes(d.file("sub/a.png"), oldOutput);
             // Here the output already exists, and the input seen through the link comes first.
             // The message is expected to name the output of the first input, hence `link/a.png`
             // here and `sub/a.png` in the case before.
             fs::create_directory_symlink(d.file("sub"), d.file("link"));
         },
         "link/a.gif sub/a.gif", {"sub/a.gif", "link/a.gif", "link/a.png"}},
        {"OutputIsALinkToAnotherOutput",
         [&](const vltest::TempDir& d) {
             vltest::writeBytes(d.file("a.gif"), gif(2));
             vltest::writeBytes(d.file("b.gif"), gif(3));
             vltest::writeBytes(d.file("a.png"), oldOutput);
             // Writing `b.png` through the link would land in `a.png`, the output of the other
             // input.
             fs::create_symlink("a.png", d.file("b.png"));
         },
         "a.gif b.gif", {"a.gif", "b.gif", "a.png"}},
        {"OutputIsADanglingLinkToAnotherOutput",
         [&](const vltest::TempDir& d) {
             vltest::writeBytes(d.file("a.gif"), gif(2));
             vltest::writeBytes(d.file("b.gif"), gif(3));
             // `a.png` does not exist, so following the link finds no file. The collision can only
             // be seen from where the link points.
             fs::create_symlink("a.png", d.file("b.png"));
         },
         "a.gif b.gif", {"a.gif", "b.gif", "a.png"}},
        {"OutputsAreHardLinks",
         [&](const vltest::TempDir& d) {
             vltest::writeBytes(d.file("a.gif"), gif(2));
             vltest::writeBytes(d.file("b.gif"), gif(3));
             vltest::writeBytes(d.file("a.png"), oldOutput);
             // Hard links have no target to resolve; the two names are recognisable as one file
             // only by their device and inode.
             fs::create_hard_link(d.file("a.png"), d.file("b.png"));
         },
         "a.gif b.gif", {"a.gif", "b.gif", "a.png"}},
        {"OutputIsAnotherInput",
         [&](const vltest::TempDir& d) {
             vltest::writeBytes(d.file("y.gif"), gif(2));
             // `y.png` holds GIF data and is itself an input, so converting `y.gif` would
             // overwrite a file that is still to be read.
             vltest::writeBytes(d.file("y.png"), gif(3));
         },
         "y.gif y.png", {"y.gif", "y.png"}},
        {"OutputIsAnotherInputByALink",
         [&](const vltest::TempDir& d) {
             vltest::writeBytes(d.file("y.gif"), gif(2));
             vltest::writeBytes(d.file("y.png"), gif(3));
             // The two output names, `y.png` and `l.png`, differ. The clash is between the output
             // of `y.gif` and the file that is read through `l.gif`.
             fs::create_symlink("y.png", d.file("l.gif"));
         },
         "y.gif l.gif", {"y.gif", "l.gif", "y.png"}},
        {"OutputIsAnotherInputByAHardLink",
         [&](const vltest::TempDir& d) {
             vltest::writeBytes(d.file("y.gif"), gif(2));
             vltest::writeBytes(d.file("y.png"), gif(3));
             // As with the symbolic link, but the shared file shows only in its inode. The input
             // at risk is also given first, so the check may not depend on the order of the
             // inputs.
             fs::create_hard_link(d.file("y.png"), d.file("h.gif"));
         },
         "h.gif y.gif", {"y.gif", "h.gif", "y.png"}},
        {"CollisionAfterAGoodFile",
         [&](const vltest::TempDir& d) {
             vltest::writeBytes(d.file("a.gif"), gif(2));
             vltest::writeBytes(d.file("good.gif"), gif(4));
             // `good.gif` collides with nothing and stands before the clash is complete. The
             // snapshot must show that it was not converted either.
             vltest::writeBytes(d.file("a.GIF"), gif(3));
         },
         "a.gif good.gif a.GIF", {"a.gif", "a.GIF", "a.png"}},
    };
    // No option may get round the refusal or silence it: `-q` must still let the message through,
    // and neither a thread count nor a memory budget may start any work first.
    for (const char* options : {"", "--threads 3", "-q -m zlib", "--threads 1 -m zopfli -i 1",
                                "--keep-palette --max-memory 1G", "--threads 2147483647"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " with \"" + options + "\"");
            // A new folder for each case and option set, so that nothing written in one round can
            // cause or hide a collision in the next.
            vltest::TempDir dir;
            c.setup(dir);
            const auto before = snapshot(dir.path());
            const Result r = runIn(dir, std::string(options) + " " + c.args);
            EXPECT_EQ(r.status, 2) << r.out;
            for (const char* name : c.named)
                EXPECT_NE(r.out.find(name), std::string::npos) << name << " not named in:\n" << r.out;
            // Equality covers names, inodes and contents, so it also rules out a leftover
            // temporary file and an old output replaced by an identical copy.
            EXPECT_EQ(snapshot(dir.path()), before);
        }
    }
}

// One input under two names has two outputs: nothing collides.
TEST(Cli, OneInputWithTwoOutputsIsNoCollision) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("a.gif"), smallAnimation());
    // Output names come from the names given, not from what the links lead to, so the three inputs
    // give `a.png`, `l.png` and `h.png`. All three must hold the same bytes.
    fs::create_symlink("a.gif", dir.file("l.gif"));
    fs::create_hard_link(dir.file("a.gif"), dir.file("h.gif"));
    const Result r = runIn(dir, "-q a.gif l.gif h.gif");
    EXPECT_EQ(r.status, 0) << r.out;
    const auto png = vltest::readFile(dir.file("a.png"));
    EXPECT_TRUE(vltest::parseApng(png).ok);
    EXPECT_EQ(vltest::readFile(dir.file("l.png")), png);
    EXPECT_EQ(vltest::readFile(dir.file("h.png")), png);
}

// Numbers are plain digits (a size may end in K, M or G); an empty -o is a
// mistake, not "beside the input". Each is refused before anything is written.
TEST(Cli, UsageErrorsWriteNothing) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("anim.gif"), smallAnimation());
    // The large values sit at the limits: 2147483648 is one more than the largest 32-bit `int`,
    // and 17179869184G is 2^34 * 2^30 = 2^64, which would wrap to 0 in 64 bits. The spaces and
    // signs are forms that the `strtol` family accepts without complaint.
    for (const char* bad : {"-o ''", "--output ''", "-i ' 5'", "-i +5", "-i '5 '", "-i 0x5", "-i 2147483648",
                            "--max-memory ' 5M'", "--max-memory +5M", "--max-memory ' -5M'", "--max-memory 5MB",
                            "--max-memory 99999999999999999999", "--max-memory 17179869184G", "--threads ' 4'",
                            "--threads +4", "--threads 4.0", "--threads -1"}) {
        SCOPED_TRACE(bad);
        const Result r = runIn(dir, std::string(bad) + " anim.gif");
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_FALSE(fs::exists(dir.file("anim.png")));
        // Removes an output written by mistake, so that one faulty case does not make the
        // following ones fail. It does nothing when the file is absent.
        fs::remove(dir.file("anim.png"));
    }
    // Leading zeros and a small `m` are allowed. `-f` is passed because the rounds share one
    // output, `anim.png`.
    for (const char* good : {"-i 05", "--max-memory 64m", "--max-memory 1073741824", "--threads 007"}) {
        SCOPED_TRACE(good);
        EXPECT_EQ(runIn(dir, std::string(good) + " -f -m zlib anim.gif").status, 0);
    }
}

TEST(Cli, ThreadsOfARunAreCappedAtFourPerCore) {
    // The cap is four times the cores: 25 threads on 6 cores become 24. A request of 0 means one
    // thread per core, and 0 cores count as one, so 9 threads become 4. In the last case 4 *
    // UINT_MAX would wrap to UINT_MAX - 3, so the expected UINT_MAX shows that the multiplication
    // must not overflow.
    const struct {
        unsigned requested, cores, expected;
    } cases[] = {
        {0, 6, 6}, {1, 6, 1}, {24, 6, 24}, {25, 6, 24}, {UINT_MAX, 6, 24}, {0, 0, 1}, {9, 0, 4}, {UINT_MAX, UINT_MAX, UINT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vireloop::threadsForRun(c.requested, c.cores), c.expected) << c.requested << " on " << c.cores;

    // A count far beyond what the system could start is accepted and capped:
    // the batch converts, with the files of a one-thread run.
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("a.gif"), vltest::movingAnimation(20, 20, 6).bytes());
    vltest::writeBytes(dir.file("b.gif"), vltest::movingAnimation(16, 24, 5).bytes());
    // The one-thread files are written under other names because the batch below writes `a.png`
    // and `b.png`.
    ASSERT_EQ(runIn(dir, "-q --threads 1 -o a1.png a.gif").status, 0);
    ASSERT_EQ(runIn(dir, "-q --threads 1 -o b1.png b.gif").status, 0);
    const Result r = runIn(dir, "-q --threads 2147483647 a.gif b.gif");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(vltest::readFile(dir.file("a.png")), vltest::readFile(dir.file("a1.png")));
    EXPECT_EQ(vltest::readFile(dir.file("b.png")), vltest::readFile(dir.file("b1.png")));
    EXPECT_NE(run("--help").out.find("most 4 per such core"), std::string::npos);
}

// Each failure names what is wrong with the input, not a neighbouring fault.
TEST(Cli, FailuresSayWhatIsWrong) {
    vltest::TempDir dir;
    // On Linux a directory can be opened for reading and fails only at the first read, so without
    // a check of its own it could be reported as a damaged or unreadable GIF.
    fs::create_directory(dir.file("folder.gif"));
    // The screen is 0 x 0, but the file has a one-pixel image and a trailer, so the empty screen
    // is what the message has to name.
    vltest::writeBytes(dir.file("empty-screen.gif"),
                       vltest::GifWriter(0, 0).image(vltest::imageAt(0, 0, 1, 1, {0})).trailer().bytes());
    vltest::writeBytes(dir.file("large.gif"), vltest::movingAnimation(300, 300, 2).bytes());
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"folder.gif", "folder.gif: the input is a directory"},
        {"--info folder.gif", "folder.gif: the input is a directory"},
        {"empty-screen.gif", "empty-screen.gif: the GIF's logical screen is empty"},
        {"--info empty-screen.gif", "empty-screen.gif: the GIF's logical screen is empty"},
        {"--max-memory 1M large.gif", "large.gif: not enough memory"},
        {"--info --max-memory 100K large.gif", "large.gif: not enough memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = runIn(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(dir.file("folder.png")));
    EXPECT_FALSE(fs::exists(dir.file("empty-screen.png")));
    EXPECT_FALSE(fs::exists(dir.file("large.png")));
}

// The result line gives the sizes (a small file's in bytes), the change and
// the time; the output's size is the bytes written, which a device or a pipe
// cannot report as a size of its own.
TEST(Cli, ResultsCountTheBytesWritten) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("anim.gif"), smallAnimation());
    const uint64_t inputSize = smallAnimation().size();
    const Result file = runIn(dir, "anim.gif");
    ASSERT_EQ(file.status, 0) << file.out;
    const std::vector<uint8_t> png = vltest::readFile(dir.file("anim.png"));
    // The checks below expect the output's size in plain bytes, which is how sizes under 1024 are
    // shown.
    ASSERT_LT(png.size(), 1024u);
    // Built with the tool's own formatting functions, so this test checks which numbers are
    // reported and where, not how they are formatted. The text stops before the time, which
    // differs from run to run.
    const std::string sizes = vireloop::cli::humanSize(inputSize) + " -> " + vireloop::cli::humanSize(png.size()) +
                              ", " + vireloop::cli::changeText(inputSize, png.size()) + ", ";
    EXPECT_NE(file.out.find("anim.gif -> anim.png: " + sizes), std::string::npos) << file.out;
    EXPECT_NE(file.out.find(std::to_string(png.size()) + " bytes"), std::string::npos) << file.out;
    // Compares two truth values: the remark must be there when the PNG is larger than the GIF and
    // must be absent when it is not.
    EXPECT_EQ(file.out.find("larger than the GIF") != std::string::npos, png.size() > inputSize) << file.out;

    const Result devNull = runIn(dir, "-o /dev/null anim.gif");
    EXPECT_EQ(devNull.status, 0);
    EXPECT_NE(devNull.out.find("anim.gif -> /dev/null: " + sizes), std::string::npos) << devNull.out;

    ASSERT_EQ(mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
    // Opening a pipe for writing blocks until it has a reader, so `cat` is started first in the
    // background, and `timeout` ends it if the tool never writes. `s` keeps the tool's exit status
    // past `wait`, and `wait` makes sure that `copy.png` is complete before it is read.
    const Result fifo = shell("cd " + quoted(dir.path().string()) + " && { timeout 60 cat pipe.png > copy.png & " + cli +
                              " -o pipe.png anim.gif 2>&1; s=$?; wait; exit $s; }");
    EXPECT_EQ(fifo.status, 0);
    EXPECT_NE(fifo.out.find("anim.gif -> pipe.png: " + sizes), std::string::npos) << fifo.out;
    EXPECT_EQ(vltest::readFile(dir.file("copy.png")), png);
}

// The budget is for the whole run: a batch waits until each file fits in
// what the others leave, counts a shared pool's workers once, and refuses
// only a file that needs more than the whole budget.
TEST(Cli, ABatchSharesOneMemoryBudget) {
    vltest::TempDir dir;
    std::string batch;
    std::vector<std::string> outputs;
    for (int i = 0; i < 4; ++i) {
        vltest::writeBytes(dir.file("f" + std::to_string(i) + ".gif"), vltest::movingAnimation(160, 120, 10).bytes());
        batch += " " + quoted(dir.file("f" + std::to_string(i) + ".gif"));
        outputs.push_back(dir.file("f" + std::to_string(i) + ".png"));
    }
    // All four inputs hold the same animation, so one file converted alone gives the expected
    // bytes for every output.
    const std::string single = dir.file("single.png");
    ASSERT_EQ(run("-q -m zlib -o " + quoted(single) + " " + quoted(dir.file("f0.gif"))).status, 0);
    const std::vector<uint8_t> expected = vltest::readFile(single);
    auto converted = [&](const Result& r) {
        for (size_t i = 0; i < outputs.size(); ++i)
            EXPECT_TRUE(vltest::readFile(outputs[i]) == expected) << i << r.out;
    };

    // The least budget the batch converts in: each file fits alone, four
    // side by side do not, and all four convert.
    uint64_t low = 0, high = 256 * 1024; // KiB
    // A binary search that keeps `low` as a budget that fails and `high` as one that works. The
    // starting values are assumed, not tried; the two runs after the loop confirm the final ones.
    // The range is 2^18 KiB, so it takes 18 runs, the first at 131072K.
    while (high - low > 1) {
        const uint64_t mid = (low + high) / 2;
        const Result r = run("-qf -m zlib --threads 4 --max-memory " + std::to_string(mid) + "K" + batch);
        // Any other status, such as that of a crash, would steer the search to a meaningless
        // budget, so the test stops here.
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.out;
        (r.status == 0 ? high : low) = mid;
    }
    // Run again because the last step of the search may have tried a budget that failed.
    const Result least = run("-qf -m zlib --threads 4 --max-memory " + std::to_string(high) + "K" + batch);
    EXPECT_EQ(least.status, 0) << least.out;
    converted(least);
    // `low` is now exactly 1 KiB below `high`. The files are identical and need the same memory,
    // so the step down makes all four fail at once.
    const Result below = run("-qf -m zlib --threads 4 --max-memory " + std::to_string(low) + "K" + batch);
    EXPECT_EQ(below.status, 1);
    EXPECT_NE(below.out.find("4 of 4 files failed"), std::string::npos) << below.out;

    // Eight workers' 7zip storage would not fit in every file's share; it is
    // counted once, with as many workers as fit.
    const Result pool = run("-qf --threads 8 --iterations 2 --max-memory 200M" + batch);
    EXPECT_EQ(pool.status, 0) << pool.out;

    // One file that needs more than the whole budget is refused alone.
    vltest::writeBytes(dir.file("big.gif"), vltest::movingAnimation(1200, 1200, 2).bytes());
    // The large animation has 1200 * 1200 = 1440000 pixels a frame against 160 * 120 = 19200, 75
    // times as many, so it cannot fit in a budget that just holds one small file. It comes first,
    // so its refusal must not stop the four after it.
    const Result big = run("-qf -m zlib --threads 4 --max-memory " + std::to_string(high) + "K " +
                           quoted(dir.file("big.gif")) + batch);
    EXPECT_EQ(big.status, 1);
    EXPECT_NE(big.out.find("big.gif: not enough memory for this animation"), std::string::npos) << big.out;
    EXPECT_NE(big.out.find("1 of 5 files failed"), std::string::npos) << big.out;
    converted(big);
}

// Zopfli cannot fail cleanly when an allocation fails: under an address-space
// limit that its need does not fit, the files fail with the memory message
// and nothing is left behind; zlib, which needs less, converts them.
TEST(Cli, ZopfliUnderAnAddressSpaceLimitFailsCleanly) {
#ifdef VIRELOOP_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
#endif
    vltest::TempDir dir;
    std::string inputs;
    for (const char* name : {"a.gif", "b.gif", "c.gif"}) {
        vltest::writeBytes(dir.file(name), noiseAnimation(1000, 1000));
        inputs += " " + quoted(dir.file(name));
    }
    // The listing before any run. Comparing against it after each failure finds an output or a
    // temporary file left behind, whatever its name.
    const std::vector<std::string> gifs = entries(dir);
    // About 146 MiB, chosen between the needs of the two methods: too little for Zopfli on these
    // images, enough for zlib on all three at once. Changing the image size or the limit can upset
    // this balance.
    const unsigned limitKiB = 150000;
    // The second set allows a budget of 4G, far above the address space, so the tool must respect
    // the limit itself and not only the budget it was given. The third puts several files under
    // the limit at the same time.
    for (const std::string& args : {"-m zopfli -i 1 " + quoted(dir.file("a.gif")),
                                   "-m zopfli -i 1 --max-memory 4G " + quoted(dir.file("a.gif")),
                                   "-m zopfli -i 1 --threads 4" + inputs}) {
        SCOPED_TRACE(args);
        const Result r = run(args, limitKiB);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("a.gif: not enough memory"), std::string::npos) << r.out;
        EXPECT_EQ(entries(dir), gifs);
    }
    // The same files under the same limit, which shows that it was Zopfli's need and not the limit
    // alone that made the runs above fail.
    const Result zlib = run("-q -m zlib --threads 4" + inputs, limitKiB);
    EXPECT_EQ(zlib.status, 0) << zlib.out;
}

// However small the address space, the run ends with a result: converted,
// or the memory message and exit status 1; never an abort, never a
// temporary file left behind.
TEST(Cli, SmallAddressSpaceLimitsEndWithTheMemoryMessage) {
#ifdef VIRELOOP_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
#endif
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("s.gif"), smallAnimation());
    vltest::writeBytes(dir.file("m.gif"), vltest::movingAnimation(300, 200, 4).bytes());
    const std::string args = quoted(dir.file("s.gif")) + " " + quoted(dir.file("m.gif"));
    // Counts the runs that ended with the memory message, so that the test cannot pass when every
    // limit was either too small for the loader or large enough to convert.
    int memoryMessages = 0;
    // Twenty limits from 4000 to 80000 KiB, so that memory runs out at different points of the
    // run.
    for (unsigned kib = 4000; kib <= 80000; kib += 4000) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        const Result r = run(args, kib);
        if (r.out.find("error while loading shared libraries") != std::string::npos)
            continue; // the loader's, before the tool runs
        // A run ended by a signal, such as an abort after a failed allocation, has status -1 and
        // stops the test here.
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.out;
        if (r.status == 1) {
            EXPECT_NE(r.out.find("not enough memory"), std::string::npos) << r.out;
            ++memoryMessages;
        }
        // One file may convert while the other fails, so either output may be present, but no
        // other name may be.
        for (const std::string& name : entries(dir))
            EXPECT_TRUE(name == "s.gif" || name == "m.gif" || name == "s.png" || name == "m.png") << name;
        // `args` has no `-f`, so each limit must start with only the two inputs in the folder.
        std::filesystem::remove(dir.file("s.png"));
        std::filesystem::remove(dir.file("m.png"));
    }
    EXPECT_GT(memoryMessages, 0);
}

TEST(Cli, ConvertsTheBundledSample) {
    vltest::TempDir dir;
    // `-o` sends the result to the temporary folder; by default it would be written beside the
    // sample.
    const Result r = run("-o " + quoted(dir.file("sample.png")) + " " + quoted(VIRELOOP_SAMPLE));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto png = vltest::parseApng(vltest::readFile(dir.file("sample.png")));
    EXPECT_TRUE(png.ok) << png.error;
    // A still image would also parse without an error, so this checks that the animation itself
    // was kept.
    EXPECT_TRUE(png.animated);
}

} // namespace
