// The input buffer under the reader: bytes read in blocks, each classified
// once into a bitmap of its whitespace and one of its line feeds, and
// handed out as a view in which words are found by the bits.
//
// Its rules, asserted where they change: pos <= end < capacity once filled
// (room to read into); every bit from end on is set in the whitespace
// bitmap, and a space lies at data[end], so that a search for whitespace,
// and any number, stops at the data's end; read_past_end bytes past the
// capacity may be read. Bytes before the consumed position are kept only
// until the next fill, which may drop them.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "base/pages.h"
#include "console/text/token_view.h"

namespace bank {

class token_buffer {
 public:
  // `capacity` rounded up to whole 64-byte blocks.
  explicit token_buffer(std::size_t capacity);

  const char* data() const { return buf_.data(); }
  std::size_t pos() const { return pos_; }  // the next byte to read
  std::size_t end() const { return end_; }  // the end of the data
  std::uint64_t base() const { return base_; }  // the input offset of data()[0]
  std::size_t capacity() const { return capacity_; }
  std::uint64_t growths() const { return growths_; }
  // Bytes classified so far: each byte read once, plus what fills move.
  std::uint64_t classified() const { return classified_; }
  const std::uint64_t* line_feeds() const {
    return reinterpret_cast<const std::uint64_t*>(lines_.data());
  }

  // The data from pos() on, and the same ending one byte past the last
  // whitespace byte, as a line buffer ends at its last line feed: every
  // token in it is whole, and one that is not (it reaches the end of what
  // was read) lies beyond it.
  token_view view() const { return {buf_.data(), space_bits(), pos_, end_, base_}; }
  token_view tokens() const {
    const std::uint64_t absolute_end = base_ + end_;
    if (tokens_for_ != absolute_end) {
      tokens_end_ = base_ + last_space_end();
      tokens_for_ = absolute_end;
    }
    const std::size_t e = tokens_end_ > base_ ? static_cast<std::size_t>(tokens_end_ - base_) : 0;
    return {buf_.data(), space_bits(), pos_, e < pos_ ? pos_ : e, base_};
  }
  // The bytes up to `pos` are read.
  void consume_to(std::size_t pos) {
    assert(pos >= pos_ && pos <= end_);
    pos_ = pos;
  }

  // A fill, in steps. drop(keep): the bytes before `keep` go (keep <=
  // pos()); it returns where the bitmaps must be brought up to date from,
  // since moved bytes are classified again, once per move. fit(dropped):
  // a full buffer grows, one grown for a long word shrinks once it is
  // behind (`dropped`: the drop took bytes, and what is left fits in half
  // the first capacity).
  // room(): where to read, and how much at most (no more than the first
  // capacity: a grown buffer is filled only as far as a word needs).
  // filled(n, from): n bytes were read there. closed(from): no more come.
  std::size_t drop(std::size_t keep);
  void fit(bool dropped);
  char* room(std::size_t& size) {
    size = capacity_ - end_ < initial_capacity_ ? capacity_ - end_ : initial_capacity_;
    return buf_.data() + end_;
  }
  void filled(std::size_t n, std::size_t from);
  void closed(std::size_t from) { classify(from); }

  // Empty, at input offset `offset`. A buffer grown for long words keeps
  // its size up to `most_kept` (the next piece of the same input most
  // likely has words as long, and growing again costs a fresh page for
  // every 4 KiB of it); a larger one goes back to the first capacity. A
  // kept size goes at the first fill that drops bytes and leaves little.
  static constexpr std::size_t most_kept = std::size_t{4} << 20;
  void restart(std::uint64_t offset);
  // Before the first read: the data starts at input offset `offset`.
  void resume_at(std::uint64_t offset);

 private:
  const std::uint64_t* space_bits() const {
    return reinterpret_cast<const std::uint64_t*>(space_.data());
  }
  void classify(std::size_t from);
  void resize(std::size_t capacity);
  std::size_t last_space_end() const;

  pages buf_;    // capacity_ bytes of data and read_past_end more
  pages space_;  // the whitespace bitmap, a bit for each byte of buf_
  pages lines_;  // the line feed bitmap, for placing messages
  std::size_t capacity_;  // a multiple of 64
  std::size_t initial_capacity_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t base_ = 0;
  std::uint64_t classified_ = 0;
  std::uint64_t growths_ = 0;
  // tokens()'s end, as an input offset, for the data that ended at
  // tokens_for_: found again only when more has been read.
  mutable std::uint64_t tokens_end_ = 0;
  mutable std::uint64_t tokens_for_ = ~std::uint64_t{0};
};

}  // namespace bank
