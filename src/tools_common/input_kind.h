// What kind of image an input holds, told by its first bytes and never by
// its name, so that both programs treat a file the way the conversion will.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vireloop {

enum class InputKind {
    Gif,   // "GIF": the GIF reader looks at these three bytes only, not at the version after them
    Png,   // the eight bytes of the PNG signature (a still PNG or an animated one)
    Other, // anything else, also a file too short to hold either signature
};

// The bytes a signature needs at most: whatever follows them does not matter.
inline constexpr size_t inputKindBytes = 8;

// The kind of an input that starts with these bytes (size may be short).
InputKind inputKindOf(const uint8_t* bytes, size_t size);

// The kind of the file at path (links followed), read without waiting on a
// pipe that has no writer. systemError is 0, or the system's error number
// when the file could not be opened (opened false) or read; the kind is
// then Other.
struct InputLook {
    InputKind kind = InputKind::Other;
    bool opened = false;
    int systemError = 0;
};
InputLook lookAtInput(const std::string& path);

// "GIF", "PNG", or "neither a GIF nor a PNG file": for messages.
const char* inputKindName(InputKind kind);

} // namespace vireloop
