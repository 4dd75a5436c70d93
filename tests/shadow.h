// BANK_SHADOW is defined where a sanitizer keeps shadow memory, which
// swamps memory figures and page counts and reserves more address space
// than any limit a test sets.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BANK_SHADOW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BANK_SHADOW 1
#endif
#endif
