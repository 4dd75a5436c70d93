// Token buffers' memory grown for long words, kept for the next reader that
// needs as much: threads that run one piece of the input after another
// would otherwise grow a buffer from small again for every piece with a
// long word, and every fresh page of it costs a page fault and a page
// cleared, several times what reading it costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include "base/pages.h"

namespace bank {

// The memory of a token buffer: its bytes and its two bitmaps, a bit for
// each byte. `touched` is the most bytes of data it ever held: the pages
// before it were written and are resident, those after it cost nothing.
struct buffer_memory {
  pages data;
  pages space;
  pages lines;
  std::size_t capacity = 0;
  std::size_t touched = 0;
  // The pool's share of it while a reader has it from the pool; 0 for
  // memory that a reader grew itself.
  std::size_t lent = 0;

  bool empty() const { return data.data() == nullptr; }
  // What of it is resident, the bitmaps' share included.
  std::size_t resident() const { return touched + touched / 4; }
};

// Memory that readers sharing it are through with, for the next that must
// grow. What it keeps, what it has lent and what idle readers keep on its
// books stay within `most` resident bytes together, and it keeps at most
// `most_count` pieces: readers that take memory larger than they need (a
// short word on memory grown for a long one), or keep it between pieces
// of input, hold no more than that between them, whatever their number.
// Past that, memory given back is freed, as a reader on its own frees it.
class spare_buffers {
 public:
  static constexpr std::size_t most_count = 8;

  explicit spare_buffers(std::size_t most) : most_(most) {}
  spare_buffers(const spare_buffers&) = delete;
  spare_buffers& operator=(const spare_buffers&) = delete;

  // Kept memory of at least `capacity` bytes, the smallest there is, moved
  // to `into` (which is empty); false when none is that large.
  bool take(std::size_t capacity, buffer_memory& into) {
    std::lock_guard<std::mutex> lock(m_);
    std::size_t best = count_;
    for (std::size_t i = 0; i < count_; ++i) {
      if (kept_[i].capacity >= capacity && (best == count_ || kept_[i].capacity < kept_[best].capacity))
        best = i;
    }
    if (best == count_) return false;
    into = std::move(kept_[best]);
    if (best != --count_) kept_[best] = std::move(kept_[count_]);
    into.lent = into.resident();
    ++lends_;
    return true;
  }

  // Memory a reader is through with: kept while it fits, freed (after the
  // lock, since unmapping interrupts every core) when it does not.
  void give(buffer_memory&& m) {
    buffer_memory freed;
    {
      std::lock_guard<std::mutex> lock(m_);
      held_ -= m.lent;
      m.lent = 0;
      if (count_ < most_count && held_ + m.resident() <= most_) {
        held_ += m.resident();
        kept_[count_++] = std::move(m);
        return;
      }
      freed = std::move(m);
    }
  }

  // Memory a reader keeps while it waits for its next piece of input (it
  // most likely needs as much again): on the books as if lent, so that
  // what idle readers keep counts against the bound too. False when it
  // does not fit; the reader then gives it back.
  bool count(buffer_memory& m) {
    std::lock_guard<std::mutex> lock(m_);
    if (held_ - m.lent + m.resident() > most_) return false;
    held_ += m.resident() - m.lent;
    m.lent = m.resident();
    return true;
  }

  // Memory lent from here goes off the books: its reader frees it, as a
  // reader does that goes away.
  void forget(buffer_memory& m) {
    std::lock_guard<std::mutex> lock(m_);
    held_ -= m.lent;
    m.lent = 0;
  }

  // Everything kept is freed, for a reader that could not grow: the room
  // may be what it lacks (under a limit on the address space).
  void release() {
    buffer_memory freed[most_count];
    std::lock_guard<std::mutex> lock(m_);
    for (std::size_t i = 0; i < count_; ++i) {
      held_ -= kept_[i].resident();
      freed[i] = std::move(kept_[i]);
    }
    count_ = 0;
  }

  // The resident bytes kept and lent, and how many times memory was lent.
  std::size_t held() const {
    std::lock_guard<std::mutex> lock(m_);
    return held_;
  }
  std::uint64_t lends() const {
    std::lock_guard<std::mutex> lock(m_);
    return lends_;
  }

 private:
  const std::size_t most_;
  mutable std::mutex m_;
  buffer_memory kept_[most_count];
  std::size_t count_ = 0;
  std::size_t held_ = 0;
  std::uint64_t lends_ = 0;
};

}  // namespace bank
