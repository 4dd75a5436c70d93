#include "accounts/round.h"

#include <cstdint>

namespace bank {

float round(float value) {
  const double thousandths = static_cast<double>(value) * 1000.0;
  // Beyond int64 (and for inf and nan) there is nothing to cut.
  if (!(thousandths > -9.2e18 && thousandths < 9.2e18)) return value;
  return static_cast<float>(static_cast<double>(detail::cents(thousandths)) / 1000.0);
}

}  // namespace bank
