// The memory --info reports is the memory the conversion reserves, for the
// level, method, frame merging and threads given: a budget of exactly that
// converts, one byte less is refused with that figure as its need.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cli/result_text.h"
#include "shell_command.h"
#include "support/gif_writer.h"
#include "test_files.h"

namespace {

using vltest::quoted;

const std::string cli = std::string("'") + VIRELOOP_CLI + "'";

// memory_bytes of --info --json with these options for input (a path, or
// "- < path").
uint64_t reportedMemory(const std::string& options, const std::string& input) {
    const vltest::ShellResult r = vltest::shell(cli + " --info --json " + options + " " + input + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    std::smatch m;
    const std::regex field("\"memory_bytes\": ([0-9]+)");
    EXPECT_TRUE(std::regex_search(r.out, m, field)) << r.out;
    return m.empty() ? 0 : std::stoull(m[1].str());
}

vltest::ShellResult convertWithin(uint64_t budget, const std::string& options, const std::string& input,
                                  const std::string& output) {
    return vltest::shell(cli + " -f -q --max-memory " + std::to_string(budget) + " " + options + " -o " +
                         quoted(output) + " " + input + " 2>&1");
}

TEST(CliInfoMemory, IsWhatTheConversionReservesAtEveryLevel) {
    vltest::TempDir dir;
    const std::string gif = dir.file("mid.gif"), out = dir.file("mid.png");
    // Large enough for the passes after the first to decode and read back on
    // threads of their own when the conversion has threads.
    vltest::writeBytes(gif, vltest::movingAnimation(288, 240, 3).bytes());
    const struct {
        const char* options;
        bool fromStandardInput;
    } cases[] = {
        {"-O1", false},
        {"-O2", false},
        {"-O3", false},
        {"-O3 --threads=1", false},
        {"-O2 --threads=3 --merge-frames", false},
        {"-O2 -m zlib", false},
        {"-O2 -m zopfli -i 2", false},
        {"-O1 --no-verify", false},
        {"-O2", true}, // the input's bytes are held in the budget too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options << (c.fromStandardInput ? ", standard input" : ""));
        const std::string input = c.fromStandardInput ? "- < " + quoted(gif) : quoted(gif);
        const uint64_t reported = reportedMemory(c.options, input);
        ASSERT_GT(reported, 0u);
        const vltest::ShellResult fits = convertWithin(reported, c.options, input, out);
        EXPECT_EQ(fits.status, 0) << fits.out;
        const vltest::ShellResult refused = convertWithin(reported - 1, c.options, input, out);
        EXPECT_EQ(refused.status, 1) << refused.out;
        // The need the refusal names is the conversion's own: the bytes of a
        // standard input are held beside it.
        if (!c.fromStandardInput) {
            EXPECT_NE(refused.out.find("it needs " + vireloop::cli::humanSize(reported) + ","), std::string::npos)
                << refused.out;
        }
    }
}

} // namespace

// A refusal for the budget reads the same from --info as from the
// conversion: the need and the whole budget in the same words, for a file
// and for standard input, whose bytes are held beside the conversion.
TEST(CliInfoMemory, ARefusalReadsAsTheConversionsDoes) {
    vltest::TempDir dir;
    const std::string gif = dir.file("small.gif");
    vltest::writeBytes(gif, vltest::movingAnimation(32, 24, 3).bytes());
    for (const std::string& input : {quoted(gif), "- < " + quoted(gif)}) {
        SCOPED_TRACE(input);
        const std::string budget = " --max-memory 1M ";
        const vltest::ShellResult info = vltest::shell(cli + " --info" + budget + input + " 2>&1");
        const vltest::ShellResult conversion =
            vltest::shell(cli + " -f -q" + budget + "-o " + quoted(dir.file("small.png")) + " " + input + " 2>&1");
        EXPECT_EQ(info.status, 1) << info.out;
        EXPECT_EQ(conversion.status, 1) << conversion.out;
        EXPECT_NE(info.out.find(": not enough memory for this animation: it needs "), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(", the memory budget is 1.0 MiB (see --max-memory)\n"), std::string::npos) << info.out;
        EXPECT_EQ(info.out, conversion.out);
    }
}
