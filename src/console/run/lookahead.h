// Looking ahead in the buffered input to warm the caches for large batches.
//
// A lookup in a list of a hundred thousand accounts waits on memory twice:
// for the index slot, then for the record. Commands usually sit in the input
// buffer well before they run, so their names can be hashed early: a few
// commands ahead the index slot is fetched, and nearer the records that slot
// points to. The waits then overlap instead of adding up.
//
// The look-ahead finds words in the reader's whitespace bitmap and ends
// numbers where the reader will, so both see the same tokens. Only the cache
// is touched; nothing is read from the input and nothing changes, so a wrong
// guess costs time, not results. A command that runs past the buffer is not
// scanned again until the reader reaches it or as much new input has come
// as scanning it again costs, so no byte is passed over more than a few
// times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "accounts/ucet.h"
#include "console/text/command.h"
#include "console/text/reader.h"

namespace bank {

// Hashes of names that the look-ahead computed, in input order, so that
// each name is hashed once: the commands read their names in the order the
// look-ahead found them. A hash belongs to the hash that was in force (the
// list's hash epoch) and is not used under another.
class hash_memo {
 public:
  void put(std::uint64_t at, std::size_t size, std::uint64_t epoch, std::uint64_t hash) {
    if (tail_ != head_ && at <= last_) return;  // scanned again after a restart
    if (tail_ - head_ == size_) ++head_;        // the oldest goes
    slots_[tail_++ % size_] = {at, size, epoch, hash};
    last_ = at;
  }
  bool get(std::uint64_t at, std::size_t size, std::uint64_t epoch, std::uint64_t& hash) {
    while (head_ != tail_ && slots_[head_ % size_].at < at) ++head_;
    if (head_ == tail_) return false;
    const slot& s = slots_[head_ % size_];
    if (s.at != at || s.size != size || s.epoch != epoch) return false;
    hash = s.hash;
    ++head_;
    return true;
  }

 private:
  struct slot {
    std::uint64_t at;
    std::size_t size;
    std::uint64_t epoch;  // the list's hash epoch then
    std::uint64_t hash;
  };
  static constexpr std::size_t size_ = 64;  // more than the names in look-ahead reach
  slot slots_[size_];
  std::uint64_t head_ = 0;
  std::uint64_t tail_ = 0;
  std::uint64_t last_ = 0;
};

class lookahead {
 public:
  // Lists smaller than this fit in the cache; looking ahead would only cost.
  // Tests and the fuzzer lower it, so that small inputs reach this code.
  static constexpr std::size_t default_min_accounts = std::size_t{1} << 14;

  explicit lookahead(std::size_t min_accounts = default_min_accounts)
      : min_accounts_(min_accounts) {}

  // Forgets everything scanned; call at the start of a batch's commands.
  void reset() { started_ = false; }

  // Whether step() does anything for a list of this size.
  bool active(const accounts& list) const { return list.size() >= min_accounts_; }

  // Call before reading each command word.
  void step(const reader& in, const accounts& list) {
    if (active(list)) scan_ahead(in, list);
  }

  // list.hash(name) for the name at input offset `at`: the look-ahead's,
  // when it computed it under the list's current hash.
  std::uint64_t name_hash(const accounts& list, std::uint64_t at, std::string_view name) {
    std::uint64_t h;
    return memo_.get(at, name.size(), list.hash_epoch(), h) ? h : list.hash(name);
  }

  // Fills c.hash for c's names, in input order: the order in which the
  // look-ahead found and hashed them, which the memo hands them back in.
  // A list too small to look ahead for hashes them here: nothing was
  // hashed ahead for it since the batch began.
  void hash_names(const accounts& list, scanned& c) {
    if (!active(list)) [[likely]] {
      if (c.names >= 1) c.hash[0] = list.hash(c.name[0]);
      if (c.names == 2) c.hash[1] = list.hash(c.name[1]);
      return;
    }
    if (c.names >= 1) c.hash[0] = name_hash(list, c.at[0], c.name[0]);
    if (c.names == 2) c.hash[1] = name_hash(list, c.at[1], c.name[1]);
  }

  // Bytes passed over so far, for tests of the bound above.
  std::uint64_t scanned_bytes() const { return scanned_bytes_; }

 private:
  static constexpr std::uint64_t slot_distance = 16;   // commands ahead
  static constexpr std::uint64_t record_distance = 8;  // commands ahead
  static constexpr std::uint64_t ring_size = 32;       // more than slot_distance

  struct name_hashes {
    std::uint64_t hash[2];
    int count;
  };

  void scan_ahead(const reader& in, const accounts& list);
  bool scan_command(const reader& in, const accounts& list);
  bool mark_blocked(const reader& in);

  std::size_t min_accounts_;
  bool started_ = false;
  bool stopped_ = false;             // "end" or a bad token seen: the batch ends there
  bool blocked_ = false;             // a command ran past the buffer
  std::uint64_t cursor_ = 0;         // input offset where scanning goes on
  std::uint64_t blocked_end_ = 0;    // the end of the buffer then
  std::uint64_t next_ = 0;           // the command about to run
  std::uint64_t scanned_ = 0;        // commands scanned so far
  std::uint64_t scanned_bytes_ = 0;
  name_hashes ring_[ring_size];
  hash_memo memo_;
};

}  // namespace bank
