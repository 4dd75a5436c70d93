#include "console/run/lookahead.h"

#include <string_view>

#include "console/text/command.h"
#include "console/text/scan.h"

namespace bank {

void lookahead::scan_ahead(const reader& in, const accounts& list) {
  const std::uint64_t here = in.position();
  if (!started_ || cursor_ < here || (blocked_ && cursor_ == here)) {
    // Start again from the command about to run: the reader has caught up.
    started_ = true;
    stopped_ = false;
    blocked_ = false;
    cursor_ = here;
    scanned_ = next_;
  } else if (blocked_ && in.buffered_end() - blocked_end_ >= blocked_end_ - cursor_) {
    blocked_ = false;  // enough new input to pay for scanning the command again
  }
  while (!stopped_ && !blocked_ && scanned_ < next_ + slot_distance && scan_command(in, list))
    ++scanned_;
  const std::uint64_t near = next_ + record_distance;
  if (near < scanned_) {
    const name_hashes& n = ring_[near % ring_size];
    for (int i = 0; i < n.count; ++i) list.prefetch_records(n.hash[i]);
  }
  ++next_;
}

bool lookahead::mark_blocked(const reader& in) {
  blocked_ = true;
  blocked_end_ = in.buffered_end();
  scanned_bytes_ += blocked_end_ - cursor_;
  return false;
}

// Scans one command from cursor_, fetching its names' index slots.
bool lookahead::scan_command(const reader& in, const accounts& list) {
  const reader::view view = in.tokens();
  std::size_t at = static_cast<std::size_t>(cursor_ - view.base);
  scanned c;
  switch (bank::scan_command<amount_taking::guessed>(view, at, c)) {
    case scan_status::done:
      break;
    case scan_status::more:
      return mark_blocked(in);
    case scan_status::end:
    case scan_status::invalid:  // the reader stops there
      stopped_ = true;
      return false;
  }
  const int count = c.names;
  name_hashes& n = ring_[scanned_ % ring_size];
  n.count = count;
  for (int i = 0; i < count; ++i) {
    n.hash[i] = list.hash(c.name[i]);
    memo_.put(c.at[i], c.name[i].size(), list.hash_epoch(), n.hash[i]);
    list.prefetch_slot(n.hash[i]);
  }
  const std::uint64_t p = view.base + at;
  scanned_bytes_ += p - cursor_;
  cursor_ = p;
  return true;
}

}  // namespace bank
