// Whole tokens in a buffer, found through its whitespace bitmap: a bit for
// each byte, set for whitespace, and every bit from the data's end on set,
// so that a search for whitespace always stops there.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/portable.h"

namespace bank {

struct token_view {
  const char* data;
  const std::uint64_t* space;  // the whitespace bitmap of data
  std::size_t pos;             // next byte to read
  std::size_t end;             // end of the data; bits from here on are set
  std::uint64_t base;          // the input offset of data[0]

  // The first byte at or after i that is no whitespace, or end.
  std::size_t next_nonspace(std::size_t i) const {
    if (i >= end) return end;
    std::size_t k = i / 64;
    std::uint64_t w = ~space[k] & (~std::uint64_t{0} << (i % 64));
    while (w == 0) {
      if (++k * 64 >= end) return end;
      w = ~space[k];
    }
    const std::size_t at = k * 64 + static_cast<std::size_t>(__builtin_ctzll(w));
    return at < end ? at : end;
  }
  // The first whitespace byte at or after i, or end.
  std::size_t next_space(std::size_t i) const {
    std::size_t k = i / 64;
    std::uint64_t w = space[k] & (~std::uint64_t{0} << (i % 64));
    while (w == 0) w = space[++k];  // the bits from end on stop this
    return k * 64 + static_cast<std::size_t>(__builtin_ctzll(w));
  }
  // Words one after another, from one load of the bitmap while they lie
  // within it: the search for the next word then waits on a shift of the
  // bits already loaded, not on a load.
  struct word_cursor {
    std::uint64_t bits;  // whitespace bits from `at` on; zeros past the load
    std::size_t at;
  };
  word_cursor words_from(std::size_t at) const {
    assert(at <= end);  // the load below reads the bitmap's extra word at most
    std::uint64_t w = 0;
    if constexpr (word_loads) {
      std::memcpy(&w, reinterpret_cast<const char*>(space) + at / 8, sizeof w);
      w >>= at % 8;  // the bits of `at` and the next 56 bytes at least
    }
    return {w, at};
  }
  // The word after c.at from the bits loaded, when it starts one byte on
  // and ends within them; then c moves past it. Bits past the load are
  // zeros, which read as no whitespace: a word whose end lies past them
  // is not taken. Bits are kept up to the end of the data (where they are
  // set), so a word is taken only from inside it.
  bool loaded_word(word_cursor& c, std::size_t& first, std::size_t& last) const {
    if (c.at < end && (c.bits & 3) == 1 && (c.bits >> 2) != 0) {
      first = c.at + 1;
      const auto n = static_cast<std::size_t>(std::countr_zero(c.bits >> 2));
      last = first + 1 + n;
      c.bits >>= n + 2;  // at most 63: a set bit lies in the 62 shifted
      c.at = last;
      return true;
    }
    return false;
  }
  // The word after `at`: its first byte, and the whitespace byte after it
  // (or end). Most often it starts one byte on and ends within a few
  // dozen; then one load of the bitmap from `at` on tells both, and the
  // position of the word after it does not wait on a search.
  void word_after(std::size_t at, std::size_t& first, std::size_t& last) const {
    word_cursor c = words_from(at);
    if (loaded_word(c, first, last)) [[likely]] return;
    first = next_nonspace(at);
    last = next_space(first);
  }
  // The next word, as word_after finds it, from the bits already loaded
  // where they hold it.
  void next_word(word_cursor& c, std::size_t& first, std::size_t& last) const {
    if (loaded_word(c, first, last)) [[likely]] return;
    word_after(c.at, first, last);
    c = words_from(last < end ? last : end);
  }
};

}  // namespace bank
