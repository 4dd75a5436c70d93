// The pool of worker threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "base/check.h"
#include "console/run/console.h"
#include "console/threads/block_pool.h"
#include "console/threads/segment.h"
#include "console/threads/stacked_thread.h"

namespace bank::threads {

// The pool: `jobs` threads started once, each with a console of its own
// that it keeps from segment to segment, running the segments in the order
// they are handed out. In that order, a segment that waits for the head
// never keeps the head from a thread.
class crew {
 public:
  explicit crew(unsigned jobs) {
    workers_.reserve(jobs);
    try {
      for (unsigned i = 0; i < jobs; ++i) {
        workers_.push_back(std::make_unique<stacked_thread>());
        workers_.back()->start(
            [](void* self) -> void* {
              static_cast<crew*>(self)->work();
              return nullptr;
            },
            this);
      }
    } catch (...) {
      quit();
      throw;
    }
  }
  crew(const crew&) = delete;
  crew& operator=(const crew&) = delete;
  ~crew() { quit(); }

  void post(segment* s) {
    BANK_ASSERT(s != nullptr && !s->posted);
    std::lock_guard<std::mutex> lock(m_);
    BANK_ASSERT(!quitting_);
    queue_.push_back(s);
    cv_.notify_one();
  }

 private:
  // A worker's life, its one entry point: the segments handed out, in
  // order, until the crew quits. Its console is kept from segment to
  // segment (its buffers and its account list stay warm); each segment is
  // the console's source and sink while it runs.
  void work() {
    std::unique_ptr<console> io;
    while (segment* s = take()) {
      if (io == nullptr && !s->cancelled) {
        try {
          io = std::make_unique<console>(&segment::io_read, &segment::io_next,
                                         &segment::io_handoff, &segment::io_release,
                                         block_pool::capacity);
        } catch (const std::bad_alloc&) {
          // Run without one: the segment fails for want of memory.
        }
      }
      if (io != nullptr) {
        s->run(*io);
      } else {
        s->run_without_console();
      }
    }
  }

  segment* take() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return quitting_ || !queue_.empty(); });
    if (queue_.empty()) return nullptr;
    segment* s = queue_.front();
    queue_.pop_front();
    return s;
  }
  void quit() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quitting_ = true;
      cv_.notify_all();
    }
    workers_.clear();  // joins them
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<segment*> queue_;
  bool quitting_ = false;
  std::vector<std::unique_ptr<stacked_thread>> workers_;  // joined when they go
};

}  // namespace bank::threads
