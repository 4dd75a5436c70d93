#include "accounts/ucet.h"

#include <algorithm>
#include <cstring>

namespace bank {
namespace {

constexpr std::size_t min_table = 16;
// A table this large is dropped between batches instead of wiped, so that
// one huge batch does not slow down every small one after it.
constexpr std::size_t keep_table = 4096;

inline std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93u;
  x ^= x >> 32;
  return x;
}

}  // namespace

// Eight bytes at a time; names are usually shorter than one word.
std::uint32_t accounts::hash(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = 0x9e3779b97f4a7c15u ^ n;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h ^ w) * 0x9e3779b97f4a7c15u;
    p += 8;
    n -= 8;
  }
  // The last 1 to 7 bytes in at most two loads, never past the end.
  std::uint64_t w = 0;
  if (n >= 4) {
    std::uint32_t lo;
    std::uint32_t hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    w = lo | std::uint64_t{hi} << 32;
  } else if (n > 0) {
    const auto b = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    w = b(0) | b(n / 2) << 8 | b(n - 1) << 16;
  }
  h = mix(h ^ w);
  return static_cast<std::uint32_t>(h);
}

accounts::accounts() : table_(min_table, slot{0, empty_slot}) {}

std::size_t accounts::find_slot(std::string_view name, std::uint32_t h) const {
  return probe(h, [&](const slot& s) { return s.hash == h && list_[s.first].account.name == name; });
}

accounts::match accounts::lookup(std::string_view name) const {
  const slot& s = table_[find_slot(name, hash(name))];
  if (s.first == empty_slot) return {};
  return {s.first, list_[s.first].last};
}

void accounts::prefetch_records(std::uint32_t h) const {
  // A matching hash is enough for a guess; the lookup compares the name.
  const slot& s = table_[probe(h, [h](const slot& t) { return t.hash == h; })];
  if (s.first != empty_slot) __builtin_prefetch(&list_[s.first]);
}

void accounts::add(std::string_view name, float balance) {
  const auto pos = static_cast<std::uint32_t>(list_.size());
  list_.push_back({ucet(name, balance), pos});
  const std::uint32_t h = hash(name);
  slot& s = table_[find_slot(name, h)];
  if (s.first != empty_slot) {
    list_[s.first].last = pos;
    return;
  }
  s = {h, pos};
  // Load at most one half keeps probes short.
  if (++names_ * 2 > table_.size()) grow();
}

void accounts::grow() {
  std::vector<slot> old(table_.size() * 2, slot{0, empty_slot});
  old.swap(table_);
  for (const slot& s : old) {
    // Names in the old table are distinct: any empty slot will do.
    if (s.first != empty_slot) table_[probe(s.hash, [](const slot&) { return false; })] = s;
  }
}

void accounts::clear() {
  list_.clear();
  names_ = 0;
  if (table_.size() > keep_table) {
    table_.assign(min_table, slot{0, empty_slot});
    table_.shrink_to_fit();
    list_.shrink_to_fit();
  } else {
    std::fill(table_.begin(), table_.end(), slot{0, empty_slot});
  }
}

}  // namespace bank
