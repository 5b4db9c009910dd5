// An independent RFC 1951 decoder for the tests: it inflates a raw deflate
// stream and reports what each block looked like (type, bytes, tokens and
// header fields), so tests can check structure as well as content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vireloop::testing {

struct WalkedToken {
    uint32_t length;   // 1 for a literal
    uint32_t distance; // RFC 1951 distance; 0 for a literal
};

struct WalkedBlock {
    uint32_t type = 0; // BTYPE
    bool final = false;
    uint32_t bytes = 0; // bytes this block produced
    uint32_t nCodes = 0; // HCLEN + 4 of a dynamic block
    bool lastCodeLengthUsed = false; // the last code-length code length sent is not 0
    std::vector<WalkedToken> tokens; // dynamic blocks only
};

struct WalkResult {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> output;
    std::vector<WalkedBlock> blocks;
    size_t consumed = 0; // bytes of the stream used, the last one partly
};

WalkResult walkDeflate(const uint8_t* data, size_t size);

} // namespace vireloop::testing
