#include "console/lookahead.h"

#include <string_view>

#include "console/command.h"
#include "console/parse.h"

namespace bank {

void lookahead::advance(const reader& in, const accounts& list) {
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
    const names& n = ring_[near % ring_size];
    for (int i = 0; i < n.count; ++i) list.prefetch_records(n.hash[i]);
  }
  ++next_;
}

bool lookahead::block(const reader& in) {
  blocked_ = true;
  blocked_end_ = in.buffered_end();
  scanned_bytes_ += blocked_end_ - cursor_;
  return false;
}

// Scans one command from cursor_, fetching its names' index slots.
bool lookahead::scan_command(const reader& in, const accounts& list) {
  const std::uint64_t end = in.buffered_end();
  std::uint64_t p = cursor_;
  // The next whole word; false when it may go on in bytes not read yet.
  auto next_word = [&](std::string_view& w) {
    std::uint64_t first;
    std::uint64_t last;
    in.word_after_ahead(p, first, last);
    if (last == end) return false;
    w = std::string_view(in.data_at(first), static_cast<std::size_t>(last - first));
    p = last;
    return true;
  };
  std::string_view word;
  if (!next_word(word)) return block(in);
  const command c = command_of(word);
  if (c == command::end) {
    stopped_ = true;
    return false;
  }
  const arguments args = arguments_of(c);
  names& n = ring_[scanned_ % ring_size];
  n.count = 0;
  for (int i = 0; i < args.names; ++i) {
    if (!next_word(word)) return block(in);
    const std::uint64_t h = list.hash(word);
    memo_.put(p - word.size(), word.size(), list.hash_epoch(), h);
    n.hash[n.count++] = h;
  }
  if (args.amount) {
    // The amount ends where the reader will end it, glued or not. A word
    // that ends in a digit is taken whole, unparsed: most often the reader
    // ends it there too, and the rare one it ends sooner ("1.2.3") only
    // sends these guesses astray until the reader catches up.
    std::uint64_t first;
    std::uint64_t word_end;
    in.word_after_ahead(p, first, word_end);
    const auto ends_in_digit = [&] {
      return static_cast<unsigned char>(*in.data_at(word_end - 1) - '0') < 10;
    };
    if (word_end != end && ends_in_digit()) [[likely]] {
      p = word_end;
    } else {
      const char* from = in.data_at(first);
      const char* stop = plain_amount_end(from);
      if (stop == nullptr || stop == in.data_at(end)) {
        amount_scanner amount;
        stop = amount.feed(from, in.data_at(end));
        if (!amount.done()) return block(in);
        if (!amount.has_digits()) {  // no amount: the reader stops here
          stopped_ = true;
          return false;
        }
      }
      p = first + static_cast<std::uint64_t>(stop - from);
    }
  }
  for (int i = 0; i < n.count; ++i) list.prefetch_slot(n.hash[i]);
  scanned_bytes_ += p - cursor_;
  cursor_ = p;
  return true;
}

}  // namespace bank
