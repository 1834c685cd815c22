// Page ids a client lists in hexadecimal, separated by white space.
#pragma once

#include <cstdint>
#include <vector>

namespace vq::shell {

// The most ids one request may name: what one reply can list.
inline constexpr int kMaxPageIds = 1819;

// Reads up to `wanted` ids (capped at kMaxPageIds) from text, stopping at the end or at
// a character that is neither a hex digit nor white space. With keepZeros every number
// read is stored in turn and the result has `wanted` entries (unread ones 0); without,
// a 0 is read and skipped and the result holds only the ids stored.
std::vector<uint32_t> ParsePageIds(const char* text, int wanted, bool keepZeros);

}  // namespace vq::shell
