// Rendering of amounts.
#pragma once

#include <cstddef>

namespace bank {

// The longest text format_amount writes: "-", 39 integer digits, ".", 6 digits.
inline constexpr std::size_t max_amount_chars = 48;

// Writes `value`, widened to double, exactly as printf("%f") does: sign,
// integer digits, '.', six correctly rounded fraction digits (ties to even);
// "inf", "-inf", "nan" and "-nan" for the special values. Returns the end
// of the text, no terminator. Needs max_amount_chars bytes of room at `out`:
// whole eight-byte stores may leave scratch behind the returned end.
char* format_amount(char* out, float value);

// Writes the decimal digits of `v` at `out` and returns the end; nothing
// behind the end is touched.
char* format_unsigned(char* out, unsigned long long v);

}  // namespace bank
