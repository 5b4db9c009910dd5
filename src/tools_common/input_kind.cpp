/*
 * Tells PNG from GIF by comparing the leading bytes with fixed signatures. lookAtInput reads them
 * from a path and hands them to inputKindOf, which works on memory alone; a failed open or read is
 * returned in systemError.
 */
#include "tools_common/input_kind.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vireloop {

namespace {

constexpr uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t gifSignature[3] = {'G', 'I', 'F'};

} // namespace

InputKind inputKindOf(const uint8_t* bytes, size_t size) {
    if (size >= sizeof pngSignature && std::memcmp(bytes, pngSignature, sizeof pngSignature) == 0)
        return InputKind::Png;
    if (size >= sizeof gifSignature && std::memcmp(bytes, gifSignature, sizeof gifSignature) == 0)
        return InputKind::Gif;
    return InputKind::Other;
}

InputLook lookAtInput(const std::string& path) {
    InputLook look;
    int fd;
    do
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        look.systemError = errno;
        return look;
    }
    look.opened = true;
    uint8_t head[inputKindBytes] = {};
    size_t got = 0;
    // A read may give fewer bytes than asked, so it goes on until 8 are there or the file ends. A
    // 5-byte file leaves got at 5, too short for PNG but enough for GIF.
    while (got < sizeof head) {
        const ssize_t n = read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            look.systemError = errno;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // Bytes gathered before a read error are not judged.
    if (look.systemError == 0)
        look.kind = inputKindOf(head, got);
    return look;
}

const char* inputKindName(InputKind kind) {
    switch (kind) {
    case InputKind::Gif: return "GIF";
    case InputKind::Png: return "PNG";
    case InputKind::Other: return "neither a GIF nor a PNG file";
    }
    return "neither a GIF nor a PNG file";
}

} // namespace vireloop
