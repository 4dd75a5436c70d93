// A segment of the input between guessed cuts, run by a worker, and its output.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "base/check.h"
#include "console/run/console.h"
#include "console/run/driver.h"
#include "console/threads/block_pool.h"
#include "console/threads/output_queue.h"
#include "console/threads/sizes.h"
#include "console/threads/view.h"

namespace bank::threads {

// A segment, run by a worker of the pool. Its output is handed over in the
// writer's buffers: the segment at the head of the input puts them in the
// run's output queue as they fill, the others hold at most `hold` bytes
// before they wait for their turn, so memory stays bounded whatever a batch
// holds.
struct segment {

  using block = block_pool::block;

  block_pool* pool;
  std::uint64_t start;
  std::uint64_t stop_after;  // runs until the first batch that ends here or later
  std::size_t hold;          // output held at most before its turn

  std::mutex m;
  std::condition_variable cv;
  std::deque<block> blocks;  // held before its turn, under m
  std::size_t held = 0;      // the bytes in `blocks`, under m
  // At the head: where its buffers go, and where its output starts in the
  // run's; set once by the main thread under m, with what was held put
  // there first.
  output_queue* queue = nullptr;
  std::uint64_t base = 0;
  std::uint64_t produced = 0;  // bytes handed over, held or put: its worker's
  std::atomic<bool> head{false};
  std::atomic<bool> cancelled{false};
  bool done = false;
  bool posted = false;  // handed to the pool, which marks it done
  // What the run came to, once done.
  run_ending ending = run_ending::failed;
  std::uint64_t end = 0;             // where its last batch ended
  std::size_t end_input = 0;         // inputs begun between start and end
  std::uint64_t end_line = 1;        // the line of `end`, counted from start's line as 1
  std::uint64_t end_line_start = 0;  // where that line starts
  reader::failure failure;
  bool out_of_memory = false;
  segment_source src;
  // Warnings, placed from the segment's start, each with the bytes of the
  // segment's output before its word: held until it is at the head (under
  // m), then put in the output queue as they come, placed from the line it
  // starts on (set with `queue`).
  struct held_warning {
    std::uint64_t at;
    reader::failure where;
  };
  const command_checks* checks;
  std::deque<held_warning> warnings;
  std::uint64_t warn_line = 1;
  std::uint64_t warn_line_start = 0;
  std::uint64_t said = 0;  // warnings put in the output queue, under m
  // The most bytes of account records it kept before its turn: when they
  // passed list_free, or when it stopped without coming to the head. The
  // worker's until it is done.
  std::size_t records_kept = 0;
  // The pool's rooms its records take before its turn, under m: given back
  // at its turn, or when it is done.
  std::size_t records_rooms = 0;

  segment(input_view* in, block_pool* spare, std::uint64_t first, std::uint64_t stop,
          std::uint64_t limit, std::size_t most_held, const command_checks* words)
      : pool(spare), start(first), stop_after(stop), hold(most_held),
        src{in, this, first, first, limit}, checks(words) {}
  segment(const segment&) = delete;
  segment& operator=(const segment&) = delete;
  ~segment() {
    if (posted) stop();
    BANK_ASSERT(!posted || done);  // no worker has it
    for (block& b : blocks) pool->give(b.data);
  }

  // Drops the segment's work, if it is still at it or not yet begun:
  // cancel() tells its worker, once, and goes on; stop() waits until no
  // worker has it.
  void cancel() {
    std::lock_guard<std::mutex> lock(m);
    // Told already (every wait of its worker looks at the flag), or no
    // worker has it: nobody to wake.
    if (cancelled.exchange(true) || done || !posted) return;
    cv.notify_all();
    pool->wake();
    src.in->wake();
  }
  void stop() {
    cancel();
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return done || !posted; });
    BANK_ASSERT(cancelled && (done || !posted));
  }

  // The entry points of a worker's console while it runs this segment:
  // the segment is their ctx, its source and its sink.
  static std::ptrdiff_t io_read(void* self, char* buf, std::size_t size) {
    return segment_source::read(static_cast<segment*>(self)->src, buf, size);
  }
  static int io_next(void* self, std::string& name) {
    segment_source& s = static_cast<segment*>(self)->src;
    return s.in->next(s, name);
  }
  static char* io_handoff(void* self, char* full, std::size_t size, int& error) {
    auto* s = static_cast<segment*>(self);
    if (full == nullptr) {  // the writer's first buffer, within the budget as every next one
      try {
        return s->pool->take([s] { return s->head.load() || s->cancelled.load(); }, s->start);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    return s->handoff(full, size, error);
  }
  static void io_release(void* self, char* buffer) {
    static_cast<segment*>(self)->pool->give(buffer);
  }

  // The writer's full buffer: put in the output queue at the head, held
  // otherwise, and a spare one returned in its place. The spare is had
  // before the buffer is given up: once handed over, the buffer may be
  // written and given back any time.
  char* handoff(char* full, std::size_t size, int& error) {
    BANK_ASSERT(full != nullptr && size <= block_pool::capacity);
    char* spare = nullptr;
    std::unique_lock<std::mutex> lock(m);
    BANK_ASSERT(!done);  // its worker's, while it runs
    for (;;) {
      // At the head the held output goes first, then the segment puts its
      // own: until then it holds no more than the others.
      cv.wait(lock, [this] { return queue != nullptr || cancelled || held < hold; });
      if (cancelled) {
        if (spare != nullptr) pool->give(spare);
        error = ECANCELED;  // the writer fails, and the reader stops at once
        return full;
      }
      // At the head, a buffer the output's thread has written will do.
      if (spare == nullptr && queue != nullptr) spare = queue->spare();
      if (spare != nullptr) break;
      lock.unlock();
      try {
        spare = pool->take([this] { return head.load() || cancelled.load(); }, start);
      } catch (const std::bad_alloc&) {
        error = ENOMEM;  // nothing was handed over
        lock.lock();
        out_of_memory = true;
        return full;
      }
      lock.lock();  // and look again: the segment may be at the head now
    }
    if (queue != nullptr) {
      // At the head for good, and the only one that puts: the queue may
      // make us wait for the writing thread, without our lock.
      output_queue* const q = queue;
      lock.unlock();
      try {
        if (!q->put({full, size}, hold)) error = q->error() != 0 ? q->error() : EIO;
      } catch (const std::bad_alloc&) {
        pool->give(spare);
        error = ENOMEM;
        lock.lock();
        out_of_memory = true;
        return full;
      }
      produced += size;
      return spare;
    }
    try {
      blocks.push_back({full, size});
    } catch (const std::bad_alloc&) {
      pool->give(spare);
      error = ENOMEM;
      out_of_memory = true;
      return full;
    }
    held += size;
    produced += size;
    // Held only below the hold, so at most a buffer past it.
    BANK_ASSERT(held <= hold + block_pool::capacity);
    cv.notify_all();
    return spare;
  }

  // A warning from the segment's reader, placed after the output of the
  // commands before its word (handed over, or still in the writer): held,
  // or put in the output queue at the head. A segment that holds
  // held_warnings waits for its turn (or to be dropped).
  void warned(const reader::failure& where) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return queue != nullptr || cancelled || warnings.size() < held_warnings; });
    if (cancelled) return;
    const std::uint64_t at = produced + src.out->buffered();
    if (queue == nullptr) {
      warnings.push_back({at, where});
      return;
    }
    queue->say(base + at, where.message_from(warn_line, warn_line_start));
    ++said;
  }
  static void warned(void* self, const reader::failure& where) {
    static_cast<segment*>(self)->warned(where);
  }

  // A batch's records passed the limit its worker's console had: how far
  // they may grow now, or 0 when it was dropped. Before its turn they take
  // a room in the pool for each buffer's size of them, as its held output
  // takes buffers, up to list_hold; past that, it waits for its turn.
  static std::size_t list_grew(void* self, std::size_t bytes) {
    return static_cast<segment*>(self)->records_grew(bytes);
  }
  std::size_t records_grew(std::size_t bytes) {
    if (head) return SIZE_MAX;
    records_kept = std::max(records_kept, bytes);
    if (bytes > list_hold) return wait_for_head() ? SIZE_MAX : 0;
    constexpr std::size_t room = block_pool::capacity;
    const std::size_t rooms = (bytes + room - 1) / room;
    std::unique_lock<std::mutex> lock(m);
    while (records_rooms < rooms) {
      lock.unlock();
      pool->reserve([this] { return head.load() || cancelled.load(); }, start);
      lock.lock();
      // At its turn its rooms went back (stream()), and so does this one.
      if (head || cancelled) {
        pool->unreserve(1);
        return head ? SIZE_MAX : 0;
      }
      ++records_rooms;
    }
    return records_rooms * room;
  }

  // Until this segment is at the head; false when it was dropped instead.
  bool wait_for_head() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return head || cancelled; });
    return !cancelled;
  }

  // Runs on `io`, a worker's console, which it is the source and the sink
  // of until it is done.
  void run(console& io) {
    BANK_ASSERT(!done);
    run_ending e = run_ending::failed;
    try {
      if (!cancelled) {
        std::string name;
        std::uint64_t input_start = 0;
        src.next_input = src.in->input_at(start, name, input_start) + 1;
        io.out.attach(this);
        io.ahead = lookahead();
        io.out_of_memory = false;
        io.checks = *checks;
        io.placed_warning = &segment::warned;
        io.placed_ctx = this;
        io.list_limit = list_free;
        io.list_grew = &segment::list_grew;
        io.list_ctx = this;
        io.in.restart(this, std::move(name), start, input_start);
        src.rd = &io.in;
        src.out = &io.out;
        io.records = 0;
        e = run_batches(io, stop_after);
        if (!head) records_kept = std::max(records_kept, io.records);
        // The last lines handed over, or the run is no good.
        if (!io.out.flush()) e = run_ending::failed;
        end = io.in.position();
        io.in.line_of_position(end_line, end_line_start);
        end_input = io.in.input_of_position();
        failure = io.in.failed();
        out_of_memory = out_of_memory || io.out_of_memory;
      }
    } catch (const std::bad_alloc&) {
      // Not even the buffers.
      e = run_ending::failed;
      out_of_memory = true;
    }
    io.out.detach();  // its last buffer back to the pool, while still ours
    // Once done, the segment is the main thread's to drop: nothing of it
    // may be touched after.
    input_view* const in = src.in;
    {
      std::lock_guard<std::mutex> lock(m);
      pool->unreserve(records_rooms);
      records_rooms = 0;
      ending = e;
      done = true;
      cv.notify_all();
    }
    in->wake();
  }

  // No console could be had for it.
  void run_without_console() {
    input_view* const in = src.in;
    {
      std::lock_guard<std::mutex> lock(m);
      out_of_memory = true;
      ending = run_ending::failed;
      done = true;
      cv.notify_all();
    }
    in->wake();
  }

  bool finished() {
    std::lock_guard<std::mutex> lock(m);
    return done;
  }

  // At the head: puts what was held (its output and its warnings) in `q`,
  // then lets the segment put its own there until it is done, calling
  // `tick` meanwhile, which waits itself while there is nothing to do. Its
  // warnings are placed from `line`, which starts at `line_start`. False
  // when writing has failed.
  template <class Tick>
  bool stream(output_queue& q, std::uint64_t line, std::uint64_t line_start, Tick tick) {
    std::unique_lock<std::mutex> lock(m);
    BANK_ASSERT(posted && !head && !cancelled && queue == nullptr);
    head = true;
    // Its records are the head's now, as on one thread: outside the budget.
    pool->unreserve(records_rooms);
    records_rooms = 0;
    pool->wake();
    src.in->wake();
    // Everything before this segment is put: its output starts here.
    base = q.total();
    warn_line = line;
    warn_line_start = line_start;
    while (!warnings.empty()) {
      const held_warning& w = warnings.front();
      q.say(base + w.at, w.where.message_from(line, line_start));
      ++said;
      warnings.pop_front();
    }
    q.put_all(blocks);
    held = 0;
    queue = &q;
    cv.notify_all();  // a segment that waits with its hold full goes on
    while (!done) {
      lock.unlock();
      tick(src.at.load(std::memory_order_relaxed));
      lock.lock();
    }
    // Done: its worker hands nothing over any more.
    BANK_ASSERT(done && blocks.empty());
    queue = nullptr;
    return !q.failed();
  }
};

}  // namespace bank::threads
