// The account record and the account list of one batch.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "accounts/siphash.h"
#include "base/pages.h"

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
// index maps each name to its first record, and the first record of a name
// knows the last. Lookups hash the name once and never scan the list.
//
// Records are packed in one arena in order of arrival: balance, position,
// the last record of the name, the name's size, then its bytes. A record of
// up to 64 bytes (a name of up to 48) never straddles a cache line, so a
// lookup reads one index slot and one line of records. A million names of a
// dozen bytes take 32 MB of records and 16 MB of index.
//
// The index hashes names with SipHash under a random key, so no input can
// be built to collide. Should a probe run grow long all the same, the index
// is rebuilt under a fresh key, as the Linux kernel's rhashtable does. An
// index of at most small_table slots, where no probe run can be long, uses
// a keyed hash of a few multiplications instead: most batches are small.
class accounts {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // A record of the list, valid for the batch: its place in the arena.
  using record = std::uint32_t;
  static constexpr record none = UINT32_MAX;
  // The primary account, once the list has one.
  static constexpr record primary = 0;

  struct match {
    record first = none;  // earliest record of the name
    record last = none;   // latest record of the name
  };

  // The index's first key; later ones are random.
  explicit accounts(sip_key key = random_key());

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  float& balance(record r) { return head(r).balance; }
  float balance(record r) const { return head(r).balance; }
  std::string_view name(record r) const {
    const header& h = head(r);
    if (h.size != long_name) return {name_bytes(r), h.size};
    std::uint64_t n;
    std::memcpy(&n, name_bytes(r), sizeof n);
    return {name_bytes(r) + sizeof n, static_cast<std::size_t>(n)};
  }
  // The bank is the last byte of the name.
  char bank(record r) const {
    const header& h = head(r);
    if (h.size == 0) return '\0';
    return h.size != long_name ? name_bytes(r)[h.size - 1] : name(r).back();
  }
  std::size_t position(record r) const { return head(r).position; }
  // The record as a value.
  ucet at(record r) const { return ucet(name(r), balance(r)); }

  // Appends a record; duplicates of earlier names are allowed. `h` is
  // hash(name), when the caller has it already.
  record add(std::string_view name, float balance) { return add(name, balance, hash(name)); }
  record add(std::string_view name, float balance, std::uint64_t h);

  // A list read whole before any lookup, such as a batch's initial
  // accounts: append() stores a record and leaves it out of the index, and
  // index_appended() then indexes every record appended, in order, as
  // add() would have, before the next lookup or add. The index is sized
  // once for them all, and the slots of the insertions to come are fetched
  // while the ones before them are made: a large list costs a pass of
  // overlapping cache misses instead of one miss after another, and no
  // rebuild each time the index doubles.
  record append(std::string_view name, float balance);
  void index_appended();

  // First and last record of `name`, both none when no record has it; `h`
  // is hash(name), when the caller has it already.
  match lookup(std::string_view name) const { return lookup(name, hash(name)); }
  match lookup(std::string_view name, std::uint64_t h) const {
    assert(appended_ == 0);  // every record is in the index
    std::size_t steps = 0;
    const slot s = table()[find_slot(name, static_cast<std::uint32_t>(h), steps)];
    probes_ += steps;
    if (s.at == none) return {};
    return {s.at, head(s.at).last};
  }

  // Empties the list for the next batch.
  void clear();

  // Cache warming for lookups that are coming: the index slot of a name's
  // hash, and, once that slot is near, the record it points to.
  std::uint64_t hash(std::string_view name) const {
    return slots_ <= small_table ? small_hash(name) : siphash13(key_, name.data(), name.size());
  }
  // Changes whenever hash() would give other values: hashes computed ahead
  // are good only under the same epoch.
  std::uint64_t hash_epoch() const { return epoch_; }
  void prefetch_slot(std::uint64_t h) const {
    __builtin_prefetch(&table()[h & (slots_ - 1)]);
  }
  void prefetch_records(std::uint64_t h) const;

  // Index slots visited by lookups and additions so far, and how often the
  // index was rebuilt under a fresh key: the work an input can cause.
  std::uint64_t probes() const { return probes_; }
  std::uint64_t rekeys() const { return rekeys_; }
  std::size_t index_slots() const { return slots_; }
  // Bytes the records take, padding included.
  std::size_t record_bytes() const { return used_; }
  // Bytes held for records and index, used or not.
  std::size_t memory() const { return arena_.size() + table_.size(); }

  // A probe run longer than this rebuilds the index under a fresh key. Runs
  // of random names stay far below it at half load.
  static constexpr std::size_t max_probe = 64;
  // Up to this many slots (and half as many names) names are hashed by
  // small_hash: a probe visits at most them all, whatever the names.
  static constexpr std::size_t small_table = 32;

 private:
  // Small slots keep the index of a large batch in the cache.
  struct slot {
    std::uint32_t hash;  // the low bits of the name's hash
    record at;           // none when unused
  };
  struct header {
    float balance;
    std::uint32_t position;
    record last;         // in the first record of a name: its latest record
    std::uint32_t size;  // of the name; long_name: an 8-byte size leads it
  };
  static constexpr std::uint32_t long_name = UINT32_MAX;
  // Records start on this grain; a record is its offset over it.
  static constexpr std::size_t grain = 8;

  header& head(record r) { return *reinterpret_cast<header*>(arena_.data() + r * grain); }
  const header& head(record r) const { return *reinterpret_cast<const header*>(arena_.data() + r * grain); }
  const char* name_bytes(record r) const { return arena_.data() + r * grain + sizeof(header); }
  bool same_name(record r, std::string_view name) const {
    const header& h = head(r);
    return h.size == name.size() ? equal_bytes(name_bytes(r), name.data(), name.size())
                                 : h.size == long_name && this->name(r) == name;
  }
  friend bool same_bytes(std::string_view a, std::string_view b);
  // Equal bytes, eight at a time, never reading past either end.
  static bool equal_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8) {
      std::size_t i = 0;
      for (; i + 8 < n; i += 8)
        if (load8(a + i) != load8(b + i)) return false;
      return load8(a + n - 8) == load8(b + n - 8);
    }
    if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    for (std::size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  // The first and last eight bytes (fewer for short names) and the size,
  // under the key, folded by one wide multiplication.
  std::uint64_t small_hash(std::string_view name) const {
    const char* p = name.data();
    const std::size_t n = name.size();
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (n >= 8) {
      a = load8(p);
      b = load8(p + n - 8);
    } else if (n >= 4) {
      a = load4(p);
      b = load4(p + n - 4);
    } else if (n > 0) {
      a = static_cast<unsigned char>(p[0]) | std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
          std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    }
    const unsigned __int128 m = static_cast<unsigned __int128>(a ^ key_.k0) * (b ^ key_.k1 ^ n);
    return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
  }
  static std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static std::uint32_t load4(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // The first slot from h's home that is empty or satisfies `stop_at`;
  // `steps` counts the slots visited.
  template <class Match>
  std::size_t probe(std::uint32_t h, Match stop_at, std::size_t& steps) const {
    const std::size_t mask = slots_ - 1;
    [[maybe_unused]] const std::size_t before = steps;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      ++steps;
      // The load stays at most one half: an empty slot lies ahead.
      assert(steps - before <= slots_);
      const slot s = table()[i];
      if (s.at == none || stop_at(s)) return i;
    }
  }
  // The first slot from h's home that is empty or holds `name`.
  std::size_t find_slot(std::string_view name, std::uint32_t h, std::size_t& steps) const {
    return probe(h, [&](slot s) { return s.hash == h && same_name(s.at, name); }, steps);
  }
  // A table of `size` slots with every name in it, hashed again under the
  // key in force when `rehash` is set.
  void rebuild(std::size_t size, bool rehash);
  // Bytes of a record whose name has `size` bytes, before rounding to the
  // grain: the header, the name's size when the header cannot hold it, the name.
  static std::size_t record_bytes(std::size_t size) {
    return sizeof(header) + (size >= long_name ? sizeof(std::uint64_t) : 0) + size;
  }
  // Stores a record after the last; not indexed.
  record store(std::string_view name, float balance);
  // The record stored after the one that ends at byte `at` (or the first
  // appended), which has position `position`; `at` moves to its end.
  record stored_at(std::size_t& at, std::uint32_t position) const;
  // Indexes record r of `name`, whose hash's low bits are `low`.
  void index(record r, std::string_view name, std::uint32_t low);

  sip_key key_;
  pages arena_;
  std::size_t used_ = 0;  // bytes of arena_ in records
  std::size_t count_ = 0;
  // The index: open addressing, linear probing, a power of two of slots.
  pages table_;
  std::size_t slots_ = 0;
  slot* table() const { return reinterpret_cast<slot*>(table_.data()); }
  // A table of `size` empty slots in `mem`.
  static void make_table(pages& mem, std::size_t size);
  std::size_t names_ = 0;    // distinct names in the table
  // Records appended and not yet indexed: how many, and where the first
  // one may start (a record that would straddle a line starts on the next).
  std::size_t appended_ = 0;
  std::size_t appended_from_ = 0;
  mutable std::uint64_t probes_ = 0;
  std::uint64_t rekeys_ = 0;
  std::uint64_t epoch_ = 0;
  int rekeys_at_size_ = 0;   // rebuilds under a fresh key since the table last grew
};

// a == b, inline: names are short, and most differ in their size.
inline bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && accounts::equal_bytes(a.data(), b.data(), a.size());
}

// Position of the first record named `name`, or accounts::npos.
inline std::size_t find_account(const accounts& list, std::string_view name) {
  const accounts::record r = list.lookup(name).first;
  return r == accounts::none ? accounts::npos : list.position(r);
}

}  // namespace bank
