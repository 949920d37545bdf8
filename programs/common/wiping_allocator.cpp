// The host's operator new and delete: every block is overwritten before it
// goes back to malloc. Request lines pass through the JSON parser, whose
// token buffers and error messages hold copies of what the user typed; they
// are freed, never wiped, by code that is not ours. Wiping on release leaves
// no such copy in the heap.
#include <malloc.h>
#include "base/secure_wipe.h"

#include <cstdlib>
#include <new>

namespace {

void* Allocate(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = std::malloc(size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void WipeAndRelease(void* block) noexcept {
  if (block == nullptr) return;
  SecureWipe(block, malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { WipeAndRelease(block); }
void operator delete[](void* block) noexcept { WipeAndRelease(block); }
void operator delete(void* block, std::size_t) noexcept { WipeAndRelease(block); }
void operator delete[](void* block, std::size_t) noexcept { WipeAndRelease(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { WipeAndRelease(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { WipeAndRelease(block); }
