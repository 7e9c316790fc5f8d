// Memory a pool keeps for later use, marked unusable for AddressSanitizer while it waits, so
// that a late access to it is still reported; nothing in other builds.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TOLP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLP_ASAN 1
#endif
#endif
#ifdef TOLP_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace tolp::kernel {

inline void PoisonMemory([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t size) {
#ifdef TOLP_ASAN
  ASAN_POISON_MEMORY_REGION(p, size);
#endif
}

inline void UnpoisonMemory([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t size) {
#ifdef TOLP_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, size);
#endif
}

}  // namespace tolp::kernel
