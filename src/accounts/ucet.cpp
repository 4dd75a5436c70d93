#include "accounts/ucet.h"

#include <algorithm>

namespace bank {
namespace {

constexpr std::size_t min_table = 16;
// What a finished batch may leave allocated for the next one: more than
// this is given back, so that one huge batch costs nothing afterwards.
constexpr std::size_t keep_records = 1024;

}  // namespace

accounts::accounts(sip_key key) : key_(key), table_(min_table, slot{0, empty_slot}) {}

std::size_t accounts::find_slot(std::string_view name, std::uint32_t h, std::size_t& steps) const {
  return probe(
      h, [&](const slot& s) { return s.hash == h && list_[s.first].account.name == name; }, steps);
}

accounts::match accounts::lookup(std::string_view name, std::uint64_t h) const {
  std::size_t steps = 0;
  const slot& s = table_[find_slot(name, static_cast<std::uint32_t>(h), steps)];
  probes_ += steps;
  if (s.first == empty_slot) return {};
  return {s.first, list_[s.first].last};
}

void accounts::prefetch_records(std::uint64_t h) const {
  // A matching hash is enough for a guess; the lookup compares the name.
  const auto low = static_cast<std::uint32_t>(h);
  std::size_t steps = 0;
  const slot& s = table_[probe(low, [low](const slot& t) { return t.hash == low; }, steps)];
  if (s.first != empty_slot) __builtin_prefetch(&list_[s.first]);
}

void accounts::add(std::string_view name, float balance, std::uint64_t full_hash) {
  const auto pos = static_cast<std::uint32_t>(list_.size());
  list_.push_back({ucet(name, balance), pos});
  const auto h = static_cast<std::uint32_t>(full_hash);
  std::size_t steps = 0;
  slot& s = table_[find_slot(name, h, steps)];
  probes_ += steps;
  if (s.first != empty_slot) {
    list_[s.first].last = pos;
    return;
  }
  s = {h, pos};
  // Load at most one half keeps probes short.
  if (++names_ * 2 > table_.size()) {
    rebuild(table_.size() * 2, false);
  } else if (steps > max_probe) {
    // Names aimed at one slot, or rare bad luck: a fresh key scatters them.
    // Should that not help twice over, the table grows instead.
    if (rekeys_at_size_ < 2) {
      key_ = random_key();
      ++rekeys_;
      ++rekeys_at_size_;
      rebuild(table_.size(), true);
    } else {
      rebuild(table_.size() * 2, false);
    }
  }
}

void accounts::rebuild(std::size_t size, bool rehash) {
  if (size != table_.size()) rekeys_at_size_ = 0;
  std::vector<slot> old(size, slot{0, empty_slot});
  old.swap(table_);
  for (slot s : old) {
    if (s.first == empty_slot) continue;
    if (rehash) s.hash = static_cast<std::uint32_t>(hash(list_[s.first].account.name));
    // Names in the old table are distinct: any empty slot will do.
    std::size_t steps = 0;
    table_[probe(s.hash, [](const slot&) { return false; }, steps)] = s;
    probes_ += steps;
  }
}

void accounts::clear() {
  // Wiping costs what the batch that ended cost, never the size of an
  // earlier, larger one: a table much larger than this batch needed goes.
  const std::size_t needed = std::max(min_table, names_ * 2);
  if (table_.size() > 4 * needed) {
    std::vector<slot>(min_table, slot{0, empty_slot}).swap(table_);
    rekeys_at_size_ = 0;
  } else {
    std::fill(table_.begin(), table_.end(), slot{0, empty_slot});
  }
  names_ = 0;
  list_.clear();
  if (list_.capacity() > keep_records) std::vector<entry>().swap(list_);
}

}  // namespace bank
