// What a run of either program settles before its first conversion: the
// output of every input, and the collisions that refuse the whole batch.
#pragma once

#include <string>
#include <vector>

namespace vireloop {

// The output of one input: output when given (-o); else the derived path,
// in outputDir when given (-d) under the derived name.
std::string outputPathFor(const std::string& input, const std::string& output, const std::string& outputDir = "");

// The outputs of a batch, one for each input in turn.
std::vector<std::string> outputPathsFor(const std::vector<std::string>& inputs, const std::string& output,
                                        const std::string& outputDir = "");

// A key that two paths share exactly when they name the same file: device
// and inode for an existing file (so spellings, symbolic and hard links
// agree), otherwise the absolute path with the links of its existing folders
// and a dangling link resolved, as the output would be created.
std::string pathIdentity(const std::string& path);

// One message for each input whose output is also the output of an earlier
// input, or is another input of the batch; empty when the batch is sound.
// An input that is its own output is left to the conversion, which refuses it.
std::vector<std::string> batchCollisions(const std::vector<std::string>& inputs,
                                         const std::vector<std::string>& outputs);

} // namespace vireloop
