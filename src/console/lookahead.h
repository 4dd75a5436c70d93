// Looking ahead in the buffered input to warm the caches for large batches.
//
// A lookup in a list of a hundred thousand accounts waits on memory twice:
// for the index slot, then for the record. Commands usually sit in the input
// buffer well before they run, so their names can be hashed early: a few
// commands ahead the index slot is fetched, and nearer the records that slot
// points to. The waits then overlap instead of adding up. Only the cache is
// touched; nothing is read from the input and nothing changes, so a wrong
// guess (glued tokens, a word that is no command) costs time, not results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "accounts/ucet.h"
#include "console/reader.h"

namespace bank {

class lookahead {
 public:
  // Lists smaller than this fit in the cache; looking ahead would only cost.
  // Tests and the fuzzer lower it, so that small inputs reach this code.
  static constexpr std::size_t default_min_accounts = std::size_t{1} << 14;

  explicit lookahead(std::size_t min_accounts = default_min_accounts)
      : min_accounts_(min_accounts) {}

  // Forgets everything scanned; call at the start of a batch's commands.
  void reset() { cursor_ = nullptr; }

  // Call before reading each command word.
  void step(const reader& in, const accounts& list) {
    if (list.size() >= min_accounts_) advance(in, list);
  }

 private:
  static constexpr std::uint64_t slot_distance = 16;   // commands ahead
  static constexpr std::uint64_t record_distance = 8;  // commands ahead
  static constexpr std::uint64_t ring_size = 32;       // more than slot_distance

  struct names {
    std::uint32_t hash[2];
    int count;
  };

  void advance(const reader& in, const accounts& list);
  bool scan_command(const char* end, const accounts& list);

  std::size_t min_accounts_;
  const char* cursor_ = nullptr;  // where scanning goes on, nullptr after a reset
  bool stopped_ = false;          // "end" seen: what follows is another batch
  std::uint64_t refills_ = 0;
  std::uint64_t next_ = 0;        // the command about to run
  std::uint64_t scanned_ = 0;     // commands scanned so far
  names ring_[ring_size];
};

}  // namespace bank
