// Access to the shared GIF test suite: each NAME.gif with the frames a
// browser shows for it, frames/NAME-K.png (animations) or frames/NAME.png
// (still images).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vltest {

// The shared GIF test suite: directory /work/shared/corpus/gif-test-suite when present, found through a compile
// definition VIRELOOP_SHARED_DIR (the top-level CMake sets the CMake variable VIRELOOP_SHARED_DIR; pass it as a
// definition), overridable with the environment variable VIRELOOP_CORPUS. Empty optional when absent (tests then GTEST_SKIP()).
// A set but empty VIRELOOP_CORPUS counts as unset; a set one that names no directory gives the empty optional.
std::optional<std::string> corpusDir();

struct CorpusEntry {
    std::string name;
    std::string gifPath;
    std::vector<std::string> framePaths; // in frame order (NAME-K.png or NAME.png)
};

// Every *.gif of corpusDir(), sorted by name; empty when the suite is absent.
std::vector<CorpusEntry> corpusEntries();

// Loads a PNG (any colour type and bit depth) into RGBA 8-bit with libpng.
// Samples are taken as stored: no gamma or colour-space conversion.
bool loadPngRgba(const std::string& path, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height, std::string* error = nullptr);

} // namespace vltest
