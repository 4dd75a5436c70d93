// Where a segment is in its life, and the one lock its waits share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/check.h"

namespace bank::threads {

// A segment's life:
//
//   made --post--> queued --a worker takes it--> running --it ends--> done
//                    \---------taken back before any worker did-------/
//
// and, from any of them, dropped (`cancelled`): the plan no longer wants
// its work, so its worker stops at the next wait or read, and no worker
// takes it up. Apart from that, at most once, it comes to the head: its
// start is confirmed and its output is the run's next.
//
// Every change of phase is made here, under `m`, and asserted; every wait
// of the segment's threads (its worker, the main thread) is on `cv` under
// `m`, so a change wakes whoever waits for it.
class segment_state {
 public:
  enum class phase : std::uint8_t { made, queued, running, done };

  // The main thread, once it has handed the segment out.
  void posted() {
    std::lock_guard<std::mutex> lock(m);
    BANK_ASSERT(phase_ == phase::made);
    phase_ = phase::queued;
  }
  // The main thread: no worker had taken it, and none will.
  void taken_back() {
    std::lock_guard<std::mutex> lock(m);
    BANK_ASSERT(phase_ == phase::queued);
    phase_ = phase::done;
    cv.notify_all();
  }
  // Its worker, as it begins; false when it was dropped first, and then it
  // runs nothing but ends.
  bool begin() {
    std::lock_guard<std::mutex> lock(m);
    BANK_ASSERT(phase_ == phase::queued);
    phase_ = phase::running;
    return !cancelled;
  }
  // Its worker, once nothing of the segment is its own any more: from then
  // on the main thread may drop it.
  void end() {
    std::lock_guard<std::mutex> lock(m);
    BANK_ASSERT(phase_ == phase::running);
    phase_ = phase::done;
    cv.notify_all();
  }
  // Drops it; true when this was the first time and a worker may have it
  // (queued or running), which the caller then wakes wherever it waits.
  // Under the lock, so that a wait that looks at the flag cannot miss it.
  bool cancel() {
    std::lock_guard<std::mutex> lock(m);
    if (cancelled.exchange(true)) return false;
    cv.notify_all();
    return phase_ == phase::queued || phase_ == phase::running;
  }
  // The main thread: until no worker has it.
  void wait_no_worker() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return phase_ == phase::made || phase_ == phase::done; });
  }
  // The main thread, holding `m` in `lock`: its start is confirmed, and
  // its output is next.
  void to_head(const std::unique_lock<std::mutex>& lock) {
    BANK_ASSERT(lock.owns_lock() && lock.mutex() == &m && !head.load() && !cancelled.load());
    head = true;
    cv.notify_all();
  }
  // Its worker: until it is at the head; false when it was dropped instead.
  bool wait_for_head() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return head || cancelled; });
    return !cancelled;
  }

  phase now() const {
    std::lock_guard<std::mutex> lock(m);
    return phase_;
  }
  // The same, for a caller that holds `m`.
  phase now_locked() const { return phase_; }
  bool ended() const { return now() == phase::done; }

  // Written by the main thread under `m` (cancel, to_head); read lock-free
  // by its worker's reads and waits and by the window, which look at them
  // at every read.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> head{false};
  // The lock of every wait the segment's threads make, and its condition.
  mutable std::mutex m;
  std::condition_variable cv;

 private:
  phase phase_ = phase::made;  // under m; changed only above
};

}  // namespace bank::threads
