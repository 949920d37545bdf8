// Overwrites memory with zeros in a way the optimiser cannot drop, even when
// the memory is never read again.
#pragma once

#include <cstddef>
#include <cstring>

inline void SecureWipe(void* memory, std::size_t length) {
  std::memset(memory, 0, length);
  // The empty statement claims to read the memory, so the stores must happen.
  __asm__ __volatile__("" : : "r"(memory) : "memory");
}
