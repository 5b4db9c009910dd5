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
