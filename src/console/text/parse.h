// Parsing of counts and amounts.
//
// Both follow one rule: a number ends at the first byte that cannot continue
// it, and that byte is left for the caller. The scanners take the bytes a
// piece at a time, as they arrive, and keep a bounded state whatever the
// length of the number: digits beyond those that can decide the value are
// counted, not kept. They never allocate and never throw.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "base/portable.h"
#include "console/text/format.h"

#if BANK_SSE2 && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace bank {

struct parse_result {
  const char* ptr;  // one past the last byte taken into the number
  std::errc ec;     // {} on success
};

// `[+-]digits` as a signed 32-bit count, a piece at a time.
class count_scanner {
 public:
  // Takes bytes from [first, last) and returns where it stopped: before the
  // first byte that cannot continue the count (then done() is true), or at
  // `last`, when the count may go on in the next piece.
  const char* feed(const char* first, const char* last);
  bool done() const { return phase_ == phase::done; }
  // The outcome once no more bytes can come: invalid_argument when there is
  // no digit at the start, result_out_of_range outside int32_t.
  std::errc finish(std::int32_t& value) const;
  std::uint64_t taken() const { return taken_; }  // bytes taken so far

 private:
  enum class phase : std::uint8_t { start, digits, done };
  phase phase_ = phase::start;
  bool neg_ = false;
  bool any_ = false;
  std::int64_t value_ = 0;  // saturates just past the range
  std::uint64_t taken_ = 0;
};

// An amount: `[+-]`, digits with at most one '.', at least one digit, then an
// optional exponent. Once a digit has been seen, an 'e' or 'E' and one sign
// after it are always taken, even with no exponent digit behind them; the
// value is then that of the text before the 'e'. The value is the text
// rounded correctly to binary32, for any number of digits and any exponent.
class amount_scanner {
 public:
  const char* feed(const char* first, const char* last);  // as count_scanner's
  bool done() const { return phase_ == phase::done; }
  // invalid_argument: no amount at the start. result_out_of_range: the
  // magnitude rounds to infinity. Amounts that underflow give zero or a
  // subnormal, without an error.
  std::errc finish(float& value) const;
  std::uint64_t taken() const { return taken_; }
  bool has_digits() const { return any_; }

  // Significant digits kept: every binary32 midpoint has at most 113, so
  // the first 120 and whether a nonzero digit follows decide the rounding.
  static constexpr int kept_digits = 120;

 private:
  enum class phase : std::uint8_t { start, whole, fraction, exp_mark, exp_digits, done };
  const char* digits(const char* p, const char* last, bool fraction);

  phase phase_ = phase::start;
  bool neg_ = false;
  bool any_ = false;           // a digit was seen
  bool dropped_ = false;       // a nonzero digit did not fit in m_
  bool sticky_ = false;        // a nonzero digit did not fit in digits_
  bool exp_neg_ = false;
  bool exp_any_ = false;       // an exponent digit was seen
  int nd_ = 0;                 // significant digits in m_, at most 19
  std::uint64_t m_ = 0;        // the first 19 significant digits
  std::int64_t sig_ = 0;       // significant digits seen
  std::int64_t whole_sig_ = 0; // of which before the point
  std::int64_t lead_ = 0;      // zeros after the point before the first significant digit
  std::int64_t exp_ = 0;       // the exponent's digits, saturated far beyond any input
  std::uint64_t taken_ = 0;
  char digits_[kept_digits];   // the first significant digits, as text
};

// Bytes parse_plain_amount may read from its text's start, whatever the
// text: a sign, eight bytes of whole digits, a point and eight bytes more.
inline constexpr std::size_t plain_amount_reach = 18;

// The common amount at once: a sign, at most 19 digits with a point among
// them, no exponent, followed by a byte that cannot continue it (`text` must
// have one, and plain_amount_reach readable bytes). Returns the end of the
// amount, or nullptr for any other text, which the scanner then takes.
const char* parse_plain_amount(const char* text, float& value);
// The same, with the whole part's digits for the reply where it can reuse them.
const char* parse_plain_amount(const char* text, amount& a);

// Bytes parse_word_amount may read from its word's start, whatever the
// word: sixteen at once, then eight from after a point among them.
inline constexpr std::size_t word_amount_reach = 24;

// m / 10^k correctly rounded to binary32, for m up to 2^24 and k up to 7, by
// a multiplication instead of a division, which would wait three times as
// long: the double product with the rounded reciprocal lies within 2^-52 of
// the quotient (relative), while such a quotient is never a binary32
// midpoint and lies at least 2^-48 from every one, so narrowing rounds the
// product as it would the quotient.
inline float quotient_pow10(std::uint32_t m, int k) {
  static constexpr double inverse[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
  return static_cast<float>(static_cast<double>(m) * inverse[k]);
}

namespace detail {

// The value of the first n (1 to 8) digits in w, eight at a time.
inline std::uint64_t digits_value(std::uint64_t w, int n) {
  w = (w << (8 * (8 - n))) & 0x0F0F0F0F0F0F0F0Fu;  // leading zeros fill the low bytes
  w = (w * 2561) >> 8;
  w = ((w & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return ((w & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
}

constexpr std::uint64_t pow10_u[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// ceil(2^64 / 10^k) for k from 1 to 7; k = 0 has none (it would be 2^64).
constexpr std::uint64_t reciprocal_pow10(int k) {
  return ~std::uint64_t{0} / pow10_u[k] + 1;
}
constexpr std::uint64_t inverse_pow10_u[] = {0,
                                             reciprocal_pow10(1),
                                             reciprocal_pow10(2),
                                             reciprocal_pow10(3),
                                             reciprocal_pow10(4),
                                             reciprocal_pow10(5),
                                             reciprocal_pow10(6),
                                             reciprocal_pow10(7)};

// m / 10^k, cut, for m up to 2^24 and k up to 7, by one wide
// multiplication: with r = ceil(2^64 / d) = (2^64 + e) / d, e < d, the
// product's high half is floor(m / d + m e / (d 2^64)), and m e < 2^48 keeps
// the error below the 1/d that separates m / d from the next whole number.
inline std::uint64_t quotient_pow10_u(std::uint64_t m, int k) {
  assert(m <= (std::uint64_t{1} << 24) && k >= 0 && k <= 7);
  const auto high = static_cast<std::uint64_t>(
      (static_cast<unsigned __int128>(m) * inverse_pow10_u[k]) >> 64);
  return k == 0 ? m : high;
}

}  // namespace detail

// The fast path for an amount whose word the caller has already found: true
// when the `size` bytes at `text` are a plain amount and nothing else (a
// sign, at most seven digits on each side of an optional point, at least
// one digit), then `a` is as parse_plain_amount sets it and the amount ends
// with the word. False for any other word, which parse_plain_amount and the
// scanner then take: a longer one, an exponent, bytes after the number, a
// value that needs the exact conversion. Needs word_amount_reach readable
// bytes at `text`. Inline: it runs for nearly every command.
inline bool parse_word_amount(const char* text, std::size_t size, amount& a) {
#if BANK_SSE2 && defined(__x86_64__)
  if constexpr (word_loads) {
    if (size == 0 || size > 16) return false;
    // Which of the sixteen bytes loaded are digits, and which points.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i off = _mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8('0')), _mm_set1_epi8(-128));
    const auto digits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmplt_epi8(off, _mm_set1_epi8(static_cast<char>(-128 + 10)))));
    const auto points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
    const bool neg = text[0] == '-';
    const unsigned sign = neg || text[0] == '+';
    // The word after its sign must be digits and at most one point.
    const unsigned body = ((1u << size) - 1) & ~sign;
    const unsigned point = points & body;
    if (((digits | point) & body) != body || (point & (point - 1)) != 0) return false;
    // Where the point is, or the word's end: the bit past the word stands in.
    const auto dot = static_cast<unsigned>(std::countr_zero(point | (1u << size)));
    const unsigned whole = dot - sign;
    const unsigned fraction = static_cast<unsigned>(size) - dot - (point != 0);
    if (whole > 7 || fraction > 7 || whole + fraction == 0) return false;
    const char* const first = text + sign;
    std::uint64_t w;
    std::memcpy(&w, first, 8);
    const unsigned n = whole + fraction;
    std::uint64_t m;
    if (n <= 8) [[likely]] {
      // The digits as one run: from the point on, the bytes one further on
      // close the gap it leaves (with no point they lie past the digits).
      std::uint64_t after;
      std::memcpy(&after, first + 1, 8);
      const std::uint64_t tail = ~std::uint64_t{0} << (8 * whole);
      m = detail::digits_value((w & ~tail) | (after & tail), static_cast<int>(n));
    } else {
      // Nine digits or more: at least two on each side of the point.
      const std::uint64_t high = detail::digits_value(w, static_cast<int>(whole));
      std::memcpy(&w, text + dot + 1, 8);
      m = high * detail::pow10_u[fraction] + detail::digits_value(w, static_cast<int>(fraction));
    }
    if (m > (std::uint64_t{1} << 24)) return false;  // the exact conversion's
    // Its whole part's value, for the reply: the digits before the point.
    const std::uint64_t whole_value = detail::quotient_pow10_u(m, static_cast<int>(fraction));
    const float f = quotient_pow10(static_cast<std::uint32_t>(m), static_cast<int>(fraction));
    a.value = neg ? -f : f;
    a.negative = neg;
    a.digits = first;
    a.whole = static_cast<std::uint32_t>(whole_value);
    a.size = whole == 1 || (whole > 1 && *first != '0') ? whole : 0;
    return true;
  }
#else
  (void)text;
  (void)size;
  (void)a;
#endif
  return false;
}

// The scanners on one complete text, for callers that have it all.
parse_result parse_count(const char* first, const char* last, std::int32_t& value);
parse_result parse_amount(const char* first, const char* last, float& value);

}  // namespace bank
