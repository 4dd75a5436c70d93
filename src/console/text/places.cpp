#include "console/text/places.h"

#include <bit>
#include <cstdint>

#include "base/check.h"

namespace bank {

// The line feeds of every block the input passes.
// Added up a byte at a time across words, which needs no popcount
// instruction (the baseline x86-64 has none, and std::popcount becomes a
// call per word): eight-bit counts are summed for up to 31 words before
// they could overflow.
std::uint64_t count_ones(const std::uint64_t* words, std::size_t n) {
  constexpr std::uint64_t m1 = 0x5555555555555555;
  constexpr std::uint64_t m2 = 0x3333333333333333;
  constexpr std::uint64_t m4 = 0x0f0f0f0f0f0f0f0f;
  std::uint64_t ones = 0;
  for (std::size_t i = 0; i < n;) {
    std::uint64_t sum = 0;  // eight byte-wide counts
    for (const std::size_t stop = std::min(n, i + 31); i < stop; ++i) {
      std::uint64_t x = words[i];
      x -= (x >> 1) & m1;
      x = (x & m2) + ((x >> 2) & m2);
      sum += (x + (x >> 4)) & m4;
    }
    // The eight counts, at most 31 * 8 each: pairwise into four 16-bit
    // ones, then all four into the top sixteen bits.
    sum = (sum & 0x00ff00ff00ff00ff) + ((sum >> 8) & 0x00ff00ff00ff00ff);
    ones += (sum * 0x0001000100010001) >> 48;
  }
  return ones;
}

void places::restart(std::string name, std::uint64_t offset, std::uint64_t input_start) {
  BANK_ASSERT(input_start <= offset);
  inputs_.clear();
  inputs_.push_back({std::move(name), input_start});
  held_ = {0, 1, offset};
  first_line_start_ = offset;
}

void places::resume_at(std::uint64_t offset, std::uint64_t line, std::uint64_t line_start) {
  BANK_ASSERT(line_start <= offset);
  held_ = {held_.input, line, line_start};
  first_line_start_ = line_start;
}

std::size_t places::input_of(std::uint64_t at) const {
  std::size_t in = inputs_.size() - 1;
  while (inputs_[in].start > at) --in;
  return in;
}

place places::of(std::uint64_t at, std::uint64_t base, const std::uint64_t* bits) const {
  const std::size_t in = input_of(at);
  // Bytes before the buffer that are still asked about are the digits of a
  // long number, which hold no line feed; their place was kept for them.
  // The buffer's first byte may begin an input that was opened after the
  // place was kept: it is counted below.
  if (at < base) return held_;
  // Count line feeds from the buffer's start, or from the input's, if later.
  const bool fresh = inputs_[in].start >= base;
  const auto lo = static_cast<std::size_t>((fresh ? inputs_[in].start : base) - base);
  const auto hi = static_cast<std::size_t>(at - base);
  std::uint64_t lines = 0;
  std::size_t last = SIZE_MAX;  // the last line feed in [lo, hi)
  if (lo < hi) {
    const std::size_t first_word = lo / 64;
    const std::size_t last_word = (hi - 1) / 64;
    // The bits of the line feeds before lo and from hi on, in the end words.
    const std::uint64_t before = bits[first_word] & ~(~std::uint64_t{0} << (lo % 64));
    const std::uint64_t after =
        hi % 64 == 0 ? 0 : bits[last_word] & (~std::uint64_t{0} << (hi % 64));
    // The last line feed first, then the count up to its word: the words
    // after it hold none, so each word is read once, however long a run
    // without line feeds (a long word) the buffer holds.
    std::size_t k = last_word + 1;
    while (k-- > first_word) {
      std::uint64_t w = bits[k];
      if (k == first_word) w &= ~before;
      if (k == last_word) w &= ~after;
      if (w != 0) {
        last = k * 64 + 63 - static_cast<std::size_t>(std::countl_zero(w));
        break;
      }
    }
    if (last != SIZE_MAX) {
      const std::uint64_t cut = k == last_word ? after : 0;
      lines = count_ones(bits + first_word, k - first_word + 1) -
              static_cast<std::uint64_t>(std::popcount(before) + std::popcount(cut));
    }
  }
  const std::uint64_t line = fresh ? 1 + lines : held_.line + lines;
  const std::uint64_t start =
      last != SIZE_MAX ? base + last + 1 : fresh ? inputs_[in].start : held_.line_start;
  return {in, line, start};
}

}  // namespace bank
