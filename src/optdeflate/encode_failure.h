// Result codes of one encoding. Inner operations report a failure by
// throwing EncodeFailure; the entry point catches it, so the first failure
// ends the encoding and nothing is retried.
#pragma once

namespace vireloop::optdeflate {

inline constexpr int kOk = 0;
inline constexpr int kNoRoom = -3;    // output room exhausted
inline constexpr int kNoMemory = -6;  // the encoder's storage could not be allocated
inline constexpr int kInternal = -4;  // a consistency check failed (a bug)
inline constexpr int kCancelled = -5; // the caller's stop request was seen between blocks

struct EncodeFailure {
    int code;
};

[[noreturn]] inline void fail(int code) { throw EncodeFailure{code}; }

} // namespace vireloop::optdeflate
