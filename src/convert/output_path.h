// The output path proposed for an input path: the extension of the file
// name (not of a folder) is replaced by ".png", or ".png" is appended.
#pragma once

#include <string>

namespace vireloop {

std::string deriveOutputPath(const std::string& inputPath);

} // namespace vireloop
