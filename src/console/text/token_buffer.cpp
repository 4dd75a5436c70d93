#include "console/text/token_buffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/check.h"
#include "base/slack.h"
#include "console/text/parse.h"
#include "console/text/space.h"

namespace bank {
namespace {

std::size_t round_capacity(std::size_t capacity) {
  return std::max<std::size_t>(64, (capacity + 63) & ~std::size_t{63});
}

// What may be read past the end of the data (end <= capacity), which
// holds a space at end for numbers to end on:
static_assert(read_past_end >= 64, "classify() reads the block that holds end whole");
static_assert(read_past_end >= 1 + plain_amount_reach,
              "the plain parse reads from an amount that starts at end at most");
static_assert(read_past_end >= 1 + word_amount_reach,
              "the word parse reads from an amount that starts at end at most");
static_assert(read_past_end >= 1 + amount_digits_reach,
              "a reply copies eight bytes from an amount's digits, which start before end");

// The bitmaps: a bit for each byte of the data, and one word more, for
// the view's eight-byte load from a bit as far on as end.
std::size_t bitmap_bytes(std::size_t capacity) {
  return (capacity / 64 + 1) * sizeof(std::uint64_t);
}

// Memory for `capacity` bytes of data, nothing of it touched yet.
buffer_memory fresh_memory(std::size_t capacity) {
  buffer_memory m;
  m.data = pages(capacity + read_past_end);
  m.space = pages(bitmap_bytes(capacity));
  m.lines = pages(bitmap_bytes(capacity));
  m.capacity = capacity;
  return m;
}

}  // namespace

token_buffer::token_buffer(std::size_t capacity)
    : mem_(fresh_memory(round_capacity(capacity))),
      capacity_(mem_.capacity),
      initial_capacity_(capacity_) {
  classify(0);
}

// Memory from the shared pages goes back there; memory lent by them is off
// their books once this buffer frees it.
token_buffer::~token_buffer() {
  if (spares_ != nullptr) spares_->forget(mem_);
}

// Bits for the blocks from the one holding `from` to the one holding end_,
// and every bit from end_ on set, so that a search for whitespace always
// stops at the end of the data.
void token_buffer::classify(std::size_t from) {
  auto* bits = reinterpret_cast<std::uint64_t*>(mem_.space.data());
  auto* lines = reinterpret_cast<std::uint64_t*>(mem_.lines.data());
  char* b = mem_.data.data();
  for (std::size_t k = from / 64; k <= end_ / 64; ++k) {
    const block_masks m = classify_block(b + 64 * k);
    bits[k] = m.space;
    lines[k] = m.newline;
  }
  bits[end_ / 64] |= ~std::uint64_t{0} << (end_ % 64);
  lines[end_ / 64] &= ~(~std::uint64_t{0} << (end_ % 64));
  b[end_] = ' ';  // and a byte that ends any number
  classified_ += end_ - from;
}

// To `capacity` bytes. With shared memory, a buffer that grows takes the
// smallest spare that is large enough, and one past most_kept that shrinks
// hands its memory there and takes fresh memory of the smaller size; the
// data moves along. Otherwise, or with no spare large enough, the memory
// is remapped in place, which touches no page, so that a grown buffer's
// pages cost only as far as they are filled. A growth that fails has the
// spares freed first, and tries again: they may be the room it lacks.
void token_buffer::resize(std::size_t capacity) {
  BANK_ASSERT(capacity % 64 == 0 && end_ <= capacity);
  if (spares_ != nullptr) {
    buffer_memory other;
    try {
      if (capacity < capacity_) {
        if (capacity_ > most_kept) other = fresh_memory(capacity);
      } else {
        spares_->take(capacity, other);
      }
    } catch (const std::bad_alloc&) {
      // Shrunk in place instead.
    }
    if (!other.empty()) {
      move_to(std::move(other));
      return;
    }
  }
  for (int tries = 0;; ++tries) {
    try {
      mem_.data.resize(capacity + read_past_end);
      mem_.space.resize(bitmap_bytes(capacity));
      mem_.lines.resize(bitmap_bytes(capacity));
      break;
    } catch (const std::bad_alloc&) {
      if (spares_ == nullptr || tries > 0 || capacity < capacity_) throw;
      spares_->release();
    }
  }
  if (capacity > capacity_) ++growths_;
  mem_.capacity = capacity;
  capacity_ = capacity;
  mem_.touched = std::min(mem_.touched, capacity);
}

// The data and the bitmaps of the blocks up to the one holding end_ go to
// `other` (the block holding end_ is classified again when more is read),
// and the memory they leave goes back to the spares when it grew past
// most_kept, or is freed.
void token_buffer::move_to(buffer_memory&& other) {
  BANK_ASSERT(end_ <= other.capacity);
  std::memcpy(other.data.data(), mem_.data.data(), end_ + 1);
  const std::size_t words = (end_ / 64 + 1) * sizeof(std::uint64_t);
  std::memcpy(other.space.data(), mem_.space.data(), words);
  std::memcpy(other.lines.data(), mem_.lines.data(), words);
  other.touched = std::max(other.touched, end_ + 1);
  std::swap(mem_, other);
  capacity_ = mem_.capacity;
  if (other.capacity > most_kept) {
    spares_->give(std::move(other));
  } else {
    spares_->forget(other);
  }
}

void token_buffer::rest() {
  if (spares_ == nullptr || capacity_ <= most_kept || spares_->count(mem_)) return;
  restart(base_ + end_);
}

void token_buffer::share(spare_buffers* spares) {
  BANK_ASSERT(spares_ == nullptr && mem_.lent == 0);
  spares_ = spares;
}

std::size_t token_buffer::drop(std::size_t keep) {
  BANK_ASSERT(keep <= pos_ && pos_ <= end_ && end_ <= capacity_);
  if (keep == 0) return end_;
  char* b = mem_.data.data();
  std::memmove(b, b + keep, end_ - keep);
  base_ += keep;
  pos_ -= keep;
  end_ -= keep;
  return 0;
}

// Grows the buffer only when it is full, so that the end of the input never
// grows it, and gives the memory back once a long word is behind us: a drop
// took it, and little is left. Not on a fill that dropped nothing: the
// buffer is empty after a restart, and a kept size would go before its
// first word.
void token_buffer::fit(bool dropped) {
  std::size_t wanted = capacity_;
  if (end_ == capacity_) {
    wanted = capacity_ * 2;
  } else if (capacity_ > initial_capacity_ && dropped && end_ <= initial_capacity_ / 2) {
    wanted = initial_capacity_;
  }
  if (wanted != capacity_) resize(wanted);
  BANK_ASSERT(end_ < capacity_);  // room to read into
}

void token_buffer::filled(std::size_t n, std::size_t from) {
  BANK_ASSERT(n > 0 && n <= capacity_ - end_ && from <= end_);
  end_ += n;
  mem_.touched = std::max(mem_.touched, end_ + 1);  // and the space after the data
  classify(from);
}

void token_buffer::restart(std::uint64_t offset) {
  pos_ = 0;
  end_ = 0;
  if (capacity_ > most_kept) resize(initial_capacity_);
  tokens_end_ = 0;
  tokens_for_ = ~std::uint64_t{0};
  classified_ = 0;
  base_ = offset;
  classify(0);
}

void token_buffer::resume_at(std::uint64_t offset) {
  BANK_ASSERT(base_ == 0 && end_ == 0);
  base_ = offset;
}

// One past the last whitespace byte of the data, or 0 when it has none.
std::size_t token_buffer::last_space_end() const {
  const std::uint64_t* bits = space_bits();
  if (end_ == 0) return 0;
  std::size_t k = (end_ - 1) / 64;
  // The bits from end_ on are set: only those of the data count.
  std::uint64_t w = bits[k] & (~std::uint64_t{0} >> (63 - (end_ - 1) % 64));
  while (w == 0) {
    if (k == 0) return 0;
    w = bits[--k];
  }
  return k * 64 + 64 - static_cast<std::size_t>(std::countl_zero(w));
}

}  // namespace bank
