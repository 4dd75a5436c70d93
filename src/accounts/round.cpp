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

}  // namespace bank
