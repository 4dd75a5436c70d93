// A segment's output: held before its turn, put in the output queue at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>

#include "base/check.h"
#include "console/text/sink.h"
#include "console/threads/block_pool.h"
#include "console/threads/output_queue.h"
#include "console/threads/segment_state.h"

namespace bank::threads {

// The sink of a segment's writer, in the pool's buffers. Before the
// segment is at the head it holds what it writes, at most `hold` bytes
// (and a buffer being filled), then waits for its turn; and a buffer past
// the first comes only while the pool is under its budget. At the head
// the held buffers go to the output queue first, and from then on every
// buffer goes there as it fills: so memory stays bounded whatever a batch
// writes, and the output is in order.
class segment_output final : public buffer_sink {
 public:
  using block = block_pool::block;

  // `order`: the segment's start, which puts it in line for the pool's
  // buffers behind older segments.
  segment_output(segment_state& state, block_pool& pool, std::uint64_t order, std::size_t hold)
      : state_(state), pool_(pool), order_(order), hold_(hold) {}
  segment_output(const segment_output&) = delete;
  segment_output& operator=(const segment_output&) = delete;
  ~segment_output() {
    for (const block& b : blocks_) pool_.give(b.data);
  }

  // The writer's first buffer, within the budget as every next one: a
  // segment not at the head waits for it as for the others.
  char* first() override {
    try {
      return pool_.take([this] { return state_.head.load() || state_.cancelled.load(); }, order_);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  // The writer's last buffer, as it goes.
  void release(char* buffer) override { pool_.give(buffer); }

  // The writer's full buffer: put in the output queue at the head, held
  // otherwise, and a spare one returned in its place. The spare is had
  // before the buffer is given up: once handed over, the buffer may be
  // written and given back any time.
  char* handoff(char* full, std::size_t size, int& error) override {
    BANK_ASSERT(full != nullptr && size <= block_pool::capacity);
    char* spare = nullptr;
    std::unique_lock<std::mutex> lock(state_.m);
    BANK_ASSERT(state_.now_locked() == segment_state::phase::running);
    for (;;) {
      // At the head the held output goes first, then the segment puts its
      // own: until then it holds no more than the others.
      state_.cv.wait(lock, [this] { return queue_ != nullptr || state_.cancelled || held_ < hold_; });
      if (state_.cancelled) {
        if (spare != nullptr) pool_.give(spare);
        error = ECANCELED;  // the writer fails, and the reader stops at once
        return full;
      }
      // At the head, a buffer the output's thread has written will do.
      if (spare == nullptr && queue_ != nullptr) spare = queue_->spare();
      if (spare != nullptr) break;
      lock.unlock();
      try {
        spare = pool_.take([this] { return state_.head.load() || state_.cancelled.load(); }, order_);
      } catch (const std::bad_alloc&) {
        error = ENOMEM;  // nothing was handed over
        lock.lock();
        out_of_memory_ = true;
        return full;
      }
      lock.lock();  // and look again: the segment may be at the head now
    }
    if (queue_ != nullptr) {
      // At the head for good, and the only one that puts: the queue may
      // make us wait for the writing thread, without our lock.
      output_queue* const q = queue_;
      lock.unlock();
      try {
        if (!q->put({full, size}, hold_)) error = q->error() != 0 ? q->error() : EIO;
      } catch (const std::bad_alloc&) {
        pool_.give(spare);
        error = ENOMEM;
        lock.lock();
        out_of_memory_ = true;
        return full;
      }
      produced_ += size;
      return spare;
    }
    try {
      blocks_.push_back({full, size});
    } catch (const std::bad_alloc&) {
      pool_.give(spare);
      error = ENOMEM;
      out_of_memory_ = true;
      return full;
    }
    held_ += size;
    produced_ += size;
    // Held only below the hold, so at most a buffer past it.
    BANK_ASSERT(held_ <= hold_ + block_pool::capacity);
    state_.cv.notify_all();
    return spare;
  }

  // The main thread, at the head, under the state's lock: what was held
  // goes to `q` (where the output before the segment's ends at `base`), and
  // from then on every buffer as it fills. A handoff that waits with its
  // hold full goes on once the caller notifies.
  void to_queue(output_queue& q, std::uint64_t base) {
    BANK_ASSERT(queue_ == nullptr);
    base_ = base;
    q.put_all(blocks_);
    held_ = 0;
    queue_ = &q;
  }
  // The main thread, once the segment is done: nothing is handed over any
  // more.
  void leave_queue() {
    BANK_ASSERT(blocks_.empty());
    queue_ = nullptr;
  }

  // Where the segment's output starts in the run's; set with to_queue().
  std::uint64_t base() const { return base_; }
  // Its worker's, while it runs: the bytes handed over so far.
  std::uint64_t produced() const { return produced_; }
  // The output queue once at the head, null before; under the state's lock.
  output_queue* queue_locked() const { return queue_; }
  bool out_of_memory() const { return out_of_memory_; }
  void ran_out_of_memory() { out_of_memory_ = true; }

 private:
  segment_state& state_;
  block_pool& pool_;
  const std::uint64_t order_;
  const std::size_t hold_;  // bytes held at most before the head

  // Under the state's lock: written by the worker (handoff) before the
  // head, and by the main thread once, in to_queue(), which empties it.
  std::deque<block> blocks_;
  std::size_t held_ = 0;  // the bytes in blocks_
  // Under the state's lock: set once by the main thread, in to_queue(),
  // and cleared in leave_queue() once the worker is done.
  output_queue* queue_ = nullptr;
  // Written by the main thread in to_queue(), before any handoff reads it
  // through the queue; read by the worker's warnings.
  std::uint64_t base_ = 0;
  // The worker's alone while it runs; read by the main thread once done.
  std::uint64_t produced_ = 0;
  // Written by the worker under the state's lock; read once done.
  bool out_of_memory_ = false;
};

}  // namespace bank::threads
