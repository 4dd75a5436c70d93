// Which of the processor-specific paths are built. Each has a portable
// twin; -DBANK_PORTABLE=ON (CMake) builds the twins instead, on any
// machine, so that CI runs every test through them too.
#pragma once

#include <bit>

#ifndef BANK_PORTABLE
#define BANK_PORTABLE 0
#endif

// 16-byte compares for classifying input and formatting digits.
#if defined(__SSE2__) && !BANK_PORTABLE
#define BANK_SSE2 1
#else
#define BANK_SSE2 0
#endif

// Memory from mmap(2), remapped as it grows; new and copies otherwise.
#if defined(__linux__) && !BANK_PORTABLE
#define BANK_MMAP 1
#else
#define BANK_MMAP 0
#endif

namespace bank {

// Eight bytes loaded at once and read as a little-endian word: digit runs,
// bitmaps, hashed names. Byte by byte otherwise.
inline constexpr bool word_loads = std::endian::native == std::endian::little && !BANK_PORTABLE;

}  // namespace bank
