// A segment of the input between guessed cuts, run by a worker, in its parts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "base/check.h"
#include "console/run/console.h"
#include "console/run/driver.h"
#include "console/threads/block_pool.h"
#include "console/threads/output_queue.h"
#include "console/threads/segment_output.h"
#include "console/threads/segment_state.h"
#include "console/threads/segment_warnings.h"
#include "console/threads/sizes.h"
#include "console/threads/view.h"

namespace bank::threads {

// A segment of the input between guessed cuts, run by a worker: its state
// (segment_state), its source in the input (segment_source), its output
// and its warnings (segment_output, segment_warnings), and what its run
// came to. The main thread makes it, hands it out, streams it at the head
// and drops it; its worker runs it once, between state.begin() and
// state.end(), and touches nothing of it after.
struct segment final : public batch_hooks {
  segment(input_view* in, block_pool* pool, std::uint64_t first, std::uint64_t stop,
          std::uint64_t limit, std::size_t most_held, const command_checks* words)
      : start(first), stop_after(stop), src(in, &state, first, limit),
        output(state, *pool, first, most_held), warnings(state), pool_(pool), checks_(words) {}
  segment(const segment&) = delete;
  segment& operator=(const segment&) = delete;
  ~segment() {
    wait_no_worker();
  }

  // Set when it is made.
  const std::uint64_t start;
  const std::uint64_t stop_after;  // runs until the first batch that ends here or later

  segment_state state;
  segment_source src;
  segment_output output;
  segment_warnings warnings;

  // What the run came to. Written by its worker before state.end(), read
  // by the main thread after it.
  run_ending ending = run_ending::failed;
  std::uint64_t end = 0;             // where its last batch ended
  std::size_t end_input = 0;         // inputs begun between start and end
  std::uint64_t end_line = 1;        // the line of `end`, counted from start's line as 1
  std::uint64_t end_line_start = 0;  // where that line starts
  reader::failure failure;
  // The most bytes of account records it kept before its turn: when they
  // passed list_free, or when it stopped without coming to the head.
  std::size_t records_kept = 0;

  bool out_of_memory() const { return output.out_of_memory(); }
  bool ended() const { return state.ended(); }

  // Drops the segment's work, if it is still at it or not yet begun:
  // cancel() tells its worker, once, and goes on; wait_no_worker() waits
  // until no worker has it.
  void cancel() {
    if (!state.cancel()) return;  // told already, or no worker has it
    pool_->wake();
    src.in->look_again();
  }
  void wait_no_worker() { state.wait_no_worker(); }

  // The reader's hooks while its worker runs it. A warning goes after the
  // output of the commands before its word, handed over or still in the
  // writer.
  void warned(const reader::failure& where, std::uint64_t words) override {
    warnings.add(output.produced() + src.out->buffered(), where, words, output);
  }
  // A batch's records passed the limit its worker's console had: how far
  // they may grow now, or 0 when it was dropped. Before its turn they take
  // a room in the pool for each buffer's size of them, as its held output
  // takes buffers, up to list_hold; past that, it waits for its turn.
  std::size_t list_grew(std::size_t bytes) override {
    if (state.head) return SIZE_MAX;
    records_kept = std::max(records_kept, bytes);
    if (bytes > list_hold) return state.wait_for_head() ? SIZE_MAX : 0;
    constexpr std::size_t room = block_pool::capacity;
    const std::size_t rooms = (bytes + room - 1) / room;
    std::unique_lock<std::mutex> lock(state.m);
    while (records_rooms_ < rooms) {
      lock.unlock();
      pool_->reserve([this] { return state.head.load() || state.cancelled.load(); }, start);
      lock.lock();
      // At its turn its rooms went back (stream()), and so does this one.
      if (state.head || state.cancelled) {
        pool_->unreserve(1);
        return state.head ? SIZE_MAX : 0;
      }
      ++records_rooms_;
    }
    return records_rooms_ * room;
  }

  // Its worker: runs it on `io`, a worker's console, which it is the
  // source and the sink of until it is done.
  void run(console& io) {
    run_ending e = run_ending::failed;
    bool short_of_memory = false;
    try {
      if (state.begin()) {
        std::string name;
        std::uint64_t input_start = 0;
        src.next_input = src.in->input_at(start, name, input_start) + 1;
        io.out.attach(output);
        io.ahead = lookahead();
        io.out_of_memory = false;
        io.checks = *checks_;
        io.hooks = this;
        io.list_limit = list_free;
        io.in.restart(src, std::move(name), start, input_start);
        src.rd = &io.in;
        src.out = &io.out;
        io.records = 0;
        e = run_batches(io, stop_after);
        if (!state.head) records_kept = std::max(records_kept, io.records);
        // The last lines handed over, or the run is no good.
        if (!io.out.flush()) e = run_ending::failed;
        end = io.in.position();
        io.in.line_of_position(end_line, end_line_start);
        end_input = io.in.input_of_position();
        failure = io.in.failed();
        short_of_memory = io.out_of_memory;
      }
    } catch (const std::bad_alloc&) {
      // Not even the buffers.
      e = run_ending::failed;
      short_of_memory = true;
    }
    io.out.detach();  // its last buffer back to the pool, while still ours
    finish(e, short_of_memory);
  }

  // Its worker, which had no console for it.
  void run_without_console() {
    state.begin();
    finish(run_ending::failed, true);
  }

  // The main thread, at the head: puts what was held (its output and its
  // warnings) in `q`, then lets the segment put its own there until it is
  // done, calling `tick` meanwhile, which waits itself while there is
  // nothing to do. Its warnings are placed from `line`, which starts at
  // `line_start`. False when writing has failed.
  template <class Tick>
  bool stream(output_queue& q, std::uint64_t line, std::uint64_t line_start, Tick tick) {
    {
      std::unique_lock<std::mutex> lock(state.m);
      BANK_ASSERT(state.now_locked() != segment_state::phase::made);
      state.to_head(lock);
      // Its records are the head's now, as on one thread: outside the budget.
      pool_->unreserve(records_rooms_);
      records_rooms_ = 0;
      pool_->wake();
      src.in->look_again();
      // Everything before this segment is put: its output starts here.
      const std::uint64_t base = q.total();
      warnings.to_queue(q, base, line, line_start);
      output.to_queue(q, base);
      state.cv.notify_all();  // a segment that waits with its hold full goes on
    }
    while (!state.ended()) tick(src.at.load(std::memory_order_relaxed));
    // Done: its worker hands nothing over any more.
    {
      std::lock_guard<std::mutex> lock(state.m);
      output.leave_queue();
    }
    return !q.failed();
  }

 private:
  // Its worker, last: what the run came to, then the end. Once ended, the
  // segment is the main thread's to drop: nothing of it may be touched
  // after, so the view to wake is had first.
  void finish(run_ending e, bool short_of_memory) {
    input_view* const in = src.in;
    {
      std::lock_guard<std::mutex> lock(state.m);
      pool_->unreserve(records_rooms_);
      records_rooms_ = 0;
      ending = e;
      if (short_of_memory) output.ran_out_of_memory();
    }
    state.end();
    in->look_again();
  }

  block_pool* pool_;
  const command_checks* checks_;
  // The pool's rooms its records take before its turn, under the state's
  // lock: taken by its worker, given back by the main thread at its turn or
  // by its worker when it ends.
  std::size_t records_rooms_ = 0;
};

}  // namespace bank::threads
