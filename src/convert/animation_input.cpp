// The choice of the input's kind by its first bytes: a GIF signature, the
// PNG signature, or anything else (which the GIF side refuses with its own
// words, as a file that is not a GIF).
#include "convert/animation_input.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/gif_animation.h"
#include "convert/png_animation.h"

namespace vireloop {

namespace {

constexpr uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

enum class InputKind { Gif, Png };

// The first bytes of a regular file, without consuming anything of a pipe
// or a device (their reading is left to the input side, which reports what
// it finds); fewer when the file is shorter or cannot be read.
size_t peekFile(const char* path, uint8_t* head, size_t n) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat info {};
    ssize_t got = 0;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        got = pread(fd, head, n, 0);
    ::close(fd);
    return got > 0 ? static_cast<size_t>(got) : 0;
}

InputKind kindOf(const ByteSource& source) {
    uint8_t head[sizeof pngSignature] = {};
    size_t n = 0;
    if (source.inMemory) {
        n = std::min(source.bytes.size(), sizeof head);
        if (n > 0)
            std::memcpy(head, source.bytes.data(), n);
    } else {
        n = peekFile(source.path, head, sizeof head);
    }
    if (n == sizeof pngSignature && std::memcmp(head, pngSignature, sizeof pngSignature) == 0)
        return InputKind::Png;
    return InputKind::Gif;
}

} // namespace

std::unique_ptr<AnimationInput> openAnimationInput(const ByteSource& source, CancelFlag cancel, CoreError& error) {
    switch (kindOf(source)) {
    case InputKind::Png: return openPngAnimation(source, cancel, error);
    case InputKind::Gif: break;
    }
    return openGifAnimation(source, cancel, error);
}

} // namespace vireloop
