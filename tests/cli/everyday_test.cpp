// The tool as people use such tools: existing outputs, standard streams, an
// output folder, --if-smaller, JSON, and the words of its results.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <variant>

#include "cli/result_text.h"
#include "support/apng_reader.h"
#include "support/gif_writer.h"
#include "shell_command.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using Result = vltest::ShellResult;
using vltest::quoted;
// Quoted once here, so that arguments can simply be appended after a space. Where a whole command
// line is handed to another shell, it is quoted a second time around this one.
const std::string cli = quoted(VIRELOOP_CLI);

// Runs a shell command in folder.
Result shellIn(const vltest::TempDir& folder, const std::string& command) {
    // The command runs inside the folder, so the tests can use short relative names and expect
    // exactly those names in the tool's messages. If the cd fails, the && keeps the command from
    // running elsewhere.
    return vltest::shell("cd " + quoted(folder.path().string()) + " && " + command);
}

// The args are raw shell text: flags and names are split at spaces, and an unusual name has to be
// quoted by the caller. Stderr is merged into the result, so one search covers messages from
// either stream; tests that must tell the streams apart call shellIn with their own redirections.
Result runIn(const vltest::TempDir& folder, const std::string& args) {
    return shellIn(folder, cli + " " + args + " 2>&1");
}

// The 24 by 16 size and the default of 4 frames are relied on below: the JSON test expects these
// numbers.
std::vector<uint8_t> animation(int frames = 4) { return vltest::movingAnimation(24, 16, frames).bytes(); }

// The overwrite policy: without -f an existing output is left alone and its
// file fails; -n skips it quietly as done; -f replaces it. A missing output
// is written in every case. In a batch the other files go on.
TEST(CliEveryday, AnExistingOutputIsReplacedOnlyWhenForced) {
    // Three bytes that are no APNG, so an untouched output and a replaced one cannot be confused.
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    const struct {
        const char* flag;
        bool exists;
        int status;
        bool replaced; // the output holds the APNG afterwards
        // Text that must occur in the output. An empty text means that the run must print nothing
        // at all.
        const char* says;
    } cases[] = {
        {"", false, 0, true, "a.gif -> a.png: "},
        {"", true, 1, false, "a.gif: a.png exists; not replaced (-f replaces it, -n skips it)"},
        {"-f", false, 0, true, "a.gif -> a.png: "},
        {"-f", true, 0, true, "a.gif -> a.png: "},
        {"-n", false, 0, true, "a.gif -> a.png: "},
        {"-n", true, 0, false, ""},
        {"--no-clobber -o a.png", true, 0, false, ""},
        {"-o a.png", true, 1, false, "a.png exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + (c.exists ? ", output exists" : ", no output"));
        // A new folder for each case: an a.png written by an earlier one would otherwise count as
        // an existing output.
        vltest::TempDir dir;
        vltest::writeBytes(dir.file("a.gif"), animation());
        if (c.exists)
            vltest::writeBytes(dir.file("a.png"), old);
        const Result r = runIn(dir, std::string(c.flag) + " a.gif");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // Searching for an empty text succeeds at position 0 whatever was printed, so silence
        // needs this check of its own.
        if (*c.says == '\0') {
            EXPECT_EQ(r.out, "");
        }
        const std::vector<uint8_t> png = vltest::readFile(dir.file("a.png"));
        if (c.replaced)
            EXPECT_TRUE(vltest::parseApng(png).ok);
        else
            EXPECT_EQ(png, old);
    }

    // A batch: the refused file fails, the others are converted.
    for (const char* threads : {"--threads 1", "--threads 3"}) {
        SCOPED_TRACE(threads);
        vltest::TempDir dir;
        for (const char* name : {"a.gif", "b.gif", "c.gif"})
            vltest::writeBytes(dir.file(name), animation());
        // The refused file is the middle one, so c.gif shows that work goes on after the failure
        // as well as before it.
        vltest::writeBytes(dir.file("b.png"), old);
        const Result r = runIn(dir, std::string(threads) + " a.gif b.gif c.gif");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("b.png exists"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("1 of 3 files failed"), std::string::npos) << r.out;
        EXPECT_EQ(vltest::readFile(dir.file("b.png")), old);
        EXPECT_TRUE(vltest::parseApng(vltest::readFile(dir.file("a.png"))).ok);
        EXPECT_TRUE(vltest::parseApng(vltest::readFile(dir.file("c.png"))).ok);
        // The first run has written a.png and c.png, so by now all three outputs exist. With -n
        // each is skipped, and a run of nothing but skips ends with status 0.
        EXPECT_EQ(runIn(dir, std::string(threads) + " -qn a.gif b.gif c.gif").status, 0);
        EXPECT_EQ(vltest::readFile(dir.file("b.png")), old);
    }
}

// A GIF through standard input to standard output gives the file a
// conversion from the file writes; so do a pipe named as the input and a
// process substitution. Status lines then go to stderr.
TEST(CliEveryday, StandardStreamsAndPipesGiveTheFileConversion) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("a.gif"), animation(6));
    // The plain file conversion is the reference for every stream below. It is asserted to be a
    // readable APNG, since the comparisons would prove little if all the results were empty.
    ASSERT_EQ(runIn(dir, "-q -o file.png a.gif").status, 0);
    const std::vector<uint8_t> expected = vltest::readFile(dir.file("file.png"));
    ASSERT_TRUE(vltest::parseApng(expected).ok);

    // Standard output is the image here, so a status line printed there would break the byte
    // comparison. The redirections belong to the last command of the pipeline alone, and the
    // pipeline's status is that of the tool.
    const Result piped = shellIn(dir, "cat a.gif | " + cli + " -o - - > piped.png 2> status.txt");
    EXPECT_EQ(piped.status, 0) << piped.out;
    EXPECT_EQ(vltest::readFile(dir.file("piped.png")), expected);
    const std::vector<uint8_t> status = vltest::readFile(dir.file("status.txt"));
    EXPECT_NE(std::string(status.begin(), status.end()).find("standard input -> standard output: "),
              std::string::npos);

    ASSERT_EQ(mkfifo(dir.file("fifo.gif").c_str(), 0600), 0);
    // Opening a fifo for writing waits for a reader, so the writer has to run in the background or
    // the tool would never be started. The tool's status is saved in s before wait, which would
    // replace $? with its own.
    const Result fifo = shellIn(dir, "{ timeout 60 cat a.gif > fifo.gif & " + cli +
                                         " -q -o fifo.png fifo.gif; s=$?; wait; exit $s; } 2>&1");
    EXPECT_EQ(fifo.status, 0) << fifo.out;
    EXPECT_EQ(vltest::readFile(dir.file("fifo.png")), expected);

    // Process substitution is bash syntax and not part of POSIX sh, so bash is called by name. The
    // tool's path is already quoted inside this text, and the outer quoting carries the whole line
    // through as one argument.
    const Result substituted = shellIn(dir, "bash -c " + quoted(cli + " -q -o sub.png <(cat a.gif)") + " 2>&1");
    EXPECT_EQ(substituted.status, 0) << substituted.out;
    EXPECT_EQ(vltest::readFile(dir.file("sub.png")), expected);

    // Standard input larger than the whole budget is refused with the
    // memory message, and nothing reaches standard output.
    const Result large = shellIn(dir, "head -c 3000000 /dev/zero | " + cli +
                                          " --max-memory 1M -o - - > large.png 2> large.txt; echo $?");
    // Both streams of the tool go to files, so the only text left is the status printed by echo.
    // The shell itself ends with echo's status, which would say nothing about the tool.
    EXPECT_EQ(large.out, "1\n");
    const std::vector<uint8_t> said = vltest::readFile(dir.file("large.txt"));
    EXPECT_NE(std::string(said.begin(), said.end()).find("standard input: not enough memory"), std::string::npos);
    // The shell creates large.png for the redirection even when the tool writes nothing, so the
    // test is that it is empty, not that it is missing.
    EXPECT_TRUE(vltest::readFile(dir.file("large.png")).empty());
}

// -d: three inputs from different folders, each under its own name in a
// folder that is created; two inputs of one name collide and nothing is
// written.
TEST(CliEveryday, AnOutputFolderTakesEveryOutputUnderItsOwnName) {
    vltest::TempDir dir;
    fs::create_directories(dir.file("x/y"));
    vltest::writeBytes(dir.file("a.gif"), animation(2));
    vltest::writeBytes(dir.file("x/b.gif"), animation(3));
    // The upper-case ending checks that it is replaced like the lower-case one: c.GIF becomes
    // c.png, not c.GIF.png.
    vltest::writeBytes(dir.file("x/y/c.GIF"), animation(5));
    // Neither out nor out/new exists yet, so two levels have to be made. The closing slash must
    // not show up doubled in the messages.
    const Result r = runIn(dir, "-d out/new/ a.gif x/b.gif x/y/c.GIF");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("x/b.gif -> out/new/b.png: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("total: 3 of 3 converted"), std::string::npos) << r.out;
    // Each input has a different number of frames, so the count shows which input an output came
    // from, and two swapped outputs would be noticed.
    const std::map<std::string, int> frames = {{"a.png", 2}, {"b.png", 3}, {"c.png", 5}};
    for (const auto& [name, count] : frames) {
        const auto png = vltest::parseApng(vltest::readFile(dir.file("out/new/" + name)));
        EXPECT_TRUE(png.ok) << name;
        EXPECT_EQ(png.numFrames, static_cast<uint32_t>(count)) << name;
    }
    // With -d nothing may be written beside the inputs, where the outputs go by default.
    EXPECT_FALSE(fs::exists(dir.file("a.png")));
    EXPECT_FALSE(fs::exists(dir.file("x/b.png")));

    // Both a.gif and x/a.gif lead to other/a.png. Even -f does not permit this, and the folder
    // must not have been created, so the clash has to be found before any output is prepared.
    vltest::writeBytes(dir.file("x/a.gif"), animation(2));
    const Result collision = runIn(dir, "-f -d other a.gif x/a.gif");
    EXPECT_EQ(collision.status, 2) << collision.out;
    EXPECT_NE(collision.out.find("would both be written to other/a.png"), std::string::npos) << collision.out;
    EXPECT_FALSE(fs::exists(dir.file("other")));

    // An ordinary file stands where the folder should be. This fails with status 1, unlike the
    // clash of names above, which gives 2.
    vltest::writeBytes(dir.file("file"), {'x'});
    const Result notAFolder = runIn(dir, "-d file a.gif");
    EXPECT_EQ(notAFolder.status, 1);
    EXPECT_NE(notAFolder.out.find("file: the output folder cannot be created"), std::string::npos) << notAFolder.out;
}

// --if-smaller writes only an APNG smaller than its GIF; otherwise it says
// so, and an existing output stays as it was.
TEST(CliEveryday, IfSmallerKeepsOnlySmallerFiles) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("sample.gif"), vltest::readFile(VIRELOOP_SAMPLE));
    vltest::writeBytes(dir.file("a.gif"), vltest::movingAnimation(120, 80, 12).bytes());
    std::vector<bool> smallerOnes;
    for (const char* name : {"sample", "a"}) {
        SCOPED_TRACE(name);
        const std::string gif = std::string(name) + ".gif";
        // A plain conversion measures first which way the size goes, so the expectation for
        // --if-smaller comes from the real sizes and not from a guess about each input.
        ASSERT_EQ(runIn(dir, "-q -o plain.png " + gif).status, 0);
        const bool smaller = vltest::readFile(dir.file("plain.png")).size() < vltest::readFile(dir.file(gif)).size();
        smallerOnes.push_back(smaller);
        // The next round writes to plain.png again without -f, and would be refused if this one
        // were still there.
        fs::remove(dir.file("plain.png"));
        vltest::writeBytes(dir.file("kept.png"), {'o', 'l', 'd'});
        // An existing kept.png would be refused for its own sake without -f, and the size rule
        // would not be reached. Leaving out a larger APNG is no failure: the status is 0 in both
        // branches.
        const Result r = runIn(dir, "-f --if-smaller -o kept.png " + gif);
        EXPECT_EQ(r.status, 0) << r.out;
        if (smaller) {
            EXPECT_TRUE(vltest::parseApng(vltest::readFile(dir.file("kept.png"))).ok);
        } else {
            EXPECT_NE(r.out.find("not written: the APNG"), std::string::npos) << r.out;
            EXPECT_EQ(vltest::readFile(dir.file("kept.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
        }
    }
    // The sample grows a little, the large frames of the other shrink: both ways are tried.
    EXPECT_EQ(smallerOnes, (std::vector<bool>{false, true}));
}

// Failures name the path and the system's reason; a refusal for the memory
// budget gives the memory needed; a GIF cut short inside a frame's data
// converts with a warning that names the frame.
TEST(CliEveryday, MessagesNameThePathAndTheReason) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("large.gif"), vltest::movingAnimation(300, 300, 2).bytes());
    std::vector<uint8_t> cut = animation(4);
    cut.resize(cut.size() - 6); // inside the last image's data
    vltest::writeBytes(dir.file("cut.gif"), cut);
    // The folder exists but folder/x does not, so the case with -o folder/x/y.png shows that -o
    // does not make missing folders, while -d does.
    fs::create_directory(dir.file("folder"));
    const struct {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"missing.gif", 1, "missing.gif: the input file cannot be opened: No such file or directory"},
        {"--info missing.gif", 1, "missing.gif: the input file cannot be opened: No such file or directory"},
        {"-o folder/x/y.png large.gif", 1, "the output file cannot be created: No such file or directory (output folder/x/y.png)"},
        {"--max-memory 1M large.gif", 1, "large.gif: not enough memory for this animation: it needs "},
        {"cut.gif", 0, "cut.gif: warning: the GIF's data end inside frame 4 of 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = runIn(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // The table checks the message up to the memory needed, and this checks it from the unit
    // onwards. The amount between them is left open, so it may change without breaking the test.
    EXPECT_NE(runIn(dir, "--max-memory 1M large.gif").out.find("MiB, the memory budget is 1.0 MiB"), std::string::npos);
}

// A JSON value, as far as the tool's output needs one.
struct Json {
    // The first alternative is null, so a default Json is null. That is also what a missing key
    // reads as.
    std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>, std::map<std::string, Json>> v;
    // A missing key, or a value that is no object, gives a shared null value instead of an
    // exception, so lookups can be chained and the final check fails with its own message. The
    // reference points into this value and lives no longer than it does.
    const Json& operator[](const std::string& key) const {
        static const Json none;
        const auto* object = std::get_if<std::map<std::string, Json>>(&v);
        if (object == nullptr)
            return none;
        const auto it = object->find(key);
        return it == object->end() ? none : it->second;
    }
    // Anything but an array reads as an empty one. Check the size before indexing, as the tests do
    // with ASSERT_EQ.
    const std::vector<Json>& items() const {
        static const std::vector<Json> none;
        const auto* array = std::get_if<std::vector<Json>>(&v);
        return array != nullptr ? *array : none;
    }
};

// A strict parser of JSON text: false on anything that is not valid JSON.
class JsonParser {
public:
    // Only a reference to the text is kept, so the text must outlive the parser. The position is
    // never reset, so a parser serves for one call of parse.
    explicit JsonParser(const std::string& text) : s_(text) {}
    // One value, then nothing but white space up to the end: text left over after a valid value
    // makes the result false. By then out is already filled, so it counts only when the result is
    // true.
    bool parse(Json& out) {
        if (!value(out))
            return false;
        space();
        return i_ == s_.size();
    }

private:
    void space() {
        // The cast is needed because isspace is undefined for negative values, which bytes above
        // 0x7f can be where char is signed.
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_])))
            ++i_;
    }
    // The position moves only on a full match, so value() can try one word after another from the
    // same place. Near the end of the text the comparison is with a shorter piece, so "tru" does
    // not match "true".
    bool literal(const char* word) {
        const std::string w = word;
        if (s_.compare(i_, w.size(), w) != 0)
            return false;
        i_ += w.size();
        return true;
    }
    // Expects the opening quote at the current position, appends the content to out and leaves the
    // position behind the closing quote.
    bool string(std::string& out) {
        if (i_ >= s_.size() || s_[i_++] != '"')
            return false;
        while (i_ < s_.size() && s_[i_] != '"') {
            const unsigned char c = static_cast<unsigned char>(s_[i_++]);
            // JSON allows control characters in a string only as escapes. Bytes from 0x80 up pass
            // unchanged, so UTF-8 text is kept as it is.
            if (c < 0x20)
                return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (i_ >= s_.size())
                return false;
            const char e = s_[i_++];
            if (e == 'u') {
                // The length is checked first, so that the four digits are not read past the end
                // of the text.
                if (i_ + 4 > s_.size())
                    return false;
                for (int k = 0; k < 4; ++k)
                    if (!std::isxdigit(static_cast<unsigned char>(s_[i_ + static_cast<size_t>(k)])))
                        return false;
                out += "\\u" + s_.substr(i_, 4); // kept escaped: enough for the checks
                i_ += 4;
            } else if (std::string("\"\\/bfnrt").find(e) != std::string::npos) {
                // An escaped quote or backslash adds just that character, so q\"b\\s in the text
                // comes back as q"b\s.
                out += e;
            } else {
                return false;
            }
        }
        // The loop ends at the closing quote or at the end of the text. On a quote this is true
        // and steps over it; at the end it is false, and every caller then gives up.
        return i_++ < s_.size();
    }
    // Recursive descent: the first character after white space decides the kind, and objects and
    // arrays call back into this method for their members. All levels share one position. Each
    // kind is built aside and stored in out only once complete, so out is unchanged on false.
    bool value(Json& out) {
        space();
        if (i_ >= s_.size())
            return false;
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            std::map<std::string, Json> object;
            // The empty object is dealt with before the loop. Inside the loop a key is required
            // after each comma, so {} is accepted and {"a":1,} is not.
            space();
            if (i_ < s_.size() && s_[i_] == '}')
                return ++i_, out.v = std::move(object), true;
            for (;;) {
                std::string key;
                space();
                if (!string(key))
                    return false;
                space();
                if (i_ >= s_.size() || s_[i_++] != ':')
                    return false;
                // The member is parsed straight into its place in the map. If a key occurs twice,
                // the later value replaces the earlier one.
                if (!value(object[key]))
                    return false;
                space();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < s_.size() && s_[i_++] == '}')
                    return out.v = std::move(object), true;
                return false;
            }
        }
        if (c == '[') {
            ++i_;
            std::vector<Json> array;
            space();
            if (i_ < s_.size() && s_[i_] == ']')
                return ++i_, out.v = std::move(array), true;
            for (;;) {
                // The element is added first and then parsed in place. After a comma a value must
                // follow, so [1,] fails: the bracket starts no value, and std::stod throws on it.
                array.emplace_back();
                if (!value(array.back()))
                    return false;
                space();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < s_.size() && s_[i_++] == ']')
                    return out.v = std::move(array), true;
                return false;
            }
        }
        if (c == '"') {
            std::string text;
            if (!string(text))
                return false;
            out.v = std::move(text);
            return true;
        }
        // The words come before numbers, which are the last resort: whatever starts none of the
        // other kinds is given to std::stod.
        if (literal("true"))
            return out.v = true, true;
        if (literal("false"))
            return out.v = false, true;
        if (literal("null"))
            return out.v = nullptr, true;
        size_t used = 0;
        try {
            // std::stod reads as far as the number goes and reports its length in used, so for
            // "24,\n" the position moves by 2 and the comma is left for the caller. It throws if
            // there is no number or it is out of range, and both count as a parse failure.
            out.v = std::stod(s_.substr(i_), &used);
        } catch (const std::exception&) {
            return false;
        }
        i_ += used;
        return used > 0;
    }
    const std::string& s_;
    // Index of the next unread character.
    size_t i_ = 0;
};

// Returns -1 for a missing key or a value of another kind. The numbers tested here are all zero or
// more, so -1 fails every check, including those for "at least 0".
double number(const Json& j) {
    const double* d = std::get_if<double>(&j.v);
    return d != nullptr ? *d : -1;
}

// --info --json: one object for one input, an array for several; every key,
// the frames' fields, and names that need escaping.
TEST(CliEveryday, InfoAsJsonHasEveryKey) {
    vltest::TempDir dir;
    // A file name with a quote, a backslash, a control character, a space and a byte that is not
    // valid UTF-8: each needs its own treatment in JSON or in the shell.
    const std::string odd = std::string("q\"b\\s\x01 \xff") + ".gif";
    vltest::writeBytes(dir.file("a.gif"), animation(4));
    vltest::writeBytes(dir.file(odd), vltest::movingAnimation(10, 6, 2).bytes());
    // Run without 2>&1, since the parser must see the JSON alone.
    const Result one = shellIn(dir, cli + " --info --json a.gif");
    ASSERT_EQ(one.status, 0) << one.out;
    Json j;
    ASSERT_TRUE(JsonParser(one.out).parse(j)) << one.out;
    EXPECT_EQ(std::get<std::string>(j["file"].v), "a.gif");
    EXPECT_EQ(number(j["width"]), 24);
    EXPECT_EQ(number(j["height"]), 16);
    EXPECT_EQ(number(j["loop_count"]), 0);
    // An assertion, not an expectation, because frame 0 is indexed further down.
    ASSERT_EQ(j["frames"].items().size(), 4u);
    for (const Json& frame : j["frames"].items())
        for (const char* key : {"delay_cs", "x", "y", "width", "height", "disposal"})
            EXPECT_GE(number(frame[key]), 0) << key;
    EXPECT_EQ(number(j["frames"].items()[0]["delay_cs"]), 10);
    // Colour type 3 is palette colour in PNG, so the palette must have entries as well.
    EXPECT_EQ(number(j["output_format"]["color_type"]), 3);
    EXPECT_GT(number(j["output_format"]["palette_size"]), 0);
    EXPECT_TRUE(std::holds_alternative<bool>(j["output_format"]["has_key"].v));
    EXPECT_GT(number(j["memory_bytes"]), 0);

    // The dash reads a.gif through standard input, so the first and third entries describe the
    // same bytes and differ only in the way they came in.
    const Result batch = shellIn(dir, cli + " --info --json a.gif " + quoted(odd) + " - < a.gif");
    ASSERT_EQ(batch.status, 0) << batch.out;
    Json all;
    ASSERT_TRUE(JsonParser(batch.out).parse(all)) << batch.out;
    ASSERT_EQ(all.items().size(), 3u);
    EXPECT_EQ(std::get<std::string>(all.items()[1]["file"].v), "q\"b\\s\\u0001 \\ufffd.gif");
    EXPECT_EQ(number(all.items()[1]["width"]), 10);
    EXPECT_EQ(std::get<std::string>(all.items()[2]["file"].v), "-");
    // Standard input's bytes are held in the run's budget beside its conversion.
    EXPECT_GT(number(all.items()[2]["memory_bytes"]), number(all.items()[0]["memory_bytes"]));
    EXPECT_GE(number(all.items()[0]["memory_bytes_all_threads"]), number(all.items()[0]["memory_bytes"]));
}

TEST(CliEveryday, NumbersInWordsPeopleRead) {
    using namespace vireloop::cli;
    // The last digit is rounded: 1258291 / 1048576 is just under 1.2. For 1048575 bytes, KiB would
    // round to 1024.0, so the next unit has to be used. The last size is shifted as a 64-bit
    // number because an int cannot be shifted by 40.
    const struct {
        uint64_t bytes;
        const char* text;
    } sizes[] = {{0, "0 bytes"}, {1, "1 byte"}, {1023, "1023 bytes"}, {1024, "1.0 KiB"}, {1258291, "1.2 MiB"},
                 {1048575, "1.0 MiB"}, {uint64_t{3} << 40, "3.0 TiB"}};
    for (const auto& c : sizes)
        EXPECT_EQ(humanSize(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(changeText(1000, 650), "-35.0 %");
    EXPECT_EQ(changeText(1000, 1040), "+4.0 %");
    // A growth of 0.001 % rounds to zero but keeps its sign, which sets it apart from two equal
    // sizes, shown without one.
    EXPECT_EQ(changeText(100000, 100001), "+0.0 %");
    EXPECT_EQ(changeText(1000, 1000), "0.0 %");
    // There is no percentage of an input of 0 bytes, so the text is empty.
    EXPECT_EQ(changeText(0, 10), "");
    EXPECT_EQ(durationText(0.123), "0.12 s");
    // 125 s is 2 times 60 plus 5, and the seconds are padded to two digits.
    EXPECT_EQ(durationText(125), "2 min 05 s");
    const uint64_t in = 1000;
    // 1100 / 1024 is about 1.07, shown as 1.1 KiB, and the 100 bytes gained are 10 % of 1000.
    EXPECT_EQ(resultLine("a.gif", "a.png", &in, 1100, 1.5), "a.gif -> a.png: 1000 bytes -> 1.1 KiB, +10.0 %, larger than the GIF, 1.50 s");
    // A null pointer means the input's size is not known: the line then leaves out that size, the
    // percentage and any remark on which is larger.
    EXPECT_EQ(resultLine("-", "x.png", nullptr, 5, 0), "- -> x.png: 5 bytes, 0.00 s");
    // The total names the larger files' inputs by their kind.
    const struct {
        size_t larger, largerPng;
        const char* says;
    } totals[] = {{1, 0, ", 1 larger than its GIF,"}, {2, 2, ", 2 larger than their PNG,"},
                  {2, 1, ", 2 larger than their input,"}};
    // Here largerPng is the part of larger that came from PNG inputs. None of them gives "GIF",
    // all of them "PNG", and 1 of 2 is a mixture, for which the neutral "input" is used.
    for (const auto& t : totals) {
        BatchTotals b;
        b.files = b.converted = 3;
        b.larger = t.larger;
        b.largerPng = t.largerPng;
        EXPECT_NE(totalLine(b).find(t.says), std::string::npos) << totalLine(b);
    }
    EXPECT_EQ(jsonString(std::string("a\"\\\n\x7f\xc3\xa9\xed\xa0\x80") + "z"), "\"a\\\"\\\\\\u000a\\u007f\xc3\xa9\\ufffd\\ufffd\\ufffdz\"");
}

} // namespace
