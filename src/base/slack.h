// How far past the end of its data a buffer we scan may be read.
//
// The reader classifies its input in whole 64-byte blocks, the plain amount
// parse loads eight bytes at a time, and a reply copies an amount's digits
// eight bytes at a time: each may read beyond the last byte of data. Every
// buffer they scan is allocated with `read_past_end` bytes more than its
// data can fill, and each reader of those bytes states its need against
// this constant with a static_assert.
#pragma once

#include <cstddef>

namespace bank {

inline constexpr std::size_t read_past_end = 64;

}  // namespace bank
