#include "accounts/round.h"

#include <cstdint>

namespace bank {
namespace {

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

}  // namespace

float round(float value) {
  const double thousandths = static_cast<double>(value) * 1000.0;
  // Beyond int64 (and for inf and nan) there is nothing to cut.
  if (!(thousandths > -9.2e18 && thousandths < 9.2e18)) return value;
  return static_cast<float>(static_cast<double>(cents(thousandths)) / 1000.0);
}

bool cents_at_least(float a, float b) {
  // Below 16384 floats are at most 2^-10 apart, so round() keeps the order
  // of whole cents, ties included: comparing the integers is exact.
  if (a > -16384.0f && a < 16384.0f && b > -16384.0f && b < 16384.0f)
    return cents(static_cast<double>(a) * 1000.0) >= cents(static_cast<double>(b) * 1000.0);
  return round(a) >= round(b);
}

}  // namespace bank
