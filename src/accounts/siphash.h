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

namespace sip {

// `k` bytes at `q`, little-endian, a byte at a time.
inline std::uint64_t load_bytes(const unsigned char* q, std::size_t k) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < k; ++i) m |= std::uint64_t{q[i]} << (8 * i);
  return m;
}

inline std::uint64_t load_block(const unsigned char* q) {
  if constexpr (word_loads) {
    std::uint64_t m;
    std::memcpy(&m, q, 8);
    return m;
  } else {
    return load_bytes(q, 8);
  }
}

// The last n % 8 bytes of a text of `n` bytes, the first of them at `q`,
// in at most two loads, never outside the text.
inline std::uint64_t load_tail(const unsigned char* q, std::size_t n) {
  const std::size_t k = n % 8;
  if constexpr (!word_loads) return load_bytes(q, k);
  std::uint64_t tail = 0;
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
  return tail;
}

struct state {
  std::uint64_t v0;
  std::uint64_t v1;
  std::uint64_t v2;
  std::uint64_t v3;

  explicit state(sip_key key)
      : v0(0x736f6d6570736575u ^ key.k0), v1(0x646f72616e646f6du ^ key.k1),
        v2(0x6c7967656e657261u ^ key.k0), v3(0x7465646279746573u ^ key.k1) {}
  void round() {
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
  }
  // One 8-byte block, in `rounds` compression rounds.
  void absorb(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int r = 0; r < rounds; ++r) round();
    v0 ^= m;
  }
  std::uint64_t finish(int rounds) {
    v2 ^= 0xff;
    for (int r = 0; r < rounds; ++r) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

}  // namespace sip

// C compression rounds per 8-byte block, D finalization rounds.
template <int C, int D>
std::uint64_t siphash(sip_key key, const char* p, std::size_t n) {
  sip::state s(key);
  const auto* q = reinterpret_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n / 8; ++i, q += 8) s.absorb(sip::load_block(q), C);
  s.absorb(std::uint64_t{n} << 56 | sip::load_tail(q, n), C);
  return s.finish(D);
}

inline std::uint64_t siphash13(sip_key key, const char* p, std::size_t n) {
  return siphash<1, 3>(key, p, n);
}

// A fresh key from the kernel's random source.
sip_key random_key();

}  // namespace bank
