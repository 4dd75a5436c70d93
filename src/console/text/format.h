// Rendering of amounts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bank {

// The longest text format_amount writes: "-", 39 integer digits, ".", 6 digits.
inline constexpr std::size_t max_amount_chars = 48;

// Writes `value`, widened to double, exactly as printf("%f") does: sign,
// integer digits, '.', six correctly rounded fraction digits (ties to even);
// "inf", "-inf", "nan" and "-nan" for the special values. Returns the end
// of the text, no terminator. Needs max_amount_chars bytes of room at `out`:
// whole eight-byte stores may leave scratch behind the returned end.
char* format_amount(char* out, float value);

// An amount with the whole part's digits as its text wrote them, when the
// reply may print those again instead of converting the value: they then
// need not wait for the value, nor does the length of the line.
struct amount {
  float value = 0.0f;
  const char* digits = nullptr;  // the first digit of the whole part
  std::uint32_t size = 0;        // 1 to 7 digits, no leading zero; 0: none to reuse
  std::uint32_t whole = 0;       // their value
  bool negative = false;         // the text's sign, which is the value's
};

// Bytes format_amount(out, a) reads from a.digits: one eight-byte load.
inline constexpr std::size_t amount_digits_reach = 8;

// format_amount(out, a.value), reusing a's digits where they are right.
char* format_amount(char* out, const amount& a);

// Writes the decimal digits of `v` at `out` and returns the end; nothing
// behind the end is touched.
char* format_unsigned(char* out, unsigned long long v);

}  // namespace bank
