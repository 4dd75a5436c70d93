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
#include "console/threads/scribes.h"
#include "console/threads/sizes.h"
#include "console/threads/view.h"

namespace bank::threads {

// Where a head's output goes in a regular file: written at its place by
// `to`, what it held by the scribes `by`. Both null: in order, to a writer.
struct placing {
  placed_writer* to = nullptr;
  scribes* by = nullptr;
};

// A segment, run by a worker of the pool. Its output is handed over in the
// writer's buffers: the segment at the head of the input streams them out
// as they come, the others hold at most `hold` bytes before they wait for
// their turn, so memory stays bounded whatever a batch holds.
struct segment {

  using block = block_pool::block;

  block_pool* pool;
  std::uint64_t start;
  std::uint64_t stop_after;  // runs until the first batch that ends here or later
  std::size_t hold;          // output held at most before its turn

  std::mutex m;
  std::condition_variable cv;
  std::deque<block> blocks;
  std::size_t held = 0;
  writer* direct = nullptr;  // at the head, with nothing held: write straight there
  placed_writer* placed = nullptr;  // or at its place in a regular file
  std::uint64_t* written = nullptr;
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
  // Warnings, placed from the segment's start: held until it is at the
  // head, then said as they come, placed from the line it starts on.
  const command_checks* checks;
  std::deque<reader::failure> warnings;
  bool warn_direct = false;
  std::uint64_t warn_line = 1;
  std::uint64_t warn_line_start = 0;
  std::uint64_t said = 0;  // warnings said
  // The most bytes of account records it kept before its turn: when they
  // passed list_hold, or when it stopped without coming to the head. The
  // worker's until it is done.
  std::size_t records_kept = 0;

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
    if (full == nullptr) {  // the writer's first buffer, before any is held
      try {
        return s->pool->take();
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    return s->handoff(full, size, error);
  }
  static void io_release(void* self, char* buffer) {
    static_cast<segment*>(self)->pool->give(buffer);
  }

  // The writer's full buffer: written at once at the head, held otherwise,
  // and a spare one returned in its place. The spare is had before the
  // buffer is given up: once held, the main thread may take it any time.
  char* handoff(char* full, std::size_t size, int& error) {
    BANK_ASSERT(full != nullptr && size <= block_pool::capacity);
    char* spare = nullptr;
    std::unique_lock<std::mutex> lock(m);
    BANK_ASSERT(!done);  // its worker's, while it runs
    for (;;) {
      // At the head the main thread writes what was held, then lets the
      // segment write itself: until then it holds no more than the others.
      cv.wait(lock, [this] { return direct != nullptr || cancelled || held < hold; });
      if (cancelled) {
        if (spare != nullptr) pool->give(spare);
        error = ECANCELED;  // the writer fails, and the reader stops at once
        return full;
      }
      if (placed != nullptr) {
        // At our place in a regular file: written there at once.
        if (spare != nullptr) pool->give(spare);
        if (!placed->write(full, size, *written)) error = placed->error();
        *written += size;
        return full;
      }
      if (direct != nullptr) {
        // The main thread waits for us meanwhile: its writer is ours.
        if (spare != nullptr) pool->give(spare);
        direct->put({full, size});
        direct->flush();
        *written += size;
        if (direct->failed()) error = EIO;
        return full;
      }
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
    try {
      blocks.push_back({full, size});
    } catch (const std::bad_alloc&) {
      pool->give(spare);
      error = ENOMEM;
      out_of_memory = true;
      return full;
    }
    held += size;
    // Held only below the hold, so at most a buffer past it.
    BANK_ASSERT(held <= hold + block_pool::capacity);
    cv.notify_all();
    return spare;
  }

  // A warning from the segment's reader: held, or said at the head. A
  // segment that holds held_warnings waits for its turn (or to be dropped).
  void warned(const reader::failure& where) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return warn_direct || cancelled || warnings.size() < held_warnings; });
    if (cancelled) return;
    if (!warn_direct) {
      warnings.push_back(where);
      return;
    }
    const std::string message = where.message_from(warn_line, warn_line_start);
    ++said;
    lock.unlock();
    say(message);
  }
  static void warned(void* self, const reader::failure& where) {
    static_cast<segment*>(self)->warned(where);
  }
  void say(const std::string& message) const {
    if (checks->say != nullptr) checks->say(checks->ctx, message);
  }

  // A batch's records passed list_hold: until this segment is at the head;
  // false when it was dropped instead.
  static bool list_grew(void* self, std::size_t bytes) {
    auto* s = static_cast<segment*>(self);
    if (!s->head) s->records_kept = bytes;
    return s->wait_for_head();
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
        io.list_limit = list_hold;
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

  // At the head: writes what was held to `out`, or hands it to `place`'s
  // scribes to write at its place (a regular file), then lets the segment
  // write there itself until it is done, calling `tick` meanwhile, which
  // waits itself while there is nothing to do. `total` counts the bytes
  // written. Its warnings are
  // placed from `line`, which starts at `line_start`. False when writing
  // failed.
  template <class Tick>
  bool stream(writer& out, const placing& place, std::uint64_t& total, std::uint64_t line,
              std::uint64_t line_start, Tick tick) {
    std::unique_lock<std::mutex> lock(m);
    BANK_ASSERT(posted && !head && !cancelled && direct == nullptr && placed == nullptr);
    head = true;
    pool->wake();
    src.in->wake();
    say_held_warnings(lock, line, line_start);
    if (place.to != nullptr) {
      place_held(place, total);
    } else if (!write_held(lock, out, total)) {
      return false;
    }
    direct = &out;
    placed = place.to;
    written = &total;
    cv.notify_all();
    while (!done) {
      lock.unlock();
      tick(src.at.load(std::memory_order_relaxed));
      lock.lock();
    }
    // Done: its worker hands nothing over any more.
    BANK_ASSERT(done && blocks.empty());
    direct = nullptr;
    placed = nullptr;
    return place.to != nullptr ? place.to->error() == 0 : !out.failed();
  }

 private:
  // The warnings held, said; from now on they are said as they come.
  void say_held_warnings(std::unique_lock<std::mutex>& lock, std::uint64_t line,
                         std::uint64_t line_start) {
    while (!warnings.empty()) {
      std::deque<reader::failure> taken;
      taken.swap(warnings);
      lock.unlock();
      for (const reader::failure& w : taken) say(w.message_from(line, line_start));
      lock.lock();
      said += taken.size();
    }
    warn_line = line;
    warn_line_start = line_start;
    warn_direct = true;
    cv.notify_all();
  }

  // The output held, written to `out` in order. False when writing failed.
  bool write_held(std::unique_lock<std::mutex>& lock, writer& out, std::uint64_t& total) {
    while (!blocks.empty()) {
      std::deque<block> taken;
      taken.swap(blocks);
      held = 0;
      cv.notify_all();  // a segment that waits with its hold full goes on
      lock.unlock();
      for (const block& b : taken) {
        out.put({b.data, b.size});
        total += b.size;
      }
      pool->give_all(taken);
      lock.lock();
    }
    // What was held goes out now, not with the segment's next buffer: the
    // segment may have flushed its last answers before it came to the head
    // and now wait for input, and the main thread may then wait for input
    // too, with those answers still in its writer.
    if (!out.flush()) return false;
    BANK_ASSERT(out.buffered() == 0);
    return true;
  }

  // The output held, handed to the scribes to write at its place; under
  // the lock, so that the segment's next buffer comes after it.
  void place_held(const placing& place, std::uint64_t& total) {
    if (!blocks.empty()) place.by->post(std::move(blocks), total);
    blocks.clear();
    total += held;  // the bytes in the blocks
    held = 0;
  }

 public:
};

}  // namespace bank::threads
