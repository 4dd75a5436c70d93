// A crew of no threads: the main thread runs each segment itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>

#include "console/run/console.h"
#include "console/threads/block_pool.h"
#include "console/threads/runner.h"
#include "console/threads/segment.h"
#include "console/threads/view.h"

namespace bank::threads {

// The segments handed out, run one at a time on the main thread, in the
// order they were handed out, each when the main thread would wait for
// news. The oldest segment handed out is the head's, so no segment runs
// before its turn and none ever waits for it: every step of a run on
// threads happens in one order, the same at every run, on one processor
// or many. A file's view only: a stream's segment would wait for input
// that the main thread reads.
class serial_crew final : public segment_runner {
 public:
  void post(segment* s) override {
    BANK_ASSERT(s != nullptr && s->state.now() == segment_state::phase::queued);
    queue_.push_back(s);
    ++posted_;
    most_waiting_ = std::max<std::uint64_t>(most_waiting_, queue_.size());
  }
  bool withdraw(segment* s) override {
    const auto it = std::find(queue_.begin(), queue_.end(), s);
    if (it == queue_.end()) return false;
    queue_.erase(it);
    return true;
  }
  // The oldest segment runs to its end; with none waiting, the main thread
  // waits as it would beside a crew of threads.
  void wait(input_view& in, int ms) override {
    if (queue_.empty()) {
      in.idle(ms);
      return;
    }
    segment* const s = queue_.front();
    queue_.pop_front();
    ++ran_;
    if (io_ == nullptr && !s->state.cancelled) {
      try {
        io_ = std::make_unique<console>(block_pool::capacity);
      } catch (const std::bad_alloc&) {
        // Run without one: the segment fails for want of memory.
      }
    }
    if (io_ != nullptr) {
      s->run(*io_);
    } else {
      s->run_without_console();
    }
  }

  std::uint64_t posted() const { return posted_; }  // segments handed out
  std::uint64_t ran() const { return ran_; }        // segments run
  // The most segments waiting to run at once.
  std::uint64_t most_waiting() const { return most_waiting_; }

 private:
  std::deque<segment*> queue_;
  std::unique_ptr<console> io_;
  std::uint64_t posted_ = 0;
  std::uint64_t ran_ = 0;
  std::uint64_t most_waiting_ = 0;
};

}  // namespace bank::threads
