// Marking memory that holds no object, so that AddressSanitizer reports a read
// of it as a use after free; without the sanitizer the marks cost nothing.
// For the parser's own stores, which keep freed room for reuse instead of
// giving it back to the allocator (internal, not installed).
#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EXPRPARSER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(EXPRPARSER_ASAN)
#define EXPRPARSER_ASAN 1
#endif
#ifdef EXPRPARSER_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace exprparser {

inline void PoisonMemory(const volatile void *memory, std::size_t bytes) {
#ifdef EXPRPARSER_ASAN
    ASAN_POISON_MEMORY_REGION(memory, bytes);
#else
    (void)memory;
    (void)bytes;
#endif
}

inline void UnpoisonMemory(const volatile void *memory, std::size_t bytes) {
#ifdef EXPRPARSER_ASAN
    ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#else
    (void)memory;
    (void)bytes;
#endif
}

} // namespace exprparser
