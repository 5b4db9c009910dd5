// The tool's standard streams as files: what standard input and output are,
// the runs that would write over an input through them, and the write errors
// of standard output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "common/vireloop_types.h"

namespace vireloop::cli {

// Puts /dev/null, opened the wrong way round (read-only as 1 and 2,
// write-only as 0), on each of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens can take its number (and a status line land in an
// output) while using it still fails as on a closed descriptor. Call first.
void holdClosedStandardStreams();

// The file open on descriptor fd (a file, pipe, socket or device), or
// nothing when fd is not open.
std::optional<FileIdentity> descriptorIdentity(int fd);

// True when the APNG for output goes to standard output: "-", or a name of
// the file that standard output is (/dev/stdout, /dev/fd/1, /proc/self/fd/1
// or the file's own name).
bool namesStandardOutput(const std::string& output);

// The files of a run's inputs, for ConversionRequest::protectedFiles: each
// named input as its name reaches it, and standard input ("-") when it is a
// file that could be written over (a regular file or a block device).
std::vector<FileIdentity> inputIdentities(const std::vector<std::string>& inputs);

// One message for each way the run would write over one of its inputs
// through a standard stream, or send an APNG where it cannot go: standard
// output is an input's file (or, where the APNG goes there, a terminal or
// not open for writing), or an output is the file that standard input reads. Standard output counts only when the run writes to
// it: the APNG, --info or status lines. Empty when the run is sound.
std::vector<std::string> standardStreamConflicts(const Options& o, const std::vector<std::string>& outputs);

// Refuses the whole run (2, each message said on stderr) when
// standardStreamConflicts finds any; -1 when there is none.
int refuseStandardStreamConflicts(const Options& o);

// Remembers the reason of a failed write to standard output, for
// finishStandardOutput; the first one is kept.
void noteStandardOutputError(int error);

// Flushes standard output at the end of a run: after a write error on it
// (now or earlier), says "write error" and the system's reason on stderr and
// gives 1 for a status of 0; otherwise gives status back. Nothing is said
// once a stop signal has come (a closed pipe's SIGPIPE ends the run by it).
int finishStandardOutput(int status);

} // namespace vireloop::cli
