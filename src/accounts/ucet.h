// The account record and the account list of one batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
class accounts {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  struct match {
    std::size_t first = npos;  // earliest record of the name
    std::size_t last = npos;   // latest record of the name
  };

  accounts();

  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  ucet& operator[](std::size_t i) { return list_[i].account; }
  const ucet& operator[](std::size_t i) const { return list_[i].account; }

  // Appends a record; duplicates of earlier names are allowed.
  void add(std::string_view name, float balance);

  // First and last position of `name`, both npos when no record has it.
  match lookup(std::string_view name) const;

  // Empties the list for the next batch.
  void clear();

  // Cache warming for lookups that are coming: the index slot of a name's
  // hash, and, once that slot is near, the records it points to.
  static std::uint32_t hash(std::string_view name);
  void prefetch_slot(std::uint32_t h) const {
    __builtin_prefetch(&table_[h & (table_.size() - 1)]);
  }
  void prefetch_records(std::uint32_t h) const;

 private:
  // Small slots keep the index of a large batch in the cache; the last
  // position lives with the first record, which a lookup reads anyway.
  struct slot {
    std::uint32_t hash;
    std::uint32_t first;  // empty_slot when unused
  };
  // Each record on a cache line of its own: a lookup costs one line.
  struct alignas(64) entry {
    ucet account;
    std::uint32_t last;  // in the first record of a name: its last position
  };
  static constexpr std::uint32_t empty_slot = UINT32_MAX;

  // The first slot from h's home that is empty or satisfies `stop_at`.
  template <class Match>
  std::size_t probe(std::uint32_t h, Match stop_at) const {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      if (table_[i].first == empty_slot || stop_at(table_[i])) return i;
    }
  }
  std::size_t find_slot(std::string_view name, std::uint32_t h) const;
  void grow();

  std::vector<entry> list_;
  std::vector<slot> table_;  // open addressing, linear probing, power of two
  std::size_t names_ = 0;    // distinct names in the table
};

// Position of the first record named `name`, or accounts::npos.
inline std::size_t find_account(const accounts& list, std::string_view name) {
  return list.lookup(name).first;
}

}  // namespace bank
