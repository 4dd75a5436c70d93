// format_amount against snprintf("%f") of the value widened to double.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "base/portable.h"
#include "console/text/format.h"
#include "console/text/parse.h"

namespace bank {
namespace {

float float_of(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

void expect_like_printf(float f) {
  char want[512];
  std::snprintf(want, sizeof want, "%f", static_cast<double>(f));
  char got[max_amount_chars + 16];
  std::memset(got, '#', sizeof got);
  char* end = format_amount(got, f);
  ASSERT_LE(static_cast<std::size_t>(end - got), max_amount_chars);
  EXPECT_EQ(std::string(got, end), want) << "bits " << std::hex << [&] {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  }();
  for (std::size_t i = max_amount_chars; i < sizeof got; ++i)
    ASSERT_EQ(got[i], '#') << "wrote past the room it may use, at " << i;
}

TEST(FormatAmount, RandomBitPatterns) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 1000000; ++i) expect_like_printf(float_of(static_cast<std::uint32_t>(rng())));
}

// Every exponent, with the mantissas at its edges and some in between, both signs.
TEST(FormatAmount, EveryExponent) {
  std::mt19937_64 rng(2);
  for (std::uint32_t exp = 0; exp < 256; ++exp) {
    for (std::uint32_t mant : {0u, 1u, 2u, 0x7fffffu, 0x7ffffeu, 0x400000u, 0x3fffffu}) {
      expect_like_printf(float_of(exp << 23 | mant));
      expect_like_printf(float_of(0x80000000u | exp << 23 | mant));
    }
    for (int i = 0; i < 300; ++i)
      expect_like_printf(float_of(exp << 23 | static_cast<std::uint32_t>(rng() & 0x7fffff)));
  }
}

// Values whose seventh decimal is an exact 5: odd multiples of 2^-7 sit on
// a tie between two millionths, and %f breaks it toward the even one.
TEST(FormatAmount, RoundToEven) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 100000; ++i) {
    const auto k = static_cast<float>((rng() % (1u << 23)) | 1u);
    expect_like_printf(std::ldexp(k, -7));
    expect_like_printf(-std::ldexp(k, -7));
  }
  for (const float f : {0.0078125f, 0.0234375f, 123456.7890625f, 0.5e-6f, 1.5e-6f, 2.5e-6f})
    expect_like_printf(f);
}

TEST(FormatAmount, Subnormal) {
  for (std::uint32_t b = 0; b < 5000; ++b) expect_like_printf(float_of(b));
  for (std::uint32_t b = 0x7fffff; b > 0x7fffff - 5000; --b) expect_like_printf(float_of(b));
}

TEST(FormatAmount, SpecialValues) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0.000000"},
      {-0.0f, "-0.000000"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {FLT_MAX, "340282346638528859811704183484516925440.000000"},
      {-FLT_MAX, "-340282346638528859811704183484516925440.000000"},
      {16777217.0f, "16777216.000000"},
      {0.1f, "0.100000"},
      {25.5f, "25.500000"},
      {-5.0f, "-5.000000"},
      {123456.789f, "123456.789062"},
      {55.004f, "55.004002"},
      {FLT_TRUE_MIN, "0.000000"},
      {-FLT_TRUE_MIN, "-0.000000"},
  };
  for (const auto& c : cases) {
    char buf[max_amount_chars];
    EXPECT_EQ(std::string(buf, format_amount(buf, c.value)), c.text);
    expect_like_printf(c.value);
  }
  // nan as printf writes it, whatever its sign
  char buf[max_amount_chars];
  EXPECT_EQ(std::string(buf, format_amount(buf, std::nanf(""))), "nan");
  EXPECT_EQ(std::string(buf, format_amount(buf, -std::nanf(""))), "-nan");
}

void expect_like_to_string(unsigned long long x) {
  char buf[32];
  std::memset(buf, '#', sizeof buf);
  char* end = format_unsigned(buf, x);
  EXPECT_EQ(std::string(buf, end), std::to_string(x));
  for (char* p = end; p < buf + sizeof buf; ++p) ASSERT_EQ(*p, '#') << "wrote past the end for " << x;
}

// An amount read from text prints its whole part from the text's own digits
// when the value's whole part is the same: the reply must still be printf's
// of the value. Returns whether the digits were reusable.
bool expect_text_like_printf(const std::string& text) {
  std::string padded = text + std::string(24, ' ');
  amount a;
  a.size = 99;  // the parse must say what it found
  const char* end = parse_plain_amount(padded.data(), a);
  if (end == nullptr) return false;  // the scanner's to read, with no digits to reuse
  EXPECT_EQ(end, padded.data() + text.size()) << text;
  const float want_value = std::strtof(text.c_str(), nullptr);
  EXPECT_EQ(std::memcmp(&a.value, &want_value, sizeof want_value), 0) << text;
  char want[512];
  std::snprintf(want, sizeof want, "%f", static_cast<double>(want_value));
  char got[max_amount_chars + 16];
  std::memset(got, '#', sizeof got);
  const char* got_end = format_amount(got, a);
  EXPECT_EQ(std::string(got, static_cast<std::size_t>(got_end - got)), want) << text;
  for (std::size_t i = max_amount_chars; i < sizeof got; ++i)
    EXPECT_EQ(got[i], '#') << "wrote past the room it may use, at " << i;
  return a.size != 0;
}

// The whole part's digits reused from the text, where the value's rounding
// leaves them alone and where it does not: carries into the whole part,
// whole numbers past 2^23 that round to even, leading zeros, signs, no digit
// before the point.
TEST(FormatAmount, ReusedWholeDigitsEdgeCases) {
  for (const char* t :
       {"0", "-0", "0.0", "-0.0000001", "0.9999999", "0.99999994", "-0.9999999", "9999999.9999999",
        "8388607.99", "8388607.5", "8388608.5", "9999999.5", "9999998.5", "16777.216", "7",
        "1234567", "007.5", "00", "0001", ".5", "-.5", "5.", "+5.25", "-123.456", "468.6",
        "0.000000499", "0.0000005", "0.0000015", "4.0000005", "999999.9999995", "1.0000005"})
    expect_text_like_printf(t);
}

TEST(FormatAmount, ReusedWholeDigitsRandom) {
  std::mt19937_64 rng(7);
  int reused = 0;
  const int n = 1000000;
  for (int i = 0; i < n; ++i) {
    std::string t;
    const auto sign = rng() % 8;
    if (sign == 0) t += '-';
    if (sign == 1) t += '+';
    const auto whole = 1 + rng() % 7;
    for (std::size_t k = 0; k < whole; ++k) t += static_cast<char>('0' + rng() % 10);
    const auto fraction = rng() % 8;
    if (fraction > 0 || rng() % 4 == 0) t += '.';
    // Runs of nines push the value's rounding toward the next whole number.
    const bool nines = rng() % 4 == 0;
    for (std::size_t k = 0; k < fraction; ++k)
      t += nines ? '9' : static_cast<char>('0' + rng() % 10);
    reused += expect_text_like_printf(t);
    if (::testing::Test::HasFailure()) return;
  }
  // Most texts have no leading zero: the reuse itself was tested. The
  // portable build's plain parse (byte by byte) offers no digits to reuse.
  if constexpr (word_loads) {
    EXPECT_GT(reused, n / 2);
  } else {
    EXPECT_EQ(reused, 0);
  }
}

TEST(FormatUnsigned, Boundaries) {
  for (unsigned long long v = 1, p = 0; p < 20; ++p, v *= 10) {
    for (unsigned long long x : {v - 1, v, v + 1}) expect_like_to_string(x);
  }
  expect_like_to_string(~0ull);
}

// Eight digits at a time: every digit in every place, below 10^8 and beyond.
TEST(FormatUnsigned, RandomValues) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 200000; ++i) {
    expect_like_to_string(rng() % 100'000'000);
    expect_like_to_string(rng() >> (rng() % 64));
  }
}

}  // namespace
}  // namespace bank
