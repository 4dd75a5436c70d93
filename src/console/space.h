// The whitespace that separates tokens.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace bank {

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline constexpr std::array<bool, 256> space_table = [] {
  std::array<bool, 256> t{};
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

inline bool is_space(char c) { return space_table[static_cast<unsigned char>(c)]; }

// The first whitespace byte at or after `p`, eight bytes at a time. The
// caller guarantees a whitespace byte ahead and 7 readable bytes after it.
inline const char* find_space(const char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    for (;; p += 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      // The lowest byte flagged here is exactly the first byte below 0x21.
      const std::uint64_t low = (w - 0x2121212121212121u) & ~w & 0x8080808080808080u;
      if (low == 0) continue;
      p += std::countr_zero(low) / 8;
      if (is_space(*p)) return p;
      break;  // a control byte inside a word: go on a byte at a time
    }
  }
  while (!is_space(*p)) ++p;
  return p;
}

}  // namespace bank
