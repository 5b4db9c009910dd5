// A conversion never replaces its input (nor a protected file), whatever is
// planted at the output's name while it runs: a symbolic link, a hard link,
// the input renamed there; and it replaces only the file it was allowed to.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "apng/apng_settings.h"
#include "conversion_support.h"
#include "convert/output_path.h"

namespace {

using namespace vireloop;

// The first two moments are reached through firstPassImage, which exists for these tests in builds
// with VIRELOOP_TEST_HOOKS; the last two come through frameWritten and work in any build.
// moments() gives the tests the values that the build can reach.
enum class Moment {
    FirstImageRead, // first pass, before the output is opened
    LastImageRead,
    FirstFrameWritten, // second pass, the output open
    LastFrameWritten,  // before the verification and the move
};

const char* nameOf(Moment m) {
    switch (m) {
    case Moment::FirstImageRead: return "after the first image of the first pass";
    case Moment::LastImageRead: return "after the last image of the first pass";
    case Moment::FirstFrameWritten: return "after the first frame written";
    case Moment::LastFrameWritten: return "after the last frame written";
    }
    // Reached by no named Moment. The switch has no default, so a compiler that checks enum
    // switches can point out a value added later without a text.
    return "";
}

// The test GIFs are made with this many frames, and changeAt derives the last index from it: 4
// frames make index 3 the last. A GIF with fewer frames would never reach the Last moments.
constexpr uint32_t frames = 4;

// Runs change once at the moment, through the test hook of the first pass or
// the report of written frames.
void changeAt(ConversionRequest& control, Moment m, std::function<void()> change) {
    // Copying a std::function copies what it captured, so the state is shared through a pointer:
    // however often the callback is copied, the change is spent once for all the copies.
    auto once = std::make_shared<std::function<void()>>(std::move(change));
    auto run = [once] {
        // An empty std::function tests false, so after the first call, which clears it below,
        // further calls do nothing.
        if (*once)
            (*once)();
        *once = nullptr;
    };
#ifdef VIRELOOP_TEST_HOOKS
    if (m == Moment::FirstImageRead || m == Moment::LastImageRead) {
        const uint32_t image = m == Moment::FirstImageRead ? 0 : frames - 1;
        // The captures are by value because changeAt returns before the conversion starts. What
        // the change itself refers to belongs to the test and must outlive the run.
        control.firstPassImage = [run, image](uint32_t i) {
            if (i == image)
                run();
        };
        // Going on would install a frameWritten callback for frame 3 as well, a second trigger for
        // the same change.
        return;
    }
#endif
    // In a build without the hooks a first-pass moment would arrive here and count as the last
    // frame, so callers take their values from moments().
    const uint32_t frame = m == Moment::FirstFrameWritten ? 0 : frames - 1;
    control.frameWritten = [run, frame](const WrittenFrame& f) {
        if (f.index == frame)
            run();
    };
}

std::vector<Moment> moments() {
#ifdef VIRELOOP_TEST_HOOKS
    return {Moment::FirstImageRead, Moment::LastImageRead, Moment::FirstFrameWritten, Moment::LastFrameWritten};
#else
    return {Moment::FirstFrameWritten, Moment::LastFrameWritten};
#endif
}

bool beforeOpen(Moment m) { return m == Moment::FirstImageRead || m == Moment::LastImageRead; }

// lstat looks at the name itself; stat would follow the link and report the file behind it. A
// missing name gives false too, so a caller that needs a file there must check that separately.
bool isLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool noTemporaryFiles(const vltest::TempDir& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().find(".vireloop-tmp-") != std::string::npos)
            return false;
    return true;
}

// The -1 stands until convert sets 0 for success or 1 for failure, so a result never filled in
// matches neither expectation.
struct Outcome {
    int result = -1;
    ConversionReport report;
    vltest::RecordingSink sink;
};

Outcome convert(const std::string& in, const std::string& out, const ConversionRequest& control) {
    Outcome r;
    r.report = runConversion(in, out, vltest::requestFor(MethodZlib, 1, control), r.sink);
    r.result = r.report.ok() ? 0 : 1;
    return r;
}

// A symbolic link is a file of its own that points to the input, a hard link is a second name of
// the same file, and a rename moves the input so that its old name is gone.
enum class Plant { SymbolicLink, HardLink, Renamed };

TEST(PlantedLinks, TheInputIsNeverReplacedWhateverReachesTheOutputName) {
    const std::vector<uint8_t> gif = vltest::movingAnimation(24, 16, frames).bytes();
    for (const Moment moment : moments())
        for (const Plant plant : {Plant::SymbolicLink, Plant::HardLink, Plant::Renamed}) {
            const char* plantName = plant == Plant::SymbolicLink ? "a symbolic link to the input"
                                    : plant == Plant::HardLink   ? "a hard link to the input"
                                                                 : "the input renamed to the output's name";
            SCOPED_TRACE(testing::Message() << plantName << ", " << nameOf(moment));
            // A new directory for each combination keeps the output's name free: symlink and link
            // fail when the name already exists.
            vltest::TempDir dir;
            const std::string in = dir.file("in.gif"), out = dir.file("in.png");
            vltest::writeBytes(in, gif);
            ConversionRequest control;
            changeAt(control, moment, [&] {
                // A relative target is resolved from the link's own directory, so "in.gif" finds
                // the input whatever the working directory is.
                const int done = plant == Plant::SymbolicLink ? symlink("in.gif", out.c_str())
                                 : plant == Plant::HardLink   ? link(in.c_str(), out.c_str())
                                                              : std::rename(in.c_str(), out.c_str());
                // A failed ASSERT leaves just this lambda; the conversion and the checks after it
                // still run.
                ASSERT_EQ(done, 0);
            });
            const Outcome r = convert(in, out, control);
            // Only a link planted after the output was opened may go: replacing
            // the link leaves the input alone.
            const bool replacesTheLink = plant == Plant::SymbolicLink && !beforeOpen(moment);
            if (replacesTheLink) {
                EXPECT_EQ(r.result, 0) << r.report.reason;
                // Had the conversion written through the link, the link would still be here and
                // the input would hold the PNG.
                EXPECT_FALSE(isLink(out));
                EXPECT_TRUE(vltest::parseApng(vltest::readFile(out)).ok);
            } else {
                EXPECT_EQ(r.result, 1);
                EXPECT_EQ(r.report.code, ErrorCode::SameFile);
                EXPECT_EQ(r.report.reason, "the output file is the input file");
                // back() on an empty vector is undefined, so a run without messages compares as ""
                // and fails the expectation normally.
                EXPECT_EQ(r.sink.messages.empty() ? "" : r.sink.messages.back().text,
                          "Error: the output file is the input file");
            }
            // After the rename the GIF's bytes are found under the output's name, since the
            // input's own name no longer exists.
            EXPECT_EQ(vltest::readFile(plant == Plant::Renamed ? out : in), gif);
            EXPECT_TRUE(noTemporaryFiles(dir));
        }
}

// The other inputs of a batch, given as protected files, are kept alike, and
// so is a GIF read from memory when its file is protected.
TEST(PlantedLinks, ProtectedFilesAreNeverReplaced) {
    const std::vector<uint8_t> gif = vltest::movingAnimation(24, 16, frames).bytes();
    for (const Moment moment : moments())
        for (const bool fromMemory : {false, true}) {
            SCOPED_TRACE(testing::Message() << nameOf(moment) << (fromMemory ? ", from memory" : ""));
            vltest::TempDir dir;
            const std::string in = dir.file("a.gif"), other = dir.file("b.gif"), out = dir.file("a.png");
            vltest::writeBytes(in, gif);
            vltest::writeBytes(other, gif);
            ConversionRequest control;
            // The identity is taken while b.gif has one name; the hard link made later is another
            // name for that same file, so it still matches.
            control.protectedFiles = {*fileIdentity(other)};
            changeAt(control, moment, [&] { ASSERT_EQ(link(other.c_str(), out.c_str()), 0); });
            vltest::RecordingSink sink;
            ConversionReport report;
            // What appears at the output is b.gif, not the a.gif being converted, so the refusal
            // has to come from protectedFiles in both variants.
            const ByteSource source = fromMemory ? ByteSource::memory(gif) : ByteSource::file(in);
            report = runConversion(source, out, vltest::requestFor(MethodZlib, 1, control), sink);
            EXPECT_FALSE(report.ok());
            EXPECT_EQ(report.reason, "the output file is the input file");
            EXPECT_EQ(vltest::readFile(other), gif);
            // Equal bytes would not show this, as a.gif and b.gif have the same content; equal
            // identities show that the planted link itself was left in place.
            EXPECT_EQ(*fileIdentity(out), *fileIdentity(other));
            EXPECT_TRUE(noTemporaryFiles(dir));
        }
}

// replaceOnly: the approved file goes, another one found at the name stays
// ("File exists"), and no file there is fine.
TEST(PlantedLinks, OnlyTheApprovedFileIsReplaced) {
    const std::vector<uint8_t> gif = vltest::movingAnimation(24, 16, frames).bytes();
    // approvedThere says whether the output exists beforehand and is the file named in
    // replaceOnly; change gets the output and a spare file to move there; converted is the
    // expected result.
    struct Case {
        const char* what;
        bool approvedThere;
        std::function<void(const std::string& out, const std::string& other)> change;
        bool converted;
    };
    const Case cases[] = {
        {"the approved file is still there", true, [](const std::string&, const std::string&) {}, true},
        {"another file took its place", true,
         [](const std::string& out, const std::string& other) { ASSERT_EQ(std::rename(other.c_str(), out.c_str()), 0); },
         false},
        {"the approved file is gone", true,
         [](const std::string& out, const std::string&) { ASSERT_EQ(unlink(out.c_str()), 0); }, true},
        {"there never was a file", false, [](const std::string&, const std::string&) {}, true},
        {"a file appeared where there was none", false,
         [](const std::string& out, const std::string& other) { ASSERT_EQ(std::rename(other.c_str(), out.c_str()), 0); },
         false},
    };
    for (const Moment moment : moments())
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << nameOf(moment));
            vltest::TempDir dir;
            const std::string in = dir.file("a.gif"), out = dir.file("a.png"), other = dir.file("other");
            vltest::writeBytes(in, gif);
            // These bytes differ from the old output's and from any PNG, so reading them back at
            // the output proves that the intruding file stayed.
            vltest::writeBytes(other, {'o', 't', 'h', 'e', 'r'});
            ConversionRequest control;
            if (c.approvedThere) {
                vltest::writeBytes(out, {'o', 'l', 'd'});
                control.replaceOnly = *fileIdentity(out);
            } else { // approved, but never at the output's name
                vltest::writeBytes(dir.file("elsewhere"), {'e'});
                // The restriction is in force here too, with the identity of a real file, so
                // "other" moved to the output's name cannot match it.
                control.replaceOnly = *fileIdentity(dir.file("elsewhere"));
            }
            changeAt(control, moment, [&] { c.change(out, other); });
            const Outcome r = convert(in, out, control);
            EXPECT_EQ(r.result, c.converted ? 0 : 1) << r.report.reason;
            if (c.converted) {
                EXPECT_TRUE(vltest::parseApng(vltest::readFile(out)).ok);
            } else {
                // The file in the way is unrelated to the input, hence OutputExists where the
                // tests above get the same-file failure.
                EXPECT_EQ(r.report.code, ErrorCode::OutputExists);
                EXPECT_EQ(r.report.reason, "the output file cannot be written: File exists");
                EXPECT_EQ(vltest::readFile(out), (std::vector<uint8_t>{'o', 't', 'h', 'e', 'r'}));
            }
            EXPECT_EQ(vltest::readFile(in), gif);
            EXPECT_TRUE(noTemporaryFiles(dir));
        }
}

} // namespace
