// The whitespace that separates tokens.
#pragma once

#include "base/portable.h"

#include <array>
#include <cstdint>

#if BANK_SSE2
#include <emmintrin.h>
#endif

namespace bank {

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline constexpr std::array<bool, 256> space_table = [] {
  std::array<bool, 256> t{};
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

inline bool is_space(char c) { return space_table[static_cast<unsigned char>(c)]; }

// For the 64 bytes at p: bit i of `space` set when p[i] is whitespace, of
// `newline` when it is a line feed.
struct block_masks {
  std::uint64_t space;
  std::uint64_t newline;
};

inline block_masks classify_block(const char* p) {
#if BANK_SSE2
  block_masks m{0, 0};
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    // Tab to carriage return (9 to 13) moved to -128..-124, the only bytes below -123.
    const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - 9)));
    const __m128i control = _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x85)));
    const __m128i feed = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    const auto space = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(blank, control)));
    const auto newline = static_cast<std::uint32_t>(_mm_movemask_epi8(feed));
    m.space |= std::uint64_t{space} << (16 * i);
    m.newline |= std::uint64_t{newline} << (16 * i);
  }
  return m;
#else
  block_masks m{0, 0};
  for (int i = 0; i < 64; ++i) {
    m.space |= std::uint64_t{is_space(p[i])} << i;
    m.newline |= std::uint64_t{p[i] == '\n'} << i;
  }
  return m;
#endif
}

}  // namespace bank
