// Temporary files that earlier runs left beside an output: a run killed
// with SIGKILL, or a machine that went down, leaves its hidden
// ".NAME.png.vireloop-tmp-XXXXXX" behind, since nothing can remove it then.
#pragma once

#include <string>
#include <vector>

namespace vireloop {

// Prints one warning line on stderr for each file beside one of outputs
// (beside its final target when it is a symbolic link) that carries the
// temporary name of that output, or the temporary name of such a name (an
// input replaced in place is first written under a temporary name of its
// own, through a temporary file of that). The files are left alone: another run may
// still be writing one of them. Each folder is read once.
void warnAboutLeftoverTemporaries(const char* program, const std::vector<std::string>& outputs);

} // namespace vireloop
