// Converts a GIF through every entry point of the installed library and
// checks what a program embedding it relies on: the same PNG from file,
// from memory and from a reader, progress to the end, cancel, failures with their codes, and
// the warnings of a conversion that did other than asked.
//
// usage: vireloop_consumer INPUT.gif OUTPUT_FOLDER
#include <vireloop/vireloop.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace api = vireloop::api;

namespace {

// Programs keep these values (in files, across a process boundary): they
// never change.
static_assert(int(api::ErrorCode::None) == 0 && int(api::ErrorCode::InvalidSettings) == 1 &&
              int(api::ErrorCode::InputUnreadable) == 2 && int(api::ErrorCode::InputInvalid) == 3 &&
              int(api::ErrorCode::OutputFailed) == 4 && int(api::ErrorCode::NoMemory) == 5 &&
              int(api::ErrorCode::Cancelled) == 6 && int(api::ErrorCode::TemporaryFile) == 7 &&
              int(api::ErrorCode::InputChanged) == 8 && int(api::ErrorCode::OutputMismatch) == 9 &&
              int(api::ErrorCode::Internal) == 10);

// Counts failed checks and decides the exit code. It is a plain int, so check() must be called
// from the main thread only; the worker threads below record their outcome in an array instead.
int failures = 0;

// Reports a failure and carries on, so one run shows each broken expectation rather than just the
// first.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

std::vector<uint8_t> readFile(const std::string& path) {
    // A file that cannot be opened gives an empty vector, not an error. Binary mode keeps the
    // bytes unchanged for the exact comparisons.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

bool isPng(const std::vector<uint8_t>& bytes) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The size is tested first so that memcmp stays inside the data. The comparison is strict: a
    // signature with nothing after it does not count as a PNG.
    return bytes.size() > sizeof signature && std::memcmp(bytes.data(), signature, sizeof signature) == 0;
}

// Has to run before the other steps, because its file.png is used again later: as an input that is
// also the output, and as the reference for the conversion without a temporary folder.
void convertsAlikeEveryWay(const std::string& gifPath, const std::vector<uint8_t>& gif, const std::string& out) {
    const api::Result fromFile = api::convertFile(gifPath, out + "/file.png");
    check(fromFile.ok() && fromFile.reason.empty(), "file to file succeeds");
    // These bytes are the reference for the three other routes, so they are first checked to be a
    // PNG; otherwise equal but useless outputs would pass.
    const std::vector<uint8_t> png = readFile(out + "/file.png");
    check(isPng(png), "file to file gives a PNG");
    check(fromFile.outputBytes == png.size(), "file to file reports the bytes written");

    std::vector<uint8_t> inMemory;
    const api::Result fromBytes = api::convertBytesToMemory(gif, inMemory);
    check(fromBytes.ok() && fromBytes.outputBytes == inMemory.size(), "bytes to memory succeeds");
    check(inMemory == png, "bytes to memory gives the bytes of file to file");

    std::vector<uint8_t> fileToMemory;
    // The && fixes the order: the vector is compared only after the call has filled it.
    check(api::convertFileToMemory(gifPath, fileToMemory).ok() && fileToMemory == png,
          "file to memory gives the same bytes");
    check(api::convertBytes(gif, out + "/bytes.png").ok() && readFile(out + "/bytes.png") == png,
          "bytes to file gives the same bytes");
}

// A reader that hands the bytes over in small pieces gives the same PNG;
// one that fails is an unreadable input.
void readsFromAReader(const std::vector<uint8_t>& gif, const std::string& out) {
    std::vector<uint8_t> expected;
    check(api::convertBytesToMemory(gif, expected).ok(), "bytes to memory succeeds");
    size_t done = 0;
    // Gives at most 777 bytes a call, and 0 once the input is used up. A GIF of 2000 bytes arrives
    // as 777, 777, 446 and then 0. The position lives outside the lambda, so copies of the reader
    // share it.
    const api::Reader pieces = [&gif, &done](uint8_t* buffer, size_t capacity) {
        const size_t n = std::min({capacity, gif.size() - done, size_t{777}});
        std::memcpy(buffer, gif.data() + done, n);
        done += n;
        return static_cast<int64_t>(n);
    };
    std::vector<uint8_t> png;
    check(api::convertReaderToMemory(pieces, png).ok() && png == expected, "a reader gives the bytes' PNG");
    // Rewinds the shared position; without this the second conversion would get 0 bytes at its
    // first read.
    done = 0;
    check(api::convertReader(pieces, out + "/reader.png").ok() && readFile(out + "/reader.png") == expected,
          "a reader to file gives the same bytes");
    // A negative return value is how a reader signals an error, as distinct from 0.
    const api::Reader failing = [](uint8_t*, size_t) { return int64_t{-1}; };
    // png still holds the previous result here, so finding it empty afterwards shows that a failed
    // conversion clears its output.
    const api::Result failed = api::convertReaderToMemory(failing, png);
    check(failed.code == api::ErrorCode::InputUnreadable && !failed.reason.empty() && png.empty(),
          "a failing reader is an unreadable input");
}

void reportsProgressToTheEnd(const std::vector<uint8_t>& gif) {
    std::vector<std::pair<int64_t, int64_t>> calls;
    api::Control control;
    control.progress = [&calls](int64_t done, int64_t total) { calls.emplace_back(done, total); };
    std::vector<uint8_t> png;
    check(api::convertBytesToMemory(gif, png, {}, control).ok(), "a conversion with progress succeeds");
    // Starts false if the callback was never called. Equal neighbouring values are accepted, but
    // the total has to be the same in each call.
    bool rising = !calls.empty();
    for (size_t i = 1; i < calls.size(); ++i)
        rising = rising && calls[i].first >= calls[i - 1].first && calls[i].second == calls[0].second;
    check(rising, "progress only grows, against one total");
    check(!calls.empty() && calls.back().first == calls.back().second && calls.back().second > 0,
          "progress ends at its total");
}

void failsWithItsCode(const std::vector<uint8_t>& gif, const std::string& out) {
    // Filled beforehand so that an empty vector after the call proves it was cleared.
    std::vector<uint8_t> png{1, 2, 3};
    // Set before the conversion starts, so the outcome does not depend on timing. Control holds
    // just a pointer to the flag, which must therefore outlive the calls.
    const std::atomic<bool> stop{true};
    api::Control control;
    control.cancel = &stop;
    check(api::convertBytesToMemory(gif, png, {}, control).code == api::ErrorCode::Cancelled && png.empty(),
          "a set cancel flag stops the conversion, with an empty output");
    check(api::convertBytes(gif, out + "/cancelled.png", {}, control).code == api::ErrorCode::Cancelled &&
              !fileExists(out + "/cancelled.png"),
          "a stopped conversion leaves no output file");

    const std::string text = "this is not a GIF";
    // The span takes the 17 characters without the string's terminating zero. The reason and
    // message are then compared word for word, so rewording either in the library breaks this
    // test.
    const api::Result notGif =
        api::convertBytesToMemory(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), png);
    check(notGif.code == api::ErrorCode::InputInvalid, "bytes that are no GIF are invalid input");
    check(notGif.reason == "the file is not a GIF (wrong signature)", "with the short reason");
    check(notGif.message == "Error: wrong GIF sig", "and the message without its trailing blanks");

    const api::Result missing = api::convertFile(out + "/missing.gif", out + "/missing.png");
    check(missing.code == api::ErrorCode::InputUnreadable && !missing.reason.empty(),
          "a missing input file is unreadable input");
    // Uses the file.png written by the first step. It is no GIF either, so expecting OutputFailed
    // rather than InputInvalid also demands that the clash of paths is reported ahead of the
    // content.
    check(api::convertFile(out + "/file.png", out + "/file.png").code == api::ErrorCode::OutputFailed,
          "an output that is the input fails");
    check(api::convertFile(out, out + "/folder.png").code == api::ErrorCode::InputUnreadable,
          "a folder as the input is unreadable input");
    // A GIF header with its screen descriptor takes 13 bytes, so 9 ends inside it. The min keeps
    // first() within its precondition when the input is shorter than that.
    const api::Result cut = api::convertBytesToMemory(std::span(gif).first(std::min<size_t>(gif.size(), 9)), png);
    check(cut.code == api::ErrorCode::InputInvalid && cut.reason == "the GIF file is cut short" && cut.message.empty(),
          "a GIF cut inside its header is invalid input, without a message");
    const api::Result noFolder = api::convertBytes(gif, out + "/no-such-folder/x.png");
    check(noFolder.code == api::ErrorCode::OutputFailed &&
              noFolder.reason == "the output file cannot be created: No such file or directory" &&
              noFolder.message == "Error: can't open the file",
          "an output in a missing folder fails with the system's reason");

    // This and the next settings object change one field each from the defaults, so a refusal can
    // be put down to that field.
    api::Settings tooFew;
    tooFew.iterations = 0;
    check(api::convertBytesToMemory(gif, png, tooFew).code == api::ErrorCode::InvalidSettings,
          "zero iterations are refused");
    api::Settings tight;
    tight.memoryBudget = 64;
    check(api::convertBytesToMemory(gif, png, tight).code == api::ErrorCode::NoMemory,
          "a budget too small for the animation gives NoMemory");
}

// A GIF whose data end inside its last frame converts with what is there,
// and the caller is told, as the command-line tool tells its user.
void warnsOfWhatItDidOtherThanAsked(const std::vector<uint8_t>& gif) {
    std::vector<uint8_t> png;
    // The uncut GIF must convert without warnings first; only then can the single warning further
    // down be put down to the cut.
    const api::Result whole = api::convertBytesToMemory(gif, png);
    check(whole.ok() && whole.warnings.empty(), "a whole GIF converts without warnings");
    // With fewer than 3 bytes, end() - 3 would point before the start of the vector.
    if (gif.size() < 3)
        return;
    // Without the trailer, the last block terminator and one byte of data.
    const std::vector<uint8_t> cut(gif.begin(), gif.end() - 3);
    const api::Result r = api::convertBytesToMemory(cut, png);
    check(r.ok() && isPng(png), "a GIF cut inside its last frame converts");
    // The size is tested first so that warnings[0] exists. Only part of the text is matched, which
    // leaves the rest of the wording free.
    check(r.warnings.size() == 1 && r.warnings[0].find("data end inside frame") != std::string::npos,
          "and the result warns of the missing data");
}

// Bytes in are read where they are: without a usable temporary folder they
// still convert to a file, while an output to memory needs the folder.
void readsBytesWithoutATemporaryFile(const std::vector<uint8_t>& gif, const std::string& out) {
    const char* saved = std::getenv("TMPDIR");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string before = saved != nullptr ? saved : "";
    // Points to a folder that no step here creates; the 1 replaces an existing value. Changing the
    // environment is not thread-safe, so this has to stay ahead of the step that starts threads.
    setenv("TMPDIR", (out + "/no-such-folder").c_str(), 1);
    check(api::convertBytes(gif, out + "/no-temporary.png").ok() &&
              readFile(out + "/no-temporary.png") == readFile(out + "/file.png"),
          "bytes to file need no temporary file");
    std::vector<uint8_t> png;
    check(api::convertBytesToMemory(gif, png).code == api::ErrorCode::TemporaryFile && png.empty(),
          "bytes to memory fail without a temporary folder");
    // An unset variable is removed again rather than set to an empty string, since the two are
    // different. The restore is needed because the following step converts to memory, which fails
    // without a usable temporary folder.
    if (saved != nullptr)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// Each method once alone, then all at once on their own threads.
void convertsSideBySide(const std::vector<uint8_t>& gif) {
    const api::Method methods[] = {api::Method::Zlib, api::Method::Optimal, api::Method::Zopfli};
    std::vector<uint8_t> alone[3], together[3];
    bool ok[3] = {};
    for (size_t i = 0; i < 3; ++i) {
        api::Settings s;
        s.method = methods[i];
        s.iterations = 3;
        // One thread here against two in the parallel run, with the same method and iterations:
        // equal bytes at the end show that neither the thread count nor the neighbours affect the
        // output.
        s.threads = 1;
        ok[i] = api::convertBytesToMemory(gif, alone[i], s).ok();
    }
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run. Each
    // thread writes only its own elements of ok and together and just reads gif and alone, so no
    // lock is needed.
    for (size_t i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            api::Settings s;
            s.method = methods[i];
            s.iterations = 3;
            s.threads = 2;
            // If the run alone failed, the && skips the second conversion and ok[i] stays false.
            ok[i] = ok[i] && api::convertBytesToMemory(gif, together[i], s).ok();
        });
    // Joining comes before the checks: the results are complete only then, and destroying a thread
    // that is still joinable would end the program.
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < 3; ++i)
        check(ok[i] && isPng(alone[i]) && together[i] == alone[i], "side by side gives the bytes of one alone");
}

} // namespace

// Returns 0 when the checks pass, 1 when one or more failed and 2 for wrong usage, so a calling
// script can tell them apart. The output folder must already exist, as nothing here creates it.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vireloop_consumer INPUT.gif OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string gifPath = argv[1], out = argv[2];
    const std::vector<uint8_t> gif = readFile(gifPath);
    check(!gif.empty(), "the input GIF is readable");
    // Compares the linked library with the macro from the installed header, which catches a header
    // and a library from different installations.
    check(std::strcmp(api::libraryVersion(), VIRELOOP_VERSION) == 0, "the library is the header's version");
    convertsAlikeEveryWay(gifPath, gif, out);
    readsFromAReader(gif, out);
    reportsProgressToTheEnd(gif);
    failsWithItsCode(gif, out);
    warnsOfWhatItDidOtherThanAsked(gif);
    readsBytesWithoutATemporaryFile(gif, out);
    convertsSideBySide(gif);
    if (failures == 0)
        std::printf("all checks passed\n");
    return failures == 0 ? 0 : 1;
}
