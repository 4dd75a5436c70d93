// Parsing of counts and amounts from a run of bytes.
//
// Both parsers follow one rule: a number ends at the first byte that cannot
// continue it, and that byte is left for the caller. They never read past
// `last`, never allocate and never throw; the outcome is a {ptr, ec} pair.
#pragma once

#include <cstdint>
#include <system_error>

namespace bank {

struct parse_result {
  const char* ptr;  // one past the last byte taken into the number
  std::errc ec;     // {} on success
};

// Parses `[+-]digits` as a signed 32-bit count.
// invalid_argument: no digit at the start (ptr == first).
// result_out_of_range: outside int32_t (ptr past all the digits).
parse_result parse_count(const char* first, const char* last, std::int32_t& value);

// Parses an amount: `[+-]`, digits with at most one '.', at least one digit,
// then an optional exponent. Once a digit has been seen, an 'e' or 'E' and one
// sign after it are always taken, even with no exponent digit behind them; the
// value is then that of the text before the 'e'. The text is rounded
// correctly to binary32.
// invalid_argument: no amount at the start (ptr == first).
// result_out_of_range: the magnitude rounds to infinity (ptr past the text).
// Amounts that underflow give zero or a subnormal, without an error.
parse_result parse_amount(const char* first, const char* last, float& value);

}  // namespace bank
