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
#include "console/text/spare_buffers.h"
#include "console/text/token_view.h"

namespace bank {

class token_buffer {
 public:
  // `capacity` rounded up to whole 64-byte blocks.
  explicit token_buffer(std::size_t capacity);
  token_buffer(const token_buffer&) = delete;
  token_buffer& operator=(const token_buffer&) = delete;
  ~token_buffer();

  const char* data() const { return mem_.data.data(); }
  std::size_t pos() const { return pos_; }  // the next byte to read
  std::size_t end() const { return end_; }  // the end of the data
  std::uint64_t base() const { return base_; }  // the input offset of data()[0]
  std::size_t capacity() const { return capacity_; }
  // Times the buffer grew by mapping more memory (not by taking spare memory).
  std::uint64_t growths() const { return growths_; }
  // Bytes classified so far: each byte read once, plus what fills move.
  std::uint64_t classified() const { return classified_; }
  const std::uint64_t* line_feeds() const {
    return reinterpret_cast<const std::uint64_t*>(mem_.lines.data());
  }

  // The data from pos() on, and the same ending one byte past the last
  // whitespace byte, as a line buffer ends at its last line feed: every
  // token in it is whole, and one that is not (it reaches the end of what
  // was read) lies beyond it.
  token_view view() const { return {data(), space_bits(), pos_, end_, base_}; }
  token_view tokens() const {
    const std::uint64_t absolute_end = base_ + end_;
    if (tokens_for_ != absolute_end) {
      tokens_end_ = base_ + last_space_end();
      tokens_for_ = absolute_end;
    }
    const std::size_t e = tokens_end_ > base_ ? static_cast<std::size_t>(tokens_end_ - base_) : 0;
    return {data(), space_bits(), pos_, e < pos_ ? pos_ : e, base_};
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
    return mem_.data.data() + end_;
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
  // Memory shared with other buffers (null: none): a buffer that must grow
  // takes the smallest there that is large enough before it maps more, and
  // memory grown past most_kept goes there instead of back to the system
  // once the buffer is through with it, at a restart or once a long word
  // is behind it. So buffers that read one piece of an input after another
  // grow for long words once, not once a piece, and no more than the
  // shared memory allows is kept for them.
  void share(spare_buffers* spares);
  // Done with a piece of the input, before the next restart: memory grown
  // past most_kept is kept only as far as the shared memory's bound allows
  // (it counts there), and otherwise given back now.
  void rest();
  // Before the first read: the data starts at input offset `offset`.
  void resume_at(std::uint64_t offset);

 private:
  const std::uint64_t* space_bits() const {
    return reinterpret_cast<const std::uint64_t*>(mem_.space.data());
  }
  void classify(std::size_t from);
  void resize(std::size_t capacity);
  void move_to(buffer_memory&& other);
  void give_back();
  std::size_t last_space_end() const;

  // data: capacity_ bytes and read_past_end more; space: the whitespace bitmap, a bit for each byte of data; lines: the
  // line feed bitmap, for placing messages.
  buffer_memory mem_;
  std::size_t capacity_;  // mem_.capacity, a multiple of 64
  std::size_t initial_capacity_;
  spare_buffers* spares_ = nullptr;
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
