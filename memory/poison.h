// SPDX-License-Identifier: Apache-2.0
// Makes arena memory visible to AddressSanitizer or Valgrind memcheck: the
// bytes an allocation's rounding leaves over, at least 1 MiB past the
// newest allocation of each block, and what kesFree takes back (all of an
// allocation up to 2 MiB, the first 2 MiB of a larger one) are
// inaccessible, so a caller's run past its allocation or use after kesFree
// is reported at the faulty line. The rest of a block, never near an
// allocation, stays as the heap gave it: a block costs nothing to poison
// until it is used. Compiles to nothing unless the library is built with
// AddressSanitizer or with the MVSUPPORT_VALGRIND option.
#pragma once

#include <stddef.h>

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define MEMORY_POISON_ASAN 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(MEMORY_POISON_ASAN)
#  define MEMORY_POISON_ASAN 1
#endif

#if defined(MEMORY_POISON_ASAN)
#  include <sanitizer/asan_interface.h>
#elif defined(MVSUPPORT_VALGRIND)
#  include <valgrind/memcheck.h>
#endif

#if defined(MEMORY_POISON_ASAN) || defined(MVSUPPORT_VALGRIND)
constexpr bool MEMORY_POISONING = true;
#else
constexpr bool MEMORY_POISONING = false;
#endif

// Nobody may touch these bytes until they are handed out.
static inline void memoryPoison(const void* p, size_t n) {
#if defined(MEMORY_POISON_ASAN)
    __asan_poison_memory_region(p, n);
#elif defined(MVSUPPORT_VALGRIND)
    VALGRIND_MAKE_MEM_NOACCESS(p, n);
#else
    (void)p;
    (void)n;
#endif
}

// Handed out: the caller may write them; their content is undefined.
static inline void memoryUnpoison(const void* p, size_t n) {
#if defined(MEMORY_POISON_ASAN)
    __asan_unpoison_memory_region(p, n);
#elif defined(MVSUPPORT_VALGRIND)
    VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}
