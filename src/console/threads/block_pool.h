// Output buffers, handed from the segments to the main thread and back.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "base/check.h"
#include "console/threads/sizes.h"
#include "console/threads/sources.h"
#include "console/threads/slab_pieces.h"

namespace bank::threads {

// Output buffers, handed from the segments to the main thread and back,
// cut from slabs that live as long as the pool.
//
// What the segments hold while they wait their turn is bounded in all, not
// only for each: a segment not at the head gets a buffer only while fewer
// than `budget` are out (held, or being filled). Otherwise a slow reader of
// our output would find every segment in flight holding its `hold`: with
// mixed commands a segment's whole output, twice its input. The head never
// waits for the budget, and every buffer it holds goes back as the main
// thread writes it, so no segment waits for ever. The pool holds at most as
// many buffers as were ever out at once.
class block_pool {
 public:
  // A buffer and the bytes in it.
  struct block {
    char* data;
    std::size_t size;
  };

  // Four times the writer's usual: the main thread writes each with a
  // call of its own, and a segment hands each over under its lock.
  static constexpr std::size_t capacity = output_buffer;
  // At most `budget` buffers out at once for segments not at the head,
  // more than a segment's hold.
  explicit block_pool(std::size_t budget_bytes) : budget_(budget_bytes / capacity) {
    BANK_ASSERT(budget_ * capacity == budget_bytes);
  }

  // A buffer. `exempt()` says whether the caller may go past the budget (it
  // is at the head, or dropped and about to give everything back); until
  // it may, or buffers come back, it waits.
  template <class Exempt>
  char* take(Exempt exempt) {
    std::unique_lock<std::mutex> lock(m_);
    if (buffers_.out() >= budget_ && !exempt()) {
      ++waiting_;
      room_.wait(lock, [&] { return buffers_.out() < budget_ || exempt(); });
      --waiting_;
    }
    char* const b = buffers_.take();
    peak_ = std::max(peak_, buffers_.out());
    return b;
  }
  char* take() {
    return take([] { return true; });
  }
  void give(char* b) {
    BANK_ASSERT(b != nullptr);
    std::lock_guard<std::mutex> lock(m_);
    buffers_.give(b);
    // One buffer is room for one segment: waking them all would send all
    // but one back to sleep. A segment that may go past the budget is woken
    // by wake().
    if (waiting_ > 0) room_.notify_one();
  }
  // The buffers of `blocks`, all at once: one lock for them, and as many
  // waiting segments woken as there are buffers.
  template <class Blocks>
  void give_all(const Blocks& blocks) {
    std::lock_guard<std::mutex> lock(m_);
    for (const block& b : blocks) {
      BANK_ASSERT(b.data != nullptr);
      buffers_.give(b.data);
      if (waiting_ > 0) room_.notify_one();
    }
  }
  // Whatever `exempt()` says of a waiting segment may have changed.
  void wake() {
    std::lock_guard<std::mutex> lock(m_);
    room_.notify_all();
  }
  // The most buffers out at once so far.
  std::size_t peak() const {
    std::lock_guard<std::mutex> lock(m_);
    return peak_;
  }

 private:
  const std::size_t budget_;
  mutable std::mutex m_;
  std::condition_variable room_;
  slab_pieces buffers_{capacity, false};  // and how many are out
  std::size_t peak_ = 0;
  std::size_t waiting_ = 0;  // segments waiting for room
};

}  // namespace bank::threads
