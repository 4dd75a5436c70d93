// A segment's warnings: held before its turn, said in their places at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "console/text/failure.h"
#include "console/threads/output_queue.h"
#include "console/threads/segment_output.h"
#include "console/threads/segment_state.h"
#include "console/threads/sizes.h"

namespace bank::threads {

// The warnings of a segment's reader, each with the bytes of the segment's
// output before its word. Before the head they are held, at most
// held_warnings, placed from the segment's start, whose line is not known
// yet; at the head they go to the output queue at their offsets, their
// lines counted from the line the segment starts on.
class segment_warnings {
 public:
  explicit segment_warnings(segment_state& state) : state_(state) {}

  // The main thread, at the head, under the state's lock: what was held
  // goes to `q`, placed from `line`, which starts at `line_start`, after
  // the output before the segment's, which ends at `base`.
  void to_queue(output_queue& q, std::uint64_t base, std::uint64_t line, std::uint64_t line_start) {
    line_ = line;
    line_start_ = line_start;
    while (!held_.empty()) {
      const held_warning& w = held_.front();
      q.say(base + w.at, w.where.message_from(line, line_start), w.words,
            w.where.line_start_from(line_start));
      ++said_;
      held_.pop_front();
    }
  }

  // Its worker: a warning after `at` bytes of the segment's output,
  // standing for `words` words, which `out` sends on. A segment that holds
  // held_warnings waits for its turn (or to be dropped).
  void add(std::uint64_t at, const reader::failure& where, std::uint64_t words,
           const segment_output& out) {
    std::unique_lock<std::mutex> lock(state_.m);
    state_.cv.wait(lock, [&] {
      return out.queue_locked() != nullptr || state_.cancelled || held_.size() < held_warnings;
    });
    if (state_.cancelled) return;
    output_queue* const q = out.queue_locked();
    if (q == nullptr) {
      held_.push_back({at, where, words});
      return;
    }
    q->say(out.base() + at, where.message_from(line_, line_start_), words,
           where.line_start_from(line_start_));
    ++said_;
  }

  // Warnings put in the output queue; read by the main thread once done.
  std::uint64_t said() const { return said_; }

 private:
  struct held_warning {
    std::uint64_t at;
    reader::failure where;
    std::uint64_t words;
  };
  segment_state& state_;
  // All under the state's lock: held_ written by the worker before the
  // head and emptied by the main thread at it; the line the segment
  // starts on set by the main thread at the head; said_ counted by both.
  std::deque<held_warning> held_;
  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0;
  std::uint64_t said_ = 0;
};

}  // namespace bank::threads
