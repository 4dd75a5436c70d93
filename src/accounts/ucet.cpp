#include "accounts/ucet.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <new>

namespace bank {
namespace {

constexpr std::size_t min_table = 16;
// What a finished batch may leave allocated for the next one: more than
// this is given back, so that one huge batch costs nothing afterwards.
constexpr std::size_t keep_arena = std::size_t{1} << 16;
constexpr std::size_t line = 64;

}  // namespace

accounts::accounts(sip_key key) : key_(key), arena_(keep_arena), table_(min_table * sizeof(slot)) {
  make_table(table_, min_table);
  slots_ = min_table;
}

void accounts::make_table(pages& mem, std::size_t size) {
  if (mem.size() != size * sizeof(slot)) mem.resize(size * sizeof(slot));
  std::fill_n(reinterpret_cast<slot*>(mem.data()), size, slot{0, none});
}

void accounts::prefetch_records(std::uint64_t h) const {
  // A matching hash is enough for a guess; the lookup compares the name.
  const auto low = static_cast<std::uint32_t>(h);
  std::size_t steps = 0;  // a guess is no lookup: not counted
  const slot s = table()[probe(low, [low](slot t) { return t.hash == low; }, steps)];
  if (s.at != none) __builtin_prefetch(&head(s.at));
}

accounts::record accounts::store(std::string_view name, float balance) {
  // The record: header, then the name, its size ahead of it when it is too
  // long for the header's field.
  const bool long_size = name.size() >= long_name;
  const std::size_t bytes = record_bytes(name.size());
  std::size_t at = used_;
  // One that fits a cache line does not straddle two.
  const bool next_line = bytes <= line && at % line + bytes > line;
  if (next_line) at += line - at % line;
  const std::size_t end = at + (bytes + grain - 1) / grain * grain;
  if (end / grain > none || count_ >= UINT32_MAX) throw std::bad_alloc();  // past what a record can name
  if (end > arena_.size()) arena_.resize(std::max(end, arena_.size() * 2));
  if (next_line) {
    // The gap says so to a pass over the records (stored_at): where a
    // record's position would be, one that no record has.
    const std::uint32_t gap = UINT32_MAX;
    std::memcpy(arena_.data() + used_ + offsetof(header, position), &gap, sizeof gap);
  }
  const auto r = static_cast<record>(at / grain);
  char* p = arena_.data() + at;
  const header h{balance, static_cast<std::uint32_t>(count_), r,
                 long_size ? long_name : static_cast<std::uint32_t>(name.size())};
  std::memcpy(p, &h, sizeof h);
  p += sizeof h;
  if (long_size) {
    const std::uint64_t n = name.size();
    std::memcpy(p, &n, sizeof n);
    p += sizeof n;
  }
  if (!name.empty()) std::memcpy(p, name.data(), name.size());
  used_ = end;
  ++count_;
  return r;
}

accounts::record accounts::add(std::string_view name, float balance, std::uint64_t full_hash) {
  assert(appended_ == 0);
  const record r = store(name, balance);
  index(r, name, static_cast<std::uint32_t>(full_hash));
  return r;
}

void accounts::index(record r, std::string_view name, std::uint32_t low) {
  std::size_t steps = 0;
  slot& s = table()[find_slot(name, low, steps)];
  probes_ += steps;
  if (s.at != none) {
    head(s.at).last = r;
    return;
  }
  s = {low, r};
  // Load at most one half keeps probes short.
  if (++names_ * 2 > slots_) {
    rebuild(slots_ * 2, false);
  } else if (steps > max_probe) {
    // Names aimed at one slot, or rare bad luck: a fresh key scatters them.
    // Should that not help twice over, the table grows instead.
    if (rekeys_at_size_ < 2) {
      key_ = random_key();
      ++rekeys_;
      ++rekeys_at_size_;
      rebuild(slots_, true);
    } else {
      rebuild(slots_ * 2, false);
    }
  }
}

accounts::record accounts::append(std::string_view name, float balance) {
  if (appended_ == 0) appended_from_ = used_;
  const record r = store(name, balance);
  ++appended_;
  return r;
}

accounts::record accounts::stored_at(std::size_t& at, std::uint32_t position) const {
  std::uint32_t found;
  std::memcpy(&found, arena_.data() + at + offsetof(header, position), sizeof found);
  if (found != position) at += line - at % line;  // a gap: the record starts the next line
  const auto r = static_cast<record>(at / grain);
  assert(head(r).position == position);
  at += (record_bytes(name(r).size()) + grain - 1) / grain * grain;
  return r;
}

void accounts::index_appended() {
  const std::size_t n = appended_;
  if (n == 0) return;
  appended_ = 0;
  // Room for every name at load one half at most, so that no insertion
  // below grows the index, and the hash the index will use from the start.
  std::size_t size = slots_;
  while ((names_ + n) * 2 > size) size *= 2;
  if (size != slots_) rebuild(size, false);
  // The records in order, each hashed and its slot fetched `ahead`
  // insertions before its own: a ring of those waiting.
  constexpr std::size_t ahead = 16;
  struct pending {
    record r;
    std::uint64_t hash;
    std::uint64_t epoch;  // the hash's, which a rebuild under a fresh key moves on
  };
  pending ring[ahead];
  std::size_t at = appended_from_;
  auto position = static_cast<std::uint32_t>(count_ - n);
  const auto fetch = [&](pending& p) {
    p.r = stored_at(at, position++);
    p.hash = hash(name(p.r));
    p.epoch = epoch_;
    prefetch_slot(p.hash);
  };
  for (std::size_t i = 0; i < n && i < ahead; ++i) fetch(ring[i]);
  for (std::size_t i = 0; i < n; ++i) {
    pending p = ring[i % ahead];
    if (i + ahead < n) fetch(ring[i % ahead]);
    const std::string_view nm = name(p.r);
    if (p.epoch != epoch_) p.hash = hash(nm);
    index(p.r, nm, static_cast<std::uint32_t>(p.hash));
  }
  assert(at == used_);
}

void accounts::rebuild(std::size_t size, bool rehash) {
  if (size != slots_) rekeys_at_size_ = 0;
  if ((slots_ <= small_table) != (size <= small_table)) rehash = true;  // the hash changes
  if (rehash) ++epoch_;
  pages fresh(size * sizeof(slot));
  make_table(fresh, size);
  fresh.swap(table_);
  const auto* old = reinterpret_cast<const slot*>(fresh.data());
  const std::size_t old_slots = slots_;
  slots_ = size;
  for (std::size_t k = 0; k < old_slots; ++k) {
    slot s = old[k];
    if (s.at == none) continue;
    if (rehash) s.hash = static_cast<std::uint32_t>(hash(name(s.at)));
    // Names in the old table are distinct: any empty slot will do.
    std::size_t steps = 0;
    table()[probe(s.hash, [](slot) { return false; }, steps)] = s;
    probes_ += steps;
  }
}

void accounts::clear() {
  // Wiping costs what the batch that ended cost, never the size of an
  // earlier, larger one: a table much larger than this batch needed goes.
  const std::size_t needed = std::max(min_table, names_ * 2);
  if (slots_ > 4 * needed) {
    if (slots_ > small_table) ++epoch_;  // back to the small hash
    pages small(min_table * sizeof(slot));
    small.swap(table_);
    slots_ = min_table;
    rekeys_at_size_ = 0;
  }
  make_table(table_, slots_);
  names_ = 0;
  count_ = 0;
  used_ = 0;
  appended_ = 0;
  if (arena_.size() > keep_arena) arena_.resize(keep_arena);
}

}  // namespace bank
