#include "console/parse.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace bank {
namespace {

constexpr bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Powers of ten that binary32 and binary64 hold exactly.
constexpr float pow10_f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr double pow10_d[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Saturates long exponents; no binary32 needs a decimal exponent near this.
constexpr std::int64_t exp_cap = 100'000'000;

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

}  // namespace

parse_result parse_count(const char* first, const char* last, std::int32_t& value) {
  const char* p = first;
  bool neg = false;
  if (p != last && (*p == '+' || *p == '-')) {
    neg = *p == '-';
    ++p;
  }
  if (p == last || !is_digit(*p)) return {first, std::errc::invalid_argument};
  constexpr std::int64_t limit = std::int64_t{1} << 31;
  std::int64_t v = 0;
  for (; p != last && is_digit(*p); ++p) {
    // Saturate just past the range so that any number of digits stays defined.
    if (v <= limit) v = v * 10 + (*p - '0');
  }
  if (v > (neg ? limit : limit - 1)) return {p, std::errc::result_out_of_range};
  value = static_cast<std::int32_t>(neg ? -v : v);
  return {p, std::errc{}};
}

parse_result parse_amount(const char* first, const char* last, float& value) {
  const char* p = first;
  bool neg = false;
  if (p != last && (*p == '+' || *p == '-')) {
    neg = *p == '-';
    ++p;
  }
  const char* const number = p;
  std::uint64_t m = 0;      // up to 19 significant digits
  int nd = 0;               // significant digits held in m
  std::int64_t exp10 = 0;   // value = m * 10^exp10, give or take dropped digits
  bool dropped = false;     // a nonzero digit did not fit in m
  bool any = false;

  // Takes one digit into m; false when m is full and the digit is dropped.
  auto take = [&](char c) {
    any = true;
    const auto d = static_cast<unsigned>(c - '0');
    if (nd == 19) {
      dropped |= d != 0;
      return false;
    }
    if (m != 0 || d != 0) {  // leading zeros are not significant
      m = m * 10 + d;
      ++nd;
    }
    return true;
  };
  for (; p != last && is_digit(*p); ++p) {
    if (!take(*p) && exp10 < exp_cap) ++exp10;  // a dropped digit still counts
  }
  if (p != last && *p == '.') {
    ++p;
    for (; p != last && is_digit(*p); ++p) {
      if (take(*p) && exp10 > -exp_cap) --exp10;
    }
  }
  if (!any) return {first, std::errc::invalid_argument};
  const char* const mantissa_end = p;

  const char* text_end = mantissa_end;  // what the exact conversion gets to see
  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    bool eneg = false;
    if (p != last && (*p == '+' || *p == '-')) {
      eneg = *p == '-';
      ++p;
    }
    std::int64_t e = 0;
    const char* const edigits = p;
    for (; p != last && is_digit(*p); ++p) {
      if (e < exp_cap) e = e * 10 + (*p - '0');
    }
    if (p != edigits) {
      text_end = p;
      exp10 += eneg ? -e : e;
    }
  }

  if (m == 0) {  // every digit was zero, whatever the exponent
    value = neg ? -0.0f : 0.0f;
    return {p, std::errc{}};
  }
  if (!dropped) {
    // Both operands exact, one correctly rounded operation.
    if (m <= (std::uint64_t{1} << 24) && exp10 >= -10 && exp10 <= 10) {
      float f = static_cast<float>(m);
      f = exp10 >= 0 ? f * pow10_f[exp10] : f / pow10_f[-exp10];
      value = neg ? -f : f;
      return {p, std::errc{}};
    }
    if (m <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
      double d = static_cast<double>(m);
      d = exp10 >= 0 ? d * pow10_d[exp10] : d / pow10_d[-exp10];
      if (narrows_exactly(d)) {
        const auto f = static_cast<float>(d);
        value = neg ? -f : f;
        return {p, std::errc{}};
      }
    }
  }

  // Everything else: the text has been checked, so the library sees only
  // digits, one point and an exponent, never "inf", "nan" or hex.
  float f = 0;
  const auto r = std::from_chars(number, text_end, f, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range either way: the leading digit's exponent tells which.
    if (nd + exp10 > 0) return {p, std::errc::result_out_of_range};
    f = 0.0f;
  }
  value = neg ? -f : f;
  return {p, std::errc{}};
}

}  // namespace bank
