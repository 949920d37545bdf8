// The two block functions behind sha1_input, for tests that compare them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sha1_internal {

// Hashes `blocks` whole 64-byte blocks into hash[0..4].
void CompressPortable(std::uint32_t* hash, const std::uint8_t* data, std::size_t blocks);
// The same with the CPU's SHA instructions; only when CpuHasShaNi().
void CompressShaNi(std::uint32_t* hash, const std::uint8_t* data, std::size_t blocks);
bool CpuHasShaNi();

}  // namespace sha1_internal
