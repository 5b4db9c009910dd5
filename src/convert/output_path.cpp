#include "convert/output_path.h"

#include <sys/stat.h>

namespace vireloop {

std::string deriveOutputPath(const std::string& inputPath) {
    // Only a '.' after the last folder separator starts an extension, so a
    // '.' in a folder name never moves the output into another folder.
    const size_t slash = inputPath.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = inputPath.find_last_of('.');
    std::string out = inputPath;
    if (dot != std::string::npos && dot >= nameStart)
        out.erase(dot);
    out += ".png";
    return out;
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

} // namespace vireloop
