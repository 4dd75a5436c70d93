#include "console/text/parse.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

namespace bank {
namespace {

constexpr bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Passes over a sign, if one leads; true when it was '-'.
inline bool take_sign(const char*& p) {
  const bool neg = *p == '-';
  if (neg || *p == '+') ++p;
  return neg;
}

// Powers of ten that binary32 and binary64 hold exactly.
constexpr float pow10_f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr double pow10_d[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// An exponent's digits stop counting here: no input is long enough for the
// digits before the exponent to move the value back into range from it.
constexpr std::int64_t exp_cap = 100'000'000'000'000'000;

// The double is within half an ulp of the true value, and every binary32
// midpoint is a double, so narrowing can go wrong only when the double sits
// exactly on a midpoint (dropped bits 1000...0) or outside the normal range.
bool narrows_exactly(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const double mag = d < 0 ? -d : d;
  if (!(mag >= static_cast<double>(std::numeric_limits<float>::min()) &&
        mag <= static_cast<double>(std::numeric_limits<float>::max())))
    return false;
  return (bits & 0x1fff'ffffu) != 0x1000'0000u;
}

// m * 10^e10 where one correctly rounded operation on exact operands gives
// it; false where it does not.
inline bool exact_product(std::uint64_t m, std::int64_t e10, bool neg, float& value) {
  if (m <= (std::uint64_t{1} << 24) && e10 >= -10 && e10 <= 10) {
    float f = static_cast<float>(m);
    f = e10 >= 0 ? f * pow10_f[e10] : f / pow10_f[-e10];
    value = neg ? -f : f;
    return true;
  }
  if (m <= (std::uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
    double d = static_cast<double>(m);
    d = e10 >= 0 ? d * pow10_d[e10] : d / pow10_d[-e10];
    if (narrows_exactly(d)) {
      const auto f = static_cast<float>(d);
      value = neg ? -f : f;
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// How many of the eight bytes in w (the first in the lowest byte) lead as
// digits. A digit has high nibble 3, and adding 6 keeps it 3; a carry out
// of a byte that is no digit only spoils the bytes after it.
[[maybe_unused]] inline int leading_digits(std::uint64_t w) {
  constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0u;
  constexpr std::uint64_t threes = 0x3030303030303030u;
  const std::uint64_t off = ((w & high) ^ threes) | (((w + 0x0606060606060606u) & high) ^ threes);
  // A set high bit in every byte that is not zero, that is, no digit.
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t bad = (((off & low7) + low7) | off) & ~low7;
  return bad == 0 ? 8 : std::countr_zero(bad) / 8;
}

// A plain amount of `digits` digits, `fraction` of them after the point,
// worth m / 10^fraction, that ends at `end`: its value, or nullptr when it
// has no digit, goes on with an exponent, or needs the exact conversion.
inline const char* plain_value(const char* end, int digits, std::uint64_t m, int fraction, bool neg,
                               float& value) {
  if (digits == 0 || *end == 'e' || *end == 'E') return nullptr;
  if (m == 0) {
    value = neg ? -0.0f : 0.0f;
    return end;
  }
  if (m <= (std::uint64_t{1} << 24) && fraction <= 7) {
    const float f = quotient_pow10(static_cast<std::uint32_t>(m), fraction);
    value = neg ? -f : f;
    return end;
  }
  return exact_product(m, -fraction, neg, value) ? end : nullptr;
}

}  // namespace

namespace {

// The plain parse, and with `Digits` what a reply needs to reuse the whole
// part's digits: the reader's own calls do without.
template <bool Digits>
inline const char* parse_plain(const char* p, amount& a) {
  float& value = a.value;
  const bool neg = take_sign(p);
  if constexpr (Digits) {
    a.size = 0;
    a.negative = neg;
  }
  if constexpr (word_loads) {
    // Up to seven digits on each side of the point, eight bytes at a time.
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const int whole = leading_digits(w);
    if (whole < 8) {
      std::uint64_t m = whole > 0 ? detail::digits_value(w, whole) : 0;
      if constexpr (Digits) {
        // Digits a reply can print as they are: some, and no leading zero.
        a.digits = p;
        a.whole = static_cast<std::uint32_t>(m);
        a.size = whole == 1 || (whole > 1 && *p != '0') ? static_cast<std::uint32_t>(whole) : 0;
      }
      const char* q = p + whole;
      int fraction = 0;
      if (*q == '.') {
        std::memcpy(&w, q + 1, 8);
        fraction = leading_digits(w);
        if (fraction < 8) {
          if (fraction > 0) m = m * detail::pow10_u[fraction] + detail::digits_value(w, fraction);
          q += 1 + fraction;
        }
      }
      if (fraction < 8) return plain_value(q, whole + fraction, m, fraction, neg, value);
    }
  }
  std::uint64_t m = 0;  // wraps on long texts, which are rejected below
  int digits = 0;
  int fraction = 0;
  for (; is_digit(*p); ++p, ++digits) m = m * 10 + static_cast<unsigned>(*p - '0');
  if (*p == '.') {
    for (++p; is_digit(*p); ++p, ++digits, ++fraction) m = m * 10 + static_cast<unsigned>(*p - '0');
  }
  if (digits > 19) return nullptr;
  return plain_value(p, digits, m, fraction, neg, value);
}

}  // namespace

const char* parse_plain_amount(const char* p, float& value) {
  amount a;
  const char* const end = parse_plain<false>(p, a);
  value = a.value;
  return end;
}

const char* parse_plain_amount(const char* p, amount& a) { return parse_plain<true>(p, a); }

const char* count_scanner::feed(const char* p, const char* last) {
  const char* const first = p;
  constexpr std::int64_t limit = std::int64_t{1} << 31;
  switch (phase_) {
    case phase::start:
      if (p == last) return p;
      neg_ = take_sign(p);
      phase_ = phase::digits;
      [[fallthrough]];
    case phase::digits:
      for (; p != last && is_digit(*p); ++p) {
        any_ = true;
        // Saturate just past the range so that any number of digits stays defined.
        if (value_ <= limit) value_ = value_ * 10 + (*p - '0');
      }
      if (p != last) phase_ = phase::done;
      break;
    case phase::done:
      break;
  }
  taken_ += static_cast<std::uint64_t>(p - first);
  return p;
}

std::errc count_scanner::finish(std::int32_t& value) const {
  if (!any_) return std::errc::invalid_argument;
  constexpr std::int64_t limit = std::int64_t{1} << 31;
  if (value_ > (neg_ ? limit : limit - 1)) return std::errc::result_out_of_range;
  value = static_cast<std::int32_t>(neg_ ? -value_ : value_);
  return {};
}

// Takes a run of digits. Long runs cost a compare a byte: leading zeros are
// only counted, and digits past the kept ones only decide the sticky bit.
const char* amount_scanner::digits(const char* p, const char* last, bool fraction) {
  if (p != last && is_digit(*p)) any_ = true;
  if (sig_ == 0) {
    const char* const first = p;
    while (p != last && *p == '0') ++p;
    if (fraction) lead_ += p - first;
  }
  for (; p != last && is_digit(*p) && sig_ < kept_digits; ++p) {
    const auto d = static_cast<unsigned>(*p - '0');
    if (nd_ < 19) {
      m_ = m_ * 10 + d;
      ++nd_;
    } else if (d != 0) {
      dropped_ = true;
    }
    digits_[sig_++] = *p;
    whole_sig_ += !fraction;
  }
  const char* const rest = p;
  bool nonzero = false;
  for (; p != last && is_digit(*p); ++p) nonzero |= *p != '0';
  sticky_ |= nonzero;
  dropped_ |= nonzero;
  sig_ += p - rest;
  if (!fraction) whole_sig_ += p - rest;
  return p;
}

const char* amount_scanner::feed(const char* p, const char* last) {
  const char* const first = p;
  switch (phase_) {
    case phase::start:
      if (p == last) break;
      neg_ = take_sign(p);
      phase_ = phase::whole;
      [[fallthrough]];
    case phase::whole:
      p = digits(p, last, false);
      if (p == last) break;
      if (*p != '.') goto mantissa_end;
      ++p;
      phase_ = phase::fraction;
      [[fallthrough]];
    case phase::fraction:
      p = digits(p, last, true);
      if (p == last) break;
    mantissa_end:
      if (!any_ || (*p != 'e' && *p != 'E')) {
        phase_ = phase::done;
        break;
      }
      ++p;
      phase_ = phase::exp_mark;
      [[fallthrough]];
    case phase::exp_mark:
      if (p == last) break;
      exp_neg_ = take_sign(p);
      phase_ = phase::exp_digits;
      [[fallthrough]];
    case phase::exp_digits:
      for (; p != last && is_digit(*p); ++p) {
        exp_any_ = true;
        if (exp_ < exp_cap) exp_ = exp_ * 10 + (*p - '0');
      }
      phase_ = p == last ? phase::exp_digits : phase::done;
      break;
    case phase::done:
      break;
  }
  taken_ += static_cast<std::uint64_t>(p - first);
  return p;
}

std::errc amount_scanner::finish(float& value) const {
  if (!any_) return std::errc::invalid_argument;
  if (sig_ == 0) {  // every digit was zero, whatever the exponent
    value = neg_ ? -0.0f : 0.0f;
    return {};
  }
  const std::int64_t exp = exp_any_ ? (exp_neg_ ? -exp_ : exp_) : 0;
  // The value is 0.DIGITS times 10^point.
  const std::int64_t point = (whole_sig_ > 0 ? whole_sig_ : -lead_) + exp;

  // Without dropped digits the value is m_ times 10^(point - nd_) exactly.
  if (!dropped_ && exact_product(m_, point - nd_, neg_, value)) return {};

  // At least 10^(point-1): from 10^39 on, beyond the largest binary32.
  if (point > 39) return std::errc::result_out_of_range;
  // Below 10^point: at 10^-46 and less, under half the smallest subnormal.
  if (point < -45) {
    value = neg_ ? -0.0f : 0.0f;
    return {};
  }
  // Everything else: the kept digits, a 1 behind them standing for the
  // nonzero digits that were dropped, and the exponent, converted exactly.
  char text[kept_digits + 32];
  char* t = text;
  *t++ = '0';
  *t++ = '.';
  const auto kept = static_cast<std::size_t>(sig_ < kept_digits ? sig_ : kept_digits);
  std::memcpy(t, digits_, kept);
  t += kept;
  if (sticky_) *t++ = '1';
  *t++ = 'e';
  t = std::to_chars(t, text + sizeof text, point).ptr;
  float f = 0;
  const auto r = std::from_chars(text, t, f, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    if (point > 0) return std::errc::result_out_of_range;
    f = 0.0f;  // underflow
  }
  value = neg_ ? -f : f;
  return {};
}

parse_result parse_count(const char* first, const char* last, std::int32_t& value) {
  count_scanner s;
  const char* p = s.feed(first, last);
  const std::errc ec = s.finish(value);
  return {ec == std::errc::invalid_argument ? first : p, ec};
}

parse_result parse_amount(const char* first, const char* last, float& value) {
  amount_scanner s;
  const char* p = s.feed(first, last);
  const std::errc ec = s.finish(value);
  return {ec == std::errc::invalid_argument ? first : p, ec};
}

}  // namespace bank
