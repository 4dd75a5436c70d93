// Cent rounding for the test of funds.
#pragma once

#include <cmath>
#include <compare>
#include <cstdint>

namespace bank {

// `value` to whole cents by its third decimal: for values not below zero a
// third decimal of 5 to 9 rounds up and 0 to 4 down; negative values are cut
// toward zero. Works on the stored binary32 value, so 1.005 (stored just
// below) gives 1.00. Magnitudes of 2^63 thousandths and more are whole
// numbers, which the rule leaves as they are, and so are the infinities.
float round(float value);

namespace detail {

// The rule on whole thousandths: the value in thousandths, cut toward zero,
// brought to whole cents by its last digit. The product is exact: a binary32
// times 1000 needs at most 34 significant bits.
inline std::int64_t cents(double thousandths) {
  auto a = static_cast<std::int64_t>(thousandths);
  const std::int64_t r = a % 10;
  a -= r;
  if (r > 4) a += 10;
  return a;
}

}  // namespace detail

// round(a) <=> round(b): unordered when either is nan. Where both are small
// enough that distinct whole cents stay distinct floats, it is decided on
// the integer cents, without the divisions round() makes. Inline, and one
// comparison for both directions: every withdrawal and transfer asks.
inline std::partial_ordering compare_cents(float a, float b) {
  // Below 16384 floats are at most 2^-10 apart, so round() keeps the order
  // of whole cents, ties included: comparing the integers is exact.
  if (std::fabs(a) < 16384.0f && std::fabs(b) < 16384.0f)
    return detail::cents(static_cast<double>(a) * 1000.0) <=>
           detail::cents(static_cast<double>(b) * 1000.0);
  return round(a) <=> round(b);
}

// round(a) >= round(b), false when either is nan.
inline bool cents_at_least(float a, float b) { return compare_cents(a, b) >= 0; }

}  // namespace bank
