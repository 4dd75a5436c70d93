// Output buffers, handed from the segments to the output's thread and back.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <mutex>

#include "base/check.h"
#include "console/threads/sizes.h"
#include "console/threads/sources.h"
#include "console/threads/slab_pieces.h"

namespace bank::threads {

// Output buffers, handed from the segments to the output's thread and back,
// cut from slabs that live as long as the pool.
//
// What the segments hold while they wait their turn is bounded in all, not
// only for each: a segment not at the head gets a buffer only while fewer
// than `budget` are out (held, or being filled). Otherwise a slow reader of
// our output would find every segment in flight holding its `hold`: with
// mixed commands a segment's whole output, twice its input. The account
// records such a segment keeps count in the budget too, a buffer's room for
// each `capacity` bytes of them (`reserve`): a guess that reads a fake count
// holds records where an honest one holds output, and either way the
// segments ahead of their turn hold no more than the budget together. A
// room is a buffer taken with its pages given back to the system (or a
// count alone, when every buffer is out), so that the slabs, which keep
// what the output once used, and the records never take more than the
// budget together either. The
// head never waits for the budget, and every buffer it puts goes back as the
// output's thread writes it, so no segment waits for ever. The pool holds at
// most as many buffers as were ever out at once.
class block_pool {
 public:
  // A buffer and the bytes in it.
  struct block {
    char* data;
    std::size_t size;
  };

  // Four times the writer's usual: the output's thread writes each with a
  // call of its own, and a segment hands each over under its lock.
  static constexpr std::size_t capacity = output_buffer;
  // At most `budget` buffers out at once for segments not at the head,
  // more than a segment's hold.
  explicit block_pool(std::size_t budget_bytes) : budget_(budget_bytes / capacity) {
    BANK_ASSERT(budget_ * capacity == budget_bytes);
  }

  // A buffer, for the segment that starts at input offset `order`.
  // `exempt()` says whether the caller may go past the budget (it is at the
  // head, or dropped and about to give everything back); until it may, or
  // buffers come back, it waits. Waiting segments get what comes back
  // oldest first, and no younger one takes a buffer past an older one that
  // waits: the oldest is the next head, and a head that comes to a segment
  // held up halfway waits while it runs the rest alone, with the output
  // idle meanwhile.
  template <class Exempt>
  char* take(Exempt exempt, std::uint64_t order) {
    std::unique_lock<std::mutex> lock(m_);
    wait_for_room(lock, exempt, order);
    char* const b = buffers_.take();
    peak_ = std::max(peak_, buffers_.out());
    pass_on();  // room may be left for the next oldest
    return b;
  }
  char* take() {
    return take([] { return true; }, 0);
  }
  // A buffer back: room for the oldest segment waiting, which passes what
  // is left on to the next. Waking them all would send all but one back to
  // sleep. A segment that may go past the budget is woken by wake().
  void give(char* b) {
    BANK_ASSERT(b != nullptr);
    std::lock_guard<std::mutex> lock(m_);
    buffers_.give(b);
    pass_on();
  }
  // The buffers of `blocks`, all at once: one lock for them.
  template <class Blocks>
  void give_all(const Blocks& blocks) {
    std::lock_guard<std::mutex> lock(m_);
    for (const block& b : blocks) {
      BANK_ASSERT(b.data != nullptr);
      buffers_.give(b.data);
    }
    pass_on();
  }
  // A buffer's room for something else the segment at `order` keeps before
  // its turn, taken as a buffer is, and given back with `unreserve`.
  template <class Exempt>
  void reserve(Exempt exempt, std::uint64_t order) {
    std::unique_lock<std::mutex> lock(m_);
    wait_for_room(lock, exempt, order);
    buffers_.take_room();
    peak_ = std::max(peak_, buffers_.out());
    pass_on();
  }
  void unreserve(std::size_t rooms) {
    if (rooms == 0) return;
    std::lock_guard<std::mutex> lock(m_);
    for (std::size_t i = 0; i < rooms; ++i) buffers_.give_room();
    pass_on();
  }
  // Whatever `exempt()` says of a waiting segment may have changed.
  void wake() {
    std::lock_guard<std::mutex> lock(m_);
    for (waiter* w = waiters_; w != nullptr; w = w->next) w->cv.notify_one();
  }
  // Segments waiting for room now.
  std::size_t waiting() const {
    std::lock_guard<std::mutex> lock(m_);
    std::size_t n = 0;
    for (const waiter* w = waiters_; w != nullptr; w = w->next) ++n;
    return n;
  }
  // The buffers out now (held, queued, being filled), with the rooms
  // reserved.
  std::size_t out() const {
    std::lock_guard<std::mutex> lock(m_);
    return buffers_.out();
  }
  // The most buffers out at once so far, with the rooms reserved.
  std::size_t peak() const {
    std::lock_guard<std::mutex> lock(m_);
    return peak_;
  }

 private:
  // A segment waiting for room, in a list of them on its own stack: at
  // most one for each job, and none allocated.
  struct waiter {
    std::uint64_t order = 0;
    std::condition_variable cv;
    waiter* next = nullptr;
  };
  // Until the segment at `order` may take a buffer, or a room.
  template <class Exempt>
  void wait_for_room(std::unique_lock<std::mutex>& lock, Exempt exempt, std::uint64_t order) {
    if (room_for(order) || exempt()) return;
    waiter w;
    w.order = order;
    w.next = waiters_;
    waiters_ = &w;
    w.cv.wait(lock, [&] { return room_for(order) || exempt(); });
    waiter** at = &waiters_;
    while (*at != &w) at = &(*at)->next;
    *at = w.next;
  }
  // Whether a segment at `order` may take a buffer now: one is below the
  // budget, and no older segment waits.
  bool room_for(std::uint64_t order) const {
    if (buffers_.out() >= budget_) return false;
    for (const waiter* w = waiters_; w != nullptr; w = w->next) {
      if (w->order < order) return false;
    }
    return true;
  }
  // With room, the oldest segment waiting is woken.
  void pass_on() {
    if (waiters_ == nullptr || buffers_.out() >= budget_) return;
    waiter* oldest = waiters_;
    for (waiter* w = waiters_->next; w != nullptr; w = w->next) {
      if (w->order < oldest->order) oldest = w;
    }
    oldest->cv.notify_one();
  }

  const std::size_t budget_;
  mutable std::mutex m_;
  slab_pieces buffers_{capacity, false};  // and how many are out, rooms too
  std::size_t peak_ = 0;
  waiter* waiters_ = nullptr;
};

}  // namespace bank::threads
