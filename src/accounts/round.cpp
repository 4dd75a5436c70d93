#include "accounts/round.h"

#include <cstdint>

namespace bank {

float round(float value) {
  // Exact: a binary32 times 1000 needs at most 34 significant bits.
  const double thousandths = static_cast<double>(value) * 1000.0;
  // Beyond int64 (and for inf and nan) there is nothing to cut.
  if (!(thousandths > -9.2e18 && thousandths < 9.2e18)) return value;
  auto a = static_cast<std::int64_t>(thousandths);
  const std::int64_t r = a % 10;
  a -= r;
  if (r > 4) a += 10;
  return static_cast<float>(static_cast<double>(a) / 1000.0);
}

namespace {

// Whole cents of |value| < 16384 as round() reaches them, in thousandths.
inline std::int64_t cents(float value) {
  auto a = static_cast<std::int64_t>(static_cast<double>(value) * 1000.0);
  const std::int64_t r = a % 10;
  a -= r;
  if (r > 4) a += 10;
  return a;
}

}  // namespace

bool cents_at_least(float a, float b) {
  // Below 16384 floats are at most 2^-10 apart, so round() keeps the order
  // of whole cents, ties included: comparing the integers is exact.
  if (a > -16384.0f && a < 16384.0f && b > -16384.0f && b < 16384.0f) return cents(a) >= cents(b);
  return round(a) >= round(b);
}

}  // namespace bank
