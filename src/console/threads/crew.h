// The pool of worker threads.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <sys/resource.h>

#include "base/check.h"
#include "console/run/console.h"
#include "console/text/spare_buffers.h"
#include "console/threads/block_pool.h"
#include "console/threads/runner.h"
#include "console/threads/segment.h"
#include "console/threads/sizes.h"
#include "console/threads/stacked_thread.h"
#include "console/threads/view.h"

namespace bank::threads {

// The pool: `jobs` threads started once, each with a console of its own
// that it keeps from segment to segment, running the segments in the order
// they are handed out. In that order, a segment that waits for the head
// never keeps the head from a thread. A segment handed out while workers
// are idle goes to the one that went idle last: where segments run one
// after another (guessing pauses, or a batch is longer than a segment),
// they stay on one worker, whose caches and buffers hold what the segment
// before used, instead of going round all of them.
class crew final : public segment_runner {
 public:
  explicit crew(unsigned jobs) {
    idle_.reserve(jobs);  // going idle never allocates
    try {
      workers_.start(jobs, *this);
    } catch (...) {
      quit();
      throw;
    }
  }
  crew(const crew&) = delete;
  crew& operator=(const crew&) = delete;
  ~crew() { quit(); }

  // Takes back a segment that waits for a worker: true when none had
  // taken it, which then never runs it.
  bool withdraw(segment* s) override {
    std::lock_guard<std::mutex> lock(m_);
    const auto it = std::find(queue_.begin(), queue_.end(), s);
    if (it == queue_.end()) return false;
    queue_.erase(it);
    return true;
  }

  // The workers bring news themselves, waking the main thread as they
  // finish or give up a segment.
  void wait(input_view& in, int ms) override { in.idle(ms); }

  void post(segment* s) override {
    BANK_ASSERT(s != nullptr && s->state.now() == segment_state::phase::queued);
    std::lock_guard<std::mutex> lock(m_);
    BANK_ASSERT(!quitting_);
    if (idle_.empty()) {
      queue_.push_back(s);
      return;
    }
    // A worker is idle only while nothing waits: the order holds.
    BANK_ASSERT(queue_.empty());
    hand* const h = idle_.back();
    idle_.pop_back();
    h->next = s;
    h->cv.notify_one();
  }

 private:
  // A worker's life, its one entry point: the segments handed out, in
  // order, until the crew quits. Its console is kept from segment to
  // segment (its buffers and its account list stay warm); each segment is
  // the console's source and sink while it runs. Its reader shares the
  // memory it grows for long words with the other workers' (`spares_`).
  friend class thread_group;  // which runs work()
  void work() {
    std::unique_ptr<console> io;
    hand mine;
    while (segment* s = wait_for_next(mine)) {
      if (io == nullptr && !s->state.cancelled) {
        try {
          io = std::make_unique<console>(block_pool::capacity);
          io->in.share(&spares_);
        } catch (const std::bad_alloc&) {
          // Run without one: the segment fails for want of memory.
        }
      }
      if (io != nullptr) {
        s->run(*io);
        // What it keeps of memory grown for a long word, until its next
        // segment takes it back, counts against what the spares may hold:
        // idle workers keep no more than that between them.
        io->in.rest();
      } else {
        s->run_without_console();
      }
    }
  }

  // What the workers' readers keep for long words: nothing under a limit
  // on the address space, where what is kept may be the room that a
  // segment lacks, and a stream that runs out of it cannot be read again.
  static std::size_t spare_memory() {
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) return 0;
    return spare_word_memory;
  }

  // Where an idle worker waits to be handed a segment.
  struct hand {
    std::condition_variable cv;
    segment* next = nullptr;
  };

  // The oldest segment waiting, or the next one handed to `h`; null once
  // the crew quits with none waiting.
  segment* wait_for_next(hand& h) {
    std::unique_lock<std::mutex> lock(m_);
    if (!queue_.empty()) {
      segment* s = queue_.front();
      queue_.pop_front();
      return s;
    }
    if (quitting_) return nullptr;
    idle_.push_back(&h);
    h.cv.wait(lock, [&] { return h.next != nullptr || quitting_; });
    segment* const s = h.next;  // handed over before the crew quit, or null
    h.next = nullptr;
    return s;
  }
  void quit() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quitting_ = true;
      for (hand* h : idle_) h->cv.notify_one();
      idle_.clear();
    }
    workers_.join();
  }

  std::mutex m_;
  std::deque<segment*> queue_;  // handed out while no worker was idle
  std::vector<hand*> idle_;     // the worker that went idle last, last
  bool quitting_ = false;
  // Declared before the workers, so destroyed after them: their readers
  // give their memory back here until they go.
  spare_buffers spares_{spare_memory()};
  thread_group workers_;
};

}  // namespace bank::threads
