// Inputs that cannot be read twice: standard input ("-"), a pipe, a process
// substitution (/dev/fd/N), a socket or a character device. The conversion
// reads a GIF more than once, so such an input is read into memory first,
// within the run's memory budget.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vireloop::cli {

// True for "-" and for a path that names something other than a regular
// file, a folder or a block device.
bool readIntoMemory(const std::string& input);

struct InputBytes {
    std::vector<uint8_t> bytes;
    std::string failure;    // empty when the bytes were read
    uint64_t counted = 0;   // what the buffer takes from the budget
};

// Reads the whole input, at most limit bytes; more is refused with the
// memory message, an error names the system's reason.
InputBytes readInputBytes(const std::string& input, uint64_t limit);

// The name of an input in messages: "standard input" for "-".
std::string inputName(const std::string& input);

} // namespace vireloop::cli
