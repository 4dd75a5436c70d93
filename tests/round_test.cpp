// Cent rounding, as the test of funds sees it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "accounts/round.h"

namespace bank {
namespace {

std::string six_decimals(float f) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%f", static_cast<double>(f));
  return buf;
}

// Amounts as read and their rounding as printed.
TEST(Round, CentsByThirdDecimal) {
  const struct {
    const char* amount;
    const char* rounded;
  } cases[] = {
      {"0.285", "0.280000"},          // a single-precision product would give 0.29
      {"1.005", "1.000000"},          // stored just below 1.005
      {"0.005", "0.000000"},
      {"0.015", "0.010000"},
      {"12.345", "12.350000"},
      {"99.995", "100.000000"},
      {"55.004", "55.000000"},
      {"0.0078125", "0.010000"},
      {"123456.789", "123456.789062"},  // the binary32 nearest 123456.79
      {"-1.006", "-1.000000"},          // negative values are cut toward zero
      {"-12.345", "-12.340000"},
      {"-0.004", "0.000000"},
      {"2147483.5", "2147483.500000"},  // the largest magnitude 32 bits hold
      {"100.004", "100.000000"},
      {"100.01", "100.010002"},
      {"0", "0.000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(six_decimals(round(std::strtof(c.amount, nullptr))), c.rounded) << c.amount;
  }
}

// Past 32-bit thousandths the same rule runs in 64 bits, and there it leaves
// every value alone: binary32 values that large have no digits to drop.
TEST(Round, BeyondThirtyTwoBits) {
  for (const float v : {2147483.75f, 3000000.0f, 3000000.25f, 4194303.5f, 16777216.0f, 1e10f,
                        9.2e15f, 9.3e15f, 1e18f, 3e38f, FLT_MAX, INFINITY}) {
    EXPECT_EQ(round(v), v) << v;
    EXPECT_EQ(round(-v), -v) << v;
  }
  EXPECT_TRUE(std::isnan(round(NAN)));
}

}  // namespace
}  // namespace bank
