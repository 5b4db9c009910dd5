// The output path proposed for an input path: the extension of the file
// name (not of a folder) is replaced by ".png", or ".png" is appended.
#pragma once

#include <optional>
#include <string>

#include "common/vireloop_types.h"

namespace vireloop {

std::string deriveOutputPath(const std::string& inputPath);

// The file at path (links followed), or nothing when there is none.
std::optional<FileIdentity> fileIdentity(const std::string& path);

} // namespace vireloop
