// Cent rounding, as the test of funds sees it.
#include <gtest/gtest.h>

#include <cfloat>
#include <compare>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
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

// The funds tests on integer cents agree with comparing round()'s results,
// at every size: near zero, around the 16384 where it hands over, and far
// beyond; with the third decimal at its edges.
TEST(Round, CentsAtLeastAgreesWithRound) {
  std::mt19937_64 rng(8);
  auto pick = [&] {
    const float scales[] = {0.01f, 1.0f, 100.0f, 16383.0f, 16384.0f, 16385.0f, 3e6f, 1e30f};
    const float base = scales[rng() % std::size(scales)];
    float v = base + static_cast<float>(rng() % 2000) / 1000.0f - 1.0f;
    if (rng() % 3 == 0) v = std::nextafter(v, rng() % 2 ? INFINITY : -INFINITY);
    return rng() % 2 ? -v : v;
  };
  for (int i = 0; i < 1000000; ++i) {
    const float a = pick();
    const float b = rng() % 4 == 0 ? a : pick();
    ASSERT_EQ(cents_at_least(a, b), round(a) >= round(b)) << a << " " << b;
    ASSERT_EQ(compare_cents(a, b), round(a) <=> round(b)) << a << " " << b;
  }
  EXPECT_FALSE(cents_at_least(NAN, 1.0f));
  EXPECT_FALSE(cents_at_least(1.0f, NAN));
  EXPECT_TRUE(cents_at_least(INFINITY, 1e30f));
  EXPECT_EQ(compare_cents(NAN, 1.0f), std::partial_ordering::unordered);
  EXPECT_EQ(compare_cents(1.0f, NAN), std::partial_ordering::unordered);
}

}  // namespace
}  // namespace bank
