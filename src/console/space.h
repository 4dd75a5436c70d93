// The whitespace that separates tokens.
#pragma once

#include <array>

namespace bank {

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline constexpr std::array<bool, 256> space_table = [] {
  std::array<bool, 256> t{};
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

inline bool is_space(char c) { return space_table[static_cast<unsigned char>(c)]; }

}  // namespace bank
