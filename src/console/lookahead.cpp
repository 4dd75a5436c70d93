#include "console/lookahead.h"

#include <string_view>

#include "accounts/commands.h"
#include "console/space.h"

namespace bank {
namespace {

// The next whole word before `end`; empty when the buffer ends first. The
// reader keeps a space at `end` and readable bytes after it.
inline std::string_view next_word(const char*& cursor, const char* end) {
  const char* start = cursor;
  while (start != end && is_space(*start)) ++start;
  const char* stop = find_space(start);
  cursor = stop;
  if (stop == end) return {};  // may go on in bytes not read yet
  return {start, static_cast<std::size_t>(stop - start)};
}

}  // namespace

void lookahead::advance(const reader& in, const accounts& list) {
  const std::string_view buffered = in.buffered();
  const char* pos = buffered.data();
  if (cursor_ == nullptr || in.refills() != refills_ || cursor_ < pos) {
    // Start again from the command about to run.
    cursor_ = pos;
    refills_ = in.refills();
    stopped_ = false;
    scanned_ = next_;
  }
  const char* end = pos + buffered.size();
  while (!stopped_ && scanned_ < next_ + slot_distance && scan_command(end, list)) ++scanned_;
  const std::uint64_t near = next_ + record_distance;
  if (near < scanned_) {
    const names& n = ring_[near % ring_size];
    for (int i = 0; i < n.count; ++i) list.prefetch_records(n.hash[i]);
  }
  ++next_;
}

// Scans one command from cursor_, fetching its names' index slots.
bool lookahead::scan_command(const char* end, const accounts& list) {
  const char* p = cursor_;
  const std::string_view word = next_word(p, end);
  if (word.empty()) return false;
  names& n = ring_[scanned_ % ring_size];
  n.count = 0;
  int args = 0;   // words after the command word
  int named = 0;  // of which names
  switch (command_of(word)) {
    case command::end:
      stopped_ = true;
      return false;
    case command::create:
      args = named = 1;
      break;
    case command::deposit:
    case command::withdraw:
      args = 2;
      named = 1;
      break;
    case command::transfer:
      args = 3;
      named = 2;
      break;
    case command::other:
      break;
  }
  for (int i = 0; i < args; ++i) {
    const std::string_view arg = next_word(p, end);
    if (arg.empty()) return false;
    if (i < named) n.hash[n.count++] = accounts::hash(arg);
  }
  for (int i = 0; i < n.count; ++i) list.prefetch_slot(n.hash[i]);
  cursor_ = p;
  return true;
}

}  // namespace bank
