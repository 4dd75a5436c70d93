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
      // Floats a 64th apart: whole cents round to the nearest float, and
      // two of them (-131072.10 and -131072.09) to the same one.
      {"131072.109375", "131072.109375"},
      {"-131072.109375", "-131072.093750"},
      {"-131072.09375", "-131072.093750"},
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

// The funds tests on integer cents agree with comparing round()'s results
// over the whole range: values drawn by sign and binade, from far below a
// cent to far beyond 2^31 thousandths, and compared with themselves, with
// neighbours a few ulps or about a cent away (where two distinct cents may
// round to one float once floats are more than a cent apart) and with
// unrelated values. A fast path taken one binade too far fails here.
TEST(Round, CentsAtLeastAgreesWithRound) {
  std::mt19937_64 rng(8);
  auto pick = [&] {
    const int exponent = -12 + static_cast<int>(rng() % 48);  // 2^-12 to 2^35
    const float mantissa = 1.0f + static_cast<float>(rng() % (1u << 23)) / 8388608.0f;
    const float v = std::ldexp(mantissa, exponent);
    return rng() % 2 ? -v : v;
  };
  auto near = [&](float a) {
    switch (rng() % 3) {
      case 0: {  // a few ulps away
        float b = a;
        for (auto k = rng() % 5; k > 0; --k) b = std::nextafter(b, rng() % 2 ? INFINITY : -INFINITY);
        return b;
      }
      case 1:  // about a cent away
        return a + (rng() % 2 ? 0.01f : -0.01f) * static_cast<float>(1 + rng() % 3);
      default:
        return -a;
    }
  };
  for (int i = 0; i < 2000000; ++i) {
    const float a = pick();
    const auto how = rng() % 4;
    const float b = how == 0 ? a : how == 1 ? pick() : near(a);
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
