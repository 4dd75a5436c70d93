// The account record and the account list of one batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/siphash.h"

namespace bank {

// One account. The bank is the last byte of the name.
struct ucet {
  std::string name;
  char bank;
  float balance;

  ucet(std::string_view n, float b) : name(n), bank(n.empty() ? '\0' : n.back()), balance(b) {}
};

// The ordered, append-only account list of one batch; position 0 is the
// primary account. Names may repeat (the initial list is taken as it is): an
// index maps each name to its first position, and the first record of a name
// knows the last. Lookups hash the name once and never scan the list.
//
// The index hashes names with SipHash under a random key, so no input can
// be built to collide. Should a probe run grow long all the same, the index
// is rebuilt under a fresh key, as the Linux kernel's rhashtable does.
class accounts {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  struct match {
    std::size_t first = npos;  // earliest record of the name
    std::size_t last = npos;   // latest record of the name
  };

  // The index's first key; later ones are random.
  explicit accounts(sip_key key = random_key());

  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  ucet& operator[](std::size_t i) { return list_[i].account; }
  const ucet& operator[](std::size_t i) const { return list_[i].account; }

  // Appends a record; duplicates of earlier names are allowed. `h` is
  // hash(name), when the caller has it already.
  void add(std::string_view name, float balance) { add(name, balance, hash(name)); }
  void add(std::string_view name, float balance, std::uint64_t h);

  // First and last position of `name`, both npos when no record has it;
  // `h` is hash(name), when the caller has it already.
  match lookup(std::string_view name) const { return lookup(name, hash(name)); }
  match lookup(std::string_view name, std::uint64_t h) const;

  // Empties the list for the next batch.
  void clear();

  // Cache warming for lookups that are coming: the index slot of a name's
  // hash, and, once that slot is near, the records it points to.
  std::uint64_t hash(std::string_view name) const { return siphash13(key_, name.data(), name.size()); }
  void prefetch_slot(std::uint64_t h) const {
    __builtin_prefetch(&table_[h & (table_.size() - 1)]);
  }
  void prefetch_records(std::uint64_t h) const;

  // Index slots visited by lookups and additions so far, and how often the
  // index was rebuilt under a fresh key: the work an input can cause.
  std::uint64_t probes() const { return probes_; }
  std::uint64_t rekeys() const { return rekeys_; }
  std::size_t index_slots() const { return table_.size(); }

  // A probe run longer than this rebuilds the index under a fresh key. Runs
  // of random names stay far below it at half load.
  static constexpr std::size_t max_probe = 64;

 private:
  // Small slots keep the index of a large batch in the cache; the last
  // position lives with the first record, which a lookup reads anyway.
  struct slot {
    std::uint32_t hash;   // the low bits of the name's hash
    std::uint32_t first;  // empty_slot when unused
  };
  // Each record on a cache line of its own: a lookup costs one line.
  struct alignas(64) entry {
    ucet account;
    std::uint32_t last;  // in the first record of a name: its last position
  };
  static constexpr std::uint32_t empty_slot = UINT32_MAX;

  // The first slot from h's home that is empty or satisfies `stop_at`;
  // `steps` counts the slots visited.
  template <class Match>
  std::size_t probe(std::uint32_t h, Match stop_at, std::size_t& steps) const {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      ++steps;
      if (table_[i].first == empty_slot || stop_at(table_[i])) return i;
    }
  }
  std::size_t find_slot(std::string_view name, std::uint32_t h, std::size_t& steps) const;
  // A table of `size` slots with every name in it, hashed again under the
  // key in force when `rehash` is set.
  void rebuild(std::size_t size, bool rehash);

  sip_key key_;
  std::vector<entry> list_;
  std::vector<slot> table_;  // open addressing, linear probing, power of two
  std::size_t names_ = 0;    // distinct names in the table
  mutable std::uint64_t probes_ = 0;
  std::uint64_t rekeys_ = 0;
  int rekeys_at_size_ = 0;   // rebuilds under a fresh key since the table last grew
};

// Position of the first record named `name`, or accounts::npos.
inline std::size_t find_account(const accounts& list, std::string_view name) {
  return list.lookup(name).first;
}

}  // namespace bank
