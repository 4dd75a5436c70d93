// Counts and amounts as parsed from text. Amounts are checked against the C
// library's strtof, which glibc rounds correctly, on many generated texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/portable.h"
#include "console/text/parse.h"

namespace bank {
namespace {

std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float float_of(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// Compares parse_amount on a complete amount text with strtof on the same text.
void expect_like_strtof(const std::string& text) {
  SCOPED_TRACE(text);
  errno = 0;
  const float want = std::strtof(text.c_str(), nullptr);
  const bool overflow = errno == ERANGE && std::isinf(want);
  float got = 12345.0f;
  const auto r = parse_amount(text.data(), text.data() + text.size(), got);
  EXPECT_EQ(r.ptr, text.data() + text.size());
  if (overflow) {
    EXPECT_EQ(r.ec, std::errc::result_out_of_range);
  } else {
    ASSERT_EQ(r.ec, std::errc{});
    EXPECT_EQ(bits_of(got), bits_of(want)) << got << " vs " << want;
  }
}

std::string digits(std::mt19937_64& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// Texts from the whole grammar: signs, leading zeros, long mantissas, a point
// anywhere, exponents in and well out of range.
TEST(AmountParse, RandomTextsMatchStrtof) {
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < 300000; ++i) {
    std::string t;
    const auto sign = rng() % 3;
    if (sign == 1) t += '-';
    if (sign == 2) t += '+';
    if (rng() % 4 == 0) t += std::string(rng() % 4, '0');
    const int lengths[] = {0, 1, 2, 3, 5, 7, 8, 9, 10, 17, 19, 20, 21, 30};
    const int int_len = lengths[rng() % std::size(lengths)];
    const int frac_len = lengths[rng() % std::size(lengths)];
    t += digits(rng, int_len);
    if (int_len == 0 || rng() % 2) {
      t += '.';
      t += digits(rng, frac_len == 0 && int_len == 0 ? 1 : frac_len);
    }
    if (rng() % 3 == 0) {
      t += rng() % 2 ? 'e' : 'E';
      const auto esign = rng() % 3;
      if (esign == 1) t += '-';
      if (esign == 2) t += '+';
      t += std::to_string(rng() % (rng() % 4 == 0 ? 400 : 50));
    }
    expect_like_strtof(t);
  }
}

// Every finite binary32 printed short and long must come back exactly.
TEST(AmountParse, PrintedFloatsMatchStrtof) {
  std::mt19937_64 rng(7);
  char buf[128];
  for (int i = 0; i < 100000; ++i) {
    const float f = float_of(static_cast<std::uint32_t>(rng()));
    if (!std::isfinite(f)) continue;
    for (const char* fmt : {"%.9g", "%.6e", "%.17e", "%.3f", "%.45f"}) {
      std::snprintf(buf, sizeof buf, fmt, static_cast<double>(f));
      expect_like_strtof(buf);
    }
  }
}

// The plain path's quotients by one multiplication, for every numerator and
// power they are used with: the amount against the division of exact
// binary32 operands, which IEEE 754 rounds correctly, and its whole part
// against integer division.
TEST(AmountParse, QuotientByReciprocalEveryCase) {
  const float powers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  for (int k = 0; k <= 7; ++k) {
    std::uint64_t wrong = 0;
    std::uint64_t wrong_whole = 0;
    for (std::uint32_t m = 0; m <= (1u << 24); ++m) {
      const float want = static_cast<float>(m) / powers[k];
      wrong += bits_of(quotient_pow10(m, k)) != bits_of(want);
      wrong_whole += detail::quotient_pow10_u(m, k) != m / detail::pow10_u[k];
    }
    EXPECT_EQ(wrong, 0u) << "10^" << k;
    EXPECT_EQ(wrong_whole, 0u) << "10^" << k;
  }
}

// Exact midpoints between neighbouring floats round to even; a hair above or
// below them decides the other way. These are the cases where a double
// intermediate rounds twice.
TEST(AmountParse, RoundToEvenAtMidpoints) {
  std::mt19937_64 rng(99);
  std::vector<std::uint32_t> lows = {0, 1, 0x007fffff, 0x00800000, 0x7f7ffffe, 0x7f7fffff,
                                     0x4b7fffff, 0x3f800000, 0x33800000};
  for (int i = 0; i < 5000; ++i) lows.push_back(static_cast<std::uint32_t>(rng() % 0x7f800000));
  static char buf[1200];
  for (const std::uint32_t low : lows) {
    const double a = static_cast<double>(float_of(low));
    const float next = std::nextafter(float_of(low), INFINITY);
    // Above FLT_MAX, the next step would be 2^128.
    const double b = std::isinf(next) ? std::ldexp(1.0, 128) : static_cast<double>(next);
    const double mid = a + (b - a) / 2;  // exact: 25 significant bits
    std::snprintf(buf, sizeof buf, "%.1000e", mid);
    std::string exact = buf;
    const auto e = exact.find('e');
    std::string mantissa = exact.substr(0, e);
    while (mantissa.back() == '0') mantissa.pop_back();
    const std::string exponent = exact.substr(e);
    expect_like_strtof(mantissa + exponent);
    expect_like_strtof(mantissa + "000000000000000000000000001" + exponent);
    // Sixteen digits or fewer: near enough to the midpoint that a double
    // holding the text may land exactly on it.
    for (const char* fmt : {"%.13e", "%.14e", "%.15e"}) {
      std::snprintf(buf, sizeof buf, fmt, mid);
      expect_like_strtof(buf);
    }
    std::snprintf(buf, sizeof buf, "%.17e", std::nextafter(mid, 0.0));
    expect_like_strtof(buf);
    std::snprintf(buf, sizeof buf, "%.17e", std::nextafter(mid, 1e300));
    expect_like_strtof(buf);
  }
}

TEST(AmountParse, OverflowAndUnderflow) {
  for (const char* t : {"3.4028234663852886e38", "3.4028235677973366e38",
                        "340282356779733661637539395458142568448",
                        "340282356779733661637539395458142568447.999", "3.5e38", "-3.5e38", "1e39",
                        "1e99999999999999999999", "-1e99999999999999999999", "0e99999999999",
                        "1e-38", "1.1754942e-38", "1e-45", "7.0064923216240854e-46",
                        "7.006492321624086e-46", "1e-46", "-1e-46", "1e-99999999999999999999",
                        "0.0000000000000000000000000000000000000000000001401298464324817",
                        "100000000000000000000000000000000000000000000000000000000000"})
    expect_like_strtof(t);
}

// Exponents whose digits overflow a 64-bit count, of both signs, some of
// them a small number past a power of two (2^64 + 10 would wrap to 10),
// some with thousands of leading zeros: whole and a byte at a time, the
// value is strtof's.
TEST(AmountParse, ExponentsPastSixtyFourBits) {
  const std::string zeros(10000, '0');
  const std::string exponents[] = {"18446744073709551626", "18446744073709551606",
                                   "18446744073709551616", "9223372036854775808",
                                   "36893488147419103242", std::string(10000, '9'),
                                   zeros + "18446744073709551626", zeros + "38", zeros + "45"};
  const char* const mantissas[] = {"1", "-2.5", "0.000001", "123456789012345678901234567890", "0"};
  for (const char* m : mantissas) {
    for (const char* sign : {"", "+", "-"}) {
      for (const std::string& e : exponents) {
        const std::string t = std::string(m) + "e" + sign + e;
        expect_like_strtof(t);
        SCOPED_TRACE(t.substr(0, 60));
        float whole = 1.0f;
        const auto r = parse_amount(t.data(), t.data() + t.size(), whole);
        amount_scanner s;
        for (std::size_t i = 0; i < t.size(); ++i) ASSERT_EQ(s.feed(&t[i], &t[i] + 1), &t[i] + 1);
        float bytewise = 2.0f;
        EXPECT_EQ(s.finish(bytewise), r.ec);
        if (r.ec == std::errc{}) {
          EXPECT_EQ(bits_of(bytewise), bits_of(whole));
        }
      }
    }
  }
}

// Numbers far longer than any that decides a value, fed to the scanner in
// pieces as the reader feeds it: the digits count, the exponent counts, and
// the value is right however they balance.
TEST(AmountParse, LongNumbersAndExponents) {
  const std::string zeros(1'000'000, '0');
  const std::string ones(1'000'000, '1');
  constexpr int e8 = 100;  // repeats of a million digits: 10^8 of them
  struct piece {
    const std::string* text;
    int repeat;
  };
  const std::string s0 = "0.", s1 = "1", s_1 = "-1", s25 = "2.5", s01 = "0.1", s1e = "1e", s1e_ = "1e-",
                    e100000001 = "1e100000001", e1000000000000 = "1e1000000000000",
                    e_1000000000000 = "e-1000000000000", e_100000000 = "e-100000000",
                    e_99999962 = "e-99999962", e_99999961 = "e-99999961", e15 = "15e100000000",
                    e_99999990 = "e-99999990", s38 = "38", s99999 = "99999", end = " ";
  const struct {
    std::vector<piece> pieces;
    std::errc ec;
    float value;
  } cases[] = {
      // 0.000...01 times 10^100000001 is exactly 1.
      {{{&s0, 1}, {&zeros, e8}, {&e100000001, 1}}, {}, 1.0f},
      {{{&s0, 1}, {&zeros, e8}, {&e1000000000000, 1}}, std::errc::result_out_of_range, 0},
      {{{&s1, 1}, {&zeros, e8}, {&e_1000000000000, 1}}, {}, 0.0f},
      {{{&s_1, 1}, {&zeros, e8}, {&e_1000000000000, 1}}, {}, -0.0f},
      {{{&s1, 1}, {&zeros, e8}, {&e_100000000, 1}}, {}, 1.0f},
      {{{&s1, 1}, {&zeros, e8}, {&e_99999962, 1}}, {}, 1e38f},
      {{{&s1, 1}, {&zeros, e8}, {&e_99999961, 1}}, std::errc::result_out_of_range, 0},
      {{{&s0, 1}, {&zeros, e8}, {&e15, 1}}, {}, 0.15f},
      {{{&zeros, e8}, {&s25, 1}}, {}, 2.5f},
      {{{&s25, 1}, {&zeros, e8}}, {}, 2.5f},
      {{{&s01, 1}, {&ones, e8}}, {}, 0.11111111f},
      {{{&ones, e8}, {&e_99999990, 1}}, {}, 1111111111.1f},
      {{{&s1e, 1}, {&zeros, e8}, {&s38, 1}}, {}, 1e38f},
      {{{&s1e_, 1}, {&zeros, e8}, {&s99999, 1}}, {}, 0.0f},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    amount_scanner s;
    std::uint64_t size = 0;
    for (const piece& p : c.pieces) {
      for (int r = 0; r < p.repeat; ++r) {
        const char* const last = p.text->data() + p.text->size();
        ASSERT_EQ(s.feed(p.text->data(), last), last);
        size += p.text->size();
      }
    }
    EXPECT_EQ(s.feed(end.data(), end.data() + 1), end.data());
    EXPECT_TRUE(s.done());
    EXPECT_EQ(s.taken(), size);
    float v = 99.0f;
    EXPECT_EQ(s.finish(v), c.ec);
    if (c.ec == std::errc{}) {
      EXPECT_EQ(bits_of(v), bits_of(c.value)) << v;
    }
  }
}

// A number that arrives in pieces, as the reader hands it over across
// refills, comes out as it does from the whole text.
TEST(AmountParse, PiecesGiveTheWhole) {
  std::mt19937_64 rng(11);
  const char alphabet[] = "0123456789..eE+-x";
  for (int i = 0; i < 100000; ++i) {
    std::string t;
    const auto n = rng() % 40;
    for (std::size_t k = 0; k < n; ++k) t += alphabet[rng() % (sizeof alphabet - 1)];
    float whole = 1.0f;
    const auto r = parse_amount(t.data(), t.data() + t.size(), whole);
    amount_scanner s;
    const char* p = t.data();
    const char* const end = t.data() + t.size();
    while (!s.done() && p != end) p = s.feed(p, std::min(end, p + 1 + rng() % 4));
    float pieces = 1.0f;
    const std::errc ec = s.finish(pieces);
    ASSERT_EQ(ec, r.ec) << t;
    if (ec != std::errc::invalid_argument) {
      ASSERT_EQ(p, r.ptr) << t;
    }
    if (ec == std::errc{}) {
      ASSERT_EQ(bits_of(pieces), bits_of(whole)) << t;
    }
  }
}

// The plain fast path agrees with the scanner wherever it answers.
TEST(AmountParse, PlainPathAgrees) {
  std::mt19937_64 rng(12);
  // Mostly digits and points; signs and exponent marks of both cases now
  // and then, anywhere.
  const char alphabet[] = "0123456789..0123456789.+-eE";
  int answered = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string t;
    const auto n = 1 + rng() % 24;
    for (std::size_t k = 0; k < n; ++k)
      t += alphabet[rng() % (rng() % 8 == 0 ? sizeof alphabet - 1 : sizeof alphabet - 5)];
    t += std::string(18, ' ');
    float plain = 1.0f;
    const char* p = parse_plain_amount(t.data(), plain);
    if (p == nullptr) continue;  // the scanner's
    ++answered;
    float scanned = 2.0f;
    const auto r = parse_amount(t.data(), t.data() + t.size() - 18, scanned);
    ASSERT_EQ(r.ec, std::errc{}) << t;
    ASSERT_EQ(p, r.ptr) << t;
    ASSERT_EQ(bits_of(plain), bits_of(scanned)) << t;
  }
  EXPECT_GT(answered, 50000);
}

// The word fast path, wherever it answers, takes the whole word and gives
// what the plain path gives; where it declines, the others take the word.
TEST(AmountParse, WordPathAgrees) {
  std::mt19937_64 rng(13);
  const char alphabet[] = "0123456789.0123456789.0123456789+-eEx";
  int answered = 0;
  const auto check = [&](const std::string& word) -> bool {
    SCOPED_TRACE(word);
    std::string t = word + std::string(word_amount_reach, ' ');
    amount fast;
    if (!parse_word_amount(t.data(), word.size(), fast)) return false;
    amount plain;
    EXPECT_EQ(parse_plain_amount(t.data(), plain), t.data() + word.size());
    EXPECT_EQ(bits_of(fast.value), bits_of(plain.value));
    EXPECT_EQ(fast.negative, plain.negative);
    EXPECT_EQ(fast.size, plain.size);
    if (plain.size != 0) {
      EXPECT_EQ(fast.digits, plain.digits);
      EXPECT_EQ(fast.whole, plain.whole);
    }
    return true;
  };
  for (int i = 0; i < 200000; ++i) {
    std::string w;
    const auto n = 1 + rng() % 18;
    for (std::size_t k = 0; k < n; ++k)
      w += alphabet[rng() % (rng() % 8 == 0 ? sizeof alphabet - 1 : sizeof alphabet - 7)];
    answered += check(w);
  }
  // By class: what the fast path must answer where it is built, and what
  // it must leave to the others everywhere.
  const char* const taken[] = {"468.6", "0", "-0", "+.5", "5.", "00012.50", "9999999",
                               ".0000001", "-1677721.6", "1.2345678", "0012345.67",
                               "+0000001.0000001", "0000000.0000000"};
  // Beyond seven digits on a side, values past 2^24, and no plain amount.
  const char* const left[] = {".", "-", "+", "-.", "1.2.3", "5e3", "12345678", "1.12345678",
                              "16777216", "1677721.7", "1234567.1234567", "12a", "+-1", "1,5",
                              "12345678901234567"};
  for (const char* w : left) EXPECT_FALSE(check(w)) << w;
  if constexpr (BANK_SSE2 && word_loads) {
    for (const char* w : taken) EXPECT_TRUE(check(w)) << w;
    EXPECT_GT(answered, 20000);
  }
}

struct glued_case {
  const char* text;
  int used;      // bytes taken into the amount, -1 when it is not an amount
  float value;
};

// A number ends at the first byte that cannot continue it; a dangling
// exponent mark and its sign are still taken.
TEST(AmountParse, Grammar) {
  const glued_case cases[] = {
      {"25abc", 2, 25.0f},     {"25eend", 3, 25.0f},   {"7e+x", 3, 7.0f},
      {"7E-", 3, 7.0f},        {"7e", 2, 7.0f},        {"7e+5x", 4, 7e5f},
      {"7e+-5", 3, 7.0f},      {".5", 2, 0.5f},        {"5.", 2, 5.0f},
      {"+5", 2, 5.0f},         {"-0", 2, -0.0f},       {"+.5e1", 5, 5.0f},
      {"1.2.3", 3, 1.2f},      {"1,5", 1, 1.0f},       {"0x10", 1, 0.0f},
      {"12e3.5", 4, 12e3f},    {"5..", 2, 5.0f},       {"00012.50", 8, 12.5f},
      {".e5", -1, 0},          {"e5", -1, 0},          {".", -1, 0},
      {"-", -1, 0},            {"+-1", -1, 0},         {"-.", -1, 0},
      {"inf", -1, 0},          {"nan", -1, 0},         {"infinity", -1, 0},
      {"", -1, 0},             {" 5", -1, 0},          {"abc", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const char* end = c.text + std::strlen(c.text);
    float v = 99.0f;
    const auto r = parse_amount(c.text, end, v);
    if (c.used < 0) {
      EXPECT_EQ(r.ec, std::errc::invalid_argument);
      EXPECT_EQ(r.ptr, c.text);
      EXPECT_EQ(v, 99.0f);
    } else {
      EXPECT_EQ(r.ec, std::errc{});
      EXPECT_EQ(r.ptr - c.text, c.used);
      EXPECT_EQ(bits_of(v), bits_of(c.value));
    }
  }
}

// The parser stops at `last` even when the bytes after it would continue.
TEST(AmountParse, StopsAtLast) {
  const char text[] = "12.75e3";
  for (std::size_t n = 1; n <= 7; ++n) {
    float v = 0;
    const auto r = parse_amount(text, text + n, v);
    ASSERT_EQ(r.ec, std::errc{}) << n;
    EXPECT_EQ(r.ptr, text + n);
    EXPECT_EQ(v, std::strtof(std::string(text, n).c_str(), nullptr)) << n;
  }
}

struct count_case {
  const char* text;
  std::errc ec;
  int used;
  std::int32_t value;
};

TEST(CountParse, Table) {
  const count_case cases[] = {
      {"0", {}, 1, 0},
      {"3abc", {}, 1, 3},
      {"+0", {}, 2, 0},
      {"-0", {}, 2, 0},
      {"007", {}, 3, 7},
      {"+12x", {}, 3, 12},
      {"-5", {}, 2, -5},
      {"3.5", {}, 1, 3},
      {"1e3", {}, 1, 1},
      {"2147483647", {}, 10, 2147483647},
      {"-2147483648", {}, 11, INT32_MIN},
      {"2147483648", std::errc::result_out_of_range, 10, 0},
      {"-2147483649", std::errc::result_out_of_range, 11, 0},
      {"99999999999999999999999999x", std::errc::result_out_of_range, 26, 0},
      {"abc", std::errc::invalid_argument, 0, 0},
      {"+", std::errc::invalid_argument, 0, 0},
      {"-x", std::errc::invalid_argument, 0, 0},
      {"+-1", std::errc::invalid_argument, 0, 0},
      {".5", std::errc::invalid_argument, 0, 0},
      {"", std::errc::invalid_argument, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::int32_t v = -7;
    const auto r = parse_count(c.text, c.text + std::strlen(c.text), v);
    EXPECT_EQ(r.ec, c.ec);
    EXPECT_EQ(r.ptr - c.text, c.used);
    EXPECT_EQ(v, c.ec == std::errc{} ? c.value : -7);
  }
}

}  // namespace
}  // namespace bank
