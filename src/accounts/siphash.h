// SipHash, the keyed hash of Aumasson and Bernstein.
//
// Names come from whoever writes the input. Under a secret key nobody can
// compute names that share a slot of the index, which a fixed hash lets
// anyone do offline in milliseconds. SipHash-1-3 is the variant Rust's
// standard map and Python's str hash use.
#pragma once

#include "base/portable.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bank {

struct sip_key {
  std::uint64_t k0;
  std::uint64_t k1;
};

// C compression rounds per 8-byte block, D finalization rounds.
template <int C, int D>
std::uint64_t siphash(sip_key key, const char* p, std::size_t n) {
  std::uint64_t v0 = 0x736f6d6570736575u ^ key.k0;
  std::uint64_t v1 = 0x646f72616e646f6du ^ key.k1;
  std::uint64_t v2 = 0x6c7967656e657261u ^ key.k0;
  std::uint64_t v3 = 0x7465646279746573u ^ key.k1;
  auto sipround = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  auto load = [](const unsigned char* q, std::size_t k) {  // k bytes, little-endian
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < k; ++i) m |= std::uint64_t{q[i]} << (8 * i);
    return m;
  };
  const auto* q = reinterpret_cast<const unsigned char*>(p);
  const std::size_t blocks = n / 8;
  for (std::size_t i = 0; i < blocks; ++i, q += 8) {
    std::uint64_t m;
    if constexpr (word_loads) {
      std::memcpy(&m, q, 8);
    } else {
      m = load(q, 8);
    }
    v3 ^= m;
    for (int r = 0; r < C; ++r) sipround();
    v0 ^= m;
  }
  // The last n % 8 bytes in at most two loads, never outside the text.
  std::uint64_t tail = 0;
  const std::size_t k = n % 8;
  if constexpr (word_loads) {
    if (k != 0 && n >= 8) {
      std::memcpy(&tail, q + k - 8, 8);
      tail >>= 64 - 8 * k;
    } else if (k >= 4) {
      std::uint32_t lo;
      std::uint32_t hi;
      std::memcpy(&lo, q, 4);
      std::memcpy(&hi, q + k - 4, 4);
      tail = lo | std::uint64_t{hi} << (8 * (k - 4));
    } else if (k != 0) {
      tail = std::uint64_t{q[0]} | std::uint64_t{q[k / 2]} << (8 * (k / 2)) |
             std::uint64_t{q[k - 1]} << (8 * (k - 1));
    }
  } else {
    tail = load(q, k);
  }
  const std::uint64_t last = std::uint64_t{n} << 56 | tail;
  v3 ^= last;
  for (int r = 0; r < C; ++r) sipround();
  v0 ^= last;
  v2 ^= 0xff;
  for (int r = 0; r < D; ++r) sipround();
  return v0 ^ v1 ^ v2 ^ v3;
}

inline std::uint64_t siphash13(sip_key key, const char* p, std::size_t n) {
  return siphash<1, 3>(key, p, n);
}

// A fresh key from the kernel's random source.
sip_key random_key();

}  // namespace bank
