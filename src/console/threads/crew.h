// The pool of worker threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <system_error>
#include <vector>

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
  // Workers whose writers take their buffers from `pool`, which outlives them.
  crew(unsigned jobs, block_pool& pool) : pool_(pool) {
    workers_.reserve(jobs);
    try {
      for (unsigned i = 0; i < jobs; ++i) {
        workers_.push_back(std::make_unique<worker>());
        workers_.back()->owner = this;
        workers_.back()->start();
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
    std::lock_guard<std::mutex> lock(m_);
    queue_.push_back(s);
    cv_.notify_one();
  }

 private:
  struct worker {
    crew* owner = nullptr;
    std::unique_ptr<console> io;
    segment* current = nullptr;
    stacked_thread thread;  // last: joined first, before the console goes

    void start() { thread.start(main, this); }
    static void* main(void* self) {
      static_cast<worker*>(self)->work();
      return nullptr;
    }
    static std::ptrdiff_t read(void* ctx, char* buf, std::size_t size) {
      return segment_source::read(static_cast<worker*>(ctx)->current->src, buf, size);
    }
    static int next(void* ctx, std::string& name) {
      segment_source& s = static_cast<worker*>(ctx)->current->src;
      return s.in->next(s, name);
    }
    static char* handoff(void* ctx, char* full, std::size_t size, int& error) {
      auto* self = static_cast<worker*>(ctx);
      if (full == nullptr) {  // the writer's first buffer
        try {
          return self->owner->pool_.take();
        } catch (const std::bad_alloc&) {
          return nullptr;
        }
      }
      return self->current->handoff(full, size, error);
    }
    static void release(void* ctx, char* buffer) {
      static_cast<worker*>(ctx)->owner->pool_.give(buffer);
    }
    void work() {
      while (segment* s = owner->take()) {
        current = s;
        if (io == nullptr && !s->cancelled) {
          try {
            io = std::make_unique<console>(read, this, next, handoff, release, this,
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
        current = nullptr;
      }
    }
  };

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
  block_pool& pool_;  // the workers' writers' buffers
  std::vector<std::unique_ptr<worker>> workers_;
};

}  // namespace bank::threads
