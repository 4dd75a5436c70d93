// The console: one token reader on the input, one line writer on the output.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "console/format.h"
#include "console/reader.h"
#include "console/writer.h"

namespace bank {

// Hashes of names that the look-ahead computed, in input order, so that
// each name is hashed once: the commands read their names in the order the
// look-ahead found them. A hash belongs to the key that was in force (the
// index's rebuild count) and is not used after it.
class hash_memo {
 public:
  void put(std::uint64_t at, std::size_t size, std::uint64_t rekeys, std::uint64_t hash) {
    if (tail_ != head_ && at <= last_) return;  // scanned again after a restart
    if (tail_ - head_ == size_) ++head_;        // the oldest goes
    slots_[tail_++ % size_] = {at, size, rekeys, hash};
    last_ = at;
  }
  bool get(std::uint64_t at, std::size_t size, std::uint64_t rekeys, std::uint64_t& hash) {
    while (head_ != tail_ && slots_[head_ % size_].at < at) ++head_;
    if (head_ == tail_) return false;
    const slot& s = slots_[head_ % size_];
    if (s.at != at || s.size != size || s.rekeys != rekeys) return false;
    hash = s.hash;
    ++head_;
    return true;
  }

 private:
  struct slot {
    std::uint64_t at;
    std::size_t size;
    std::uint64_t rekeys;
    std::uint64_t hash;
  };
  static constexpr std::size_t size_ = 64;  // more than the names in look-ahead reach
  slot slots_[size_];
  std::uint64_t head_ = 0;
  std::uint64_t tail_ = 0;
  std::uint64_t last_ = 0;
};

struct console {
  // Over file descriptors, usually standard input and output.
  console(int in_fd, int out_fd) : out(out_fd), in(in_fd, &out) {}
  // Over any source and sink, for tests and the fuzzer.
  console(reader::read_fn read, void* read_ctx, writer::write_fn write, void* write_ctx,
          std::size_t in_capacity = reader::default_capacity)
      : out(write, write_ctx), in(read, read_ctx, &out, in_capacity) {}

  writer out;  // before `in`, which flushes it
  reader in;
  hash_memo hashes;
};

// The longest reply or balance line is well below this.
inline constexpr std::size_t max_line = 128;

inline char* put_text(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// A whole line of fixed text; `text` ends in '\n'.
inline void put_line(writer& out, std::string_view text) {
  out.commit(put_text(out.reserve(text.size()), text));
}

// A money command's reply: the verb with its space, the amount as read, and
// the outcome text, which begins with ": ".
inline void reply(writer& out, std::string_view verb, float amount, std::string_view outcome) {
  char* p = out.reserve(max_line);
  p = put_text(p, verb);
  p = format_amount(p, amount);
  p = put_text(p, outcome);
  *p++ = '\n';
  out.commit(p);
}

}  // namespace bank
