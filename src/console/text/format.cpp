#include "console/text/format.h"

#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/portable.h"

#if BANK_SSE2 && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace bank {
namespace {

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes exactly `n` digits of `v` (zero-padded) ending at `end`.
void write_fixed(char* end, std::uint64_t v, int n) {
  while (n >= 2) {
    end -= 2;
    std::memcpy(end, digit_pairs + 2 * (v % 100), 2);
    v /= 100;
    n -= 2;
  }
  if (n) *--end = static_cast<char>('0' + v % 10);
}

constexpr std::uint64_t pow10_u64[] = {1u,
                                       10u,
                                       100u,
                                       1000u,
                                       10000u,
                                       100000u,
                                       1000000u,
                                       10000000u,
                                       100000000u,
                                       1000000000u,
                                       10000000000u,
                                       100000000000u,
                                       1000000000000u,
                                       10000000000000u,
                                       100000000000000u,
                                       1000000000000000u,
                                       10000000000000000u,
                                       100000000000000000u,
                                       1000000000000000000u,
                                       10000000000000000000u};

// From the bit length, without a loop: 1233 / 4096 is just above log10(2),
// so t is the digit count of 2^bits, one more than v's or the same. v | 1
// has as many digits as v, and 0 gets one.
int count_digits(std::uint64_t v) {
  v |= 1;
  const int bits = 64 - std::countl_zero(v);
  const int t = (bits * 1233) >> 12;
  return t + 1 - (v < pow10_u64[t]);
}

// The eight decimal digits of v (below 10^8), zero-padded, as ASCII bytes
// with the most significant in the lowest byte: four digits to each 32-bit
// half, two to each 16-bit quarter, one to each byte, every step a multiply
// and a shift in place of a division. 5243 / 2^19 divides by 100 exactly
// below 43,699 and 103 / 2^10 by 10 below 179.
inline std::uint64_t digit_bytes(std::uint64_t v) {
  std::uint64_t y = (v / 10000) | ((v % 10000) << 32);
  const std::uint64_t hundreds = ((y * 5243) >> 19) & 0x0000'007F'0000'007Fu;
  y = hundreds | ((y - hundreds * 100) << 16);
  const std::uint64_t tens = ((y * 103) >> 10) & 0x000F'000F'000F'000Fu;
  return tens | ((y - tens * 10) << 8);
}

constexpr bool little_endian = word_loads;

// v (below 10^8) without leading zeros, the last digit kept for 0: the
// zero bytes counted in place of the digits. Stores eight bytes at `out`.
[[maybe_unused]] inline char* write_short(char* out, std::uint64_t v) {
  const std::uint64_t d = digit_bytes(v);
  const int zeros = std::countr_zero(d | (std::uint64_t{1} << 56)) / 8;
  const std::uint64_t text = (d | 0x3030'3030'3030'3030u) >> (8 * zeros);
  std::memcpy(out, &text, 8);
  return out + 8 - zeros;
}

// The three digits of every number below 1000, in the low three bytes of
// a word each: a table of 4 KB, which stays in the first-level cache.
constexpr auto digit_triples = [] {
  std::array<std::uint32_t, 1000> t{};
  for (std::uint32_t i = 0; i < 1000; ++i)
    t[i] = ('0' + i / 100) | ('0' + i / 10 % 10) << 8 | ('0' + i % 10) << 16;
  return t;
}();

// ".dddddd" for a fraction below 10^6: the point and two triples from the
// table. The split is one multiplication: 4294968 / 2^32 divides by 1000
// exactly below 10^6. Stores eight bytes at `out`.
[[maybe_unused]] inline char* write_fraction(char* out, std::uint64_t fraction) {
  assert(fraction < 1'000'000);
  const std::uint64_t high = (fraction * 4294968) >> 32;
  const std::uint64_t low = fraction - high * 1000;
  const std::uint64_t d = '.' | std::uint64_t{digit_triples[high]} << 8 |
                          std::uint64_t{digit_triples[low]} << 32;
  std::memcpy(out, &d, 8);
  return out + 7;
}

// A binary32 of magnitude 2^63 or more is a whole number below 2^128.
char* write_huge(char* out, unsigned __int128 v) {
  constexpr std::uint64_t e19 = 10'000'000'000'000'000'000u;
  std::uint64_t chunks[2];  // 2^128 has 39 digits: a head and two chunks
  int n = 0;
  while (v >= e19) {
    chunks[n++] = static_cast<std::uint64_t>(v % e19);
    v /= e19;
  }
  out = format_unsigned(out, static_cast<std::uint64_t>(v));
  while (n > 0) {
    write_fixed(out + 19, chunks[--n], 19);
    out += 19;
  }
  return out;
}

}  // namespace

char* format_unsigned(char* out, unsigned long long v) {
  if constexpr (little_endian) {
    if (v < 100'000'000) {
      char tmp[8];  // the caller's room may end with the digits
      const auto n = static_cast<std::size_t>(write_short(tmp, v) - tmp);
      std::memcpy(out, tmp, n);
      return out + n;
    }
  }
  const int n = count_digits(v);
  write_fixed(out + n, v, n);
  return out + n;
}

namespace {

// Whole numbers (2^23 and more), the infinities and nan: out of the common
// path, which then needs no registers saved.
[[gnu::noinline, gnu::cold]] char* format_rare(char* out, std::uint32_t biased,
                                               std::uint64_t mant) {
  if (biased == 0xff) {
    std::memcpy(out, mant ? "nan" : "inf", 3);
    return out + 3;
  }
  const int exp = static_cast<int>(biased) - 150;
  mant |= 0x80'0000;
  out = exp > 39 ? write_huge(out, static_cast<unsigned __int128>(mant) << exp)
                 : format_unsigned(out, mant << exp);  // below 2^63
  std::memcpy(out, ".000000", 7);
  return out + 7;
}

// The value in millionths, rounded half to even: value * 10^6 is exact in
// a double (24 significant bits times the 14 of 15625, times 2^6), and the
// conversion to an integer rounds half to even in the default rounding
// mode. The integer fallback does the same by hand.
inline std::uint64_t millionths(float magnitude) {
#if BANK_SSE2 && defined(__x86_64__)
  const double product = static_cast<double>(magnitude) * 1e6;
  return static_cast<std::uint64_t>(_mm_cvtsd_si64(_mm_set_sd(product)));
#else
  std::uint32_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const std::uint32_t biased = bits >> 23;
  std::uint64_t mant = bits & 0x7f'ffff;
  // value = mant * 2^exp, mant below 2^24, exp below 0.
  int exp = -149;
  if (biased != 0) {
    mant |= 0x80'0000;
    exp = static_cast<int>(biased) - 150;
  }
  // value * 10^6 = mant * 15625 / 2^(-exp - 6), and mant * 15625 < 2^38.
  const std::uint64_t scaled = mant * 15625;
  const int shift = -exp - 6;
  if (shift <= 0) return scaled << -shift;
  if (shift >= 40) return 0;  // below a quarter of a millionth
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  const std::uint64_t rest = scaled & ((half << 1) - 1);
  const std::uint64_t m = scaled >> shift;
  return m + static_cast<std::uint64_t>((rest > half) | ((rest == half) & ((m & 1) != 0)));
#endif
}

}  // namespace

char* format_amount(char* out, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (bits >> 31) *out++ = '-';
  const std::uint32_t biased = (bits >> 23) & 0xff;
  const std::uint64_t mant = bits & 0x7f'ffff;
  if (biased >= 150) [[unlikely]]
    return format_rare(out, biased, mant);
  // Below 2^23: the whole part has at most seven digits.
  const std::uint64_t micros = millionths(std::fabs(value));
  const std::uint64_t whole = micros / 1'000'000;
  const std::uint64_t fraction = micros - whole * 1'000'000;
  if constexpr (little_endian) {
    // format_amount's room (max_amount_chars) takes the whole stores.
    return write_fraction(write_short(out, whole), fraction);
  }
  out = format_unsigned(out, whole);
  *out++ = '.';
  write_fixed(out + 6, fraction, 6);
  return out + 6;
}

char* format_amount(char* out, const amount& a) {
  if constexpr (little_endian) {
    if (a.size != 0) {
      // Unsigned: a value that rounded up past its whole part fails too.
      const std::uint64_t fraction =
          millionths(std::fabs(a.value)) - std::uint64_t{a.whole} * 1'000'000;
      if (fraction < 1'000'000) [[likely]] {
        *out = '-';
        out += a.negative;
        std::memcpy(out, a.digits, 8);
        return write_fraction(out + a.size, fraction);
      }
    }
  }
  return format_amount(out, a.value);
}

}  // namespace bank
