// The run's output, written in order by one thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/check.h"
#include "console/run/console.h"
#include "console/text/writer.h"
#include "console/threads/block_pool.h"
#include "console/threads/stacked_thread.h"

namespace bank::threads {

// The run's output, written in order by one thread of its own, one write at
// a time (to the null device, the head may write a buffer itself while that
// thread has nothing to do). Buffers are put in output order
// (the held output of a segment that comes to the head, then that head's
// buffers as they fill) and written with one write after another, so the
// file offset, or the pipe, moves as one writer moves it: whatever stops the
// run, a write that fails or a signal, what was written is a prefix of the
// output and the offset is right after it. The head hands a full buffer over
// and goes on filling the next; it waits only while more than its `most`
// bytes wait to be written, so a slow reader of the output holds the head
// back, and the budget the others.
//
// Warnings go between the buffers, each said once the output before its
// word is written (`at` bytes of the output), as one thread writes out what
// it has before it says one; after a write failed, no more are said.
class output_queue {
 public:
  using block = block_pool::block;

  // Writes to `out`, which is this queue's writer's alone until finish();
  // buffers written go back to `pool`; warnings are said through `checks`.
  // `free_writes`: `out` takes a write at no cost and never waits (the null
  // device), so a buffer put where nothing waits before it is written by
  // the one that puts it, still one write at a time and in order, rather
  // than handed to the writing thread, which would have to be woken for it.
  // Throws as stacked_thread::start does; no thread runs then.
  output_queue(writer& out, block_pool& pool, const command_checks& checks, bool free_writes = false)
      : out_(out), pool_(pool), checks_(checks), free_writes_(free_writes) {
    // What the writer holds goes first.
    const std::int64_t at = free_writes ? -1 : out.file_offset();
    if (at >= 0) {
      align_ = block_pool::capacity;
      origin_ = static_cast<std::uint64_t>(at) + out.buffered();
    }
    thread_.start(1, *this);
  }
  output_queue(const output_queue&) = delete;
  output_queue& operator=(const output_queue&) = delete;
  ~output_queue() { finish(); }

  // `b`, a buffer of the pool, next in the output; then until no more than
  // `most` bytes that were put so wait to be written (held output put with
  // put_all does not count: the head goes on while that is written, as it
  // held on before its turn). False once writing failed (`b` is given back
  // all the same). Throws std::bad_alloc with `b` not taken.
  bool put(block b, std::size_t most) {
    std::unique_lock<std::mutex> lock(m_);
    // Nothing before it, and no warning due inside it (one due at its end
    // is the writing thread's to say).
    if (free_writes_ && blocks_.empty() && !busy_ &&
        (notes_.empty() || notes_.front().at >= written_ + b.size)) {
      write_here(b, lock);
      return !failed_;
    }
    push(b, true);
    work_.notify_one();
    if (!(failed_ || waiting_ <= most)) {
      BANK_ASSERT(!put_waits_);  // one head puts at a time
      put_waits_ = true;
      put_most_ = most;
      room_.wait(lock, [&] { return put_waited(); });
      put_waits_ = false;
    }
    return !failed_;
  }
  // The buffers of `blocks`, next in the output, in order, each taken out
  // of `blocks` as it is put; no wait. Throws std::bad_alloc with the rest
  // still in `blocks`.
  void put_all(std::deque<block>& blocks) {
    if (blocks.empty()) return;
    std::lock_guard<std::mutex> lock(m_);
    while (!blocks.empty()) {
      push(blocks.front(), false);
      blocks.pop_front();
    }
    work_.notify_one();
  }
  // A warning said once the first `at` bytes of the output are written:
  // `message`, standing for `words` words on the line that starts at
  // `line_start`. Warnings are put in the order they are said, `at` never
  // falling.
  void say(std::uint64_t at, std::string message, std::uint64_t words, std::uint64_t line_start) {
    std::lock_guard<std::mutex> lock(m_);
    BANK_ASSERT(notes_.empty() || notes_.back().at <= at);
    if (failed_) return;  // never said
    waiting_ += message.size();
    notes_.push_back({at, std::move(message), words, line_start});
    work_.notify_one();
  }

  // A buffer written and not yet given back, for the head's next: it
  // takes one without the pool's lock, which the segments waiting for
  // buffers contend for; null when there is none.
  char* spare() {
    std::lock_guard<std::mutex> lock(m_);
    return spares_ > 0 ? spare_[--spares_] : nullptr;
  }

  // Buffers written by the one that put them (free_writes).
  std::uint64_t written_here() const {
    std::lock_guard<std::mutex> lock(m_);
    return written_here_;
  }

  // How often the writing thread has waited for something to write so
  // far, and whether it waits now.
  struct idle_state {
    std::uint64_t waits;
    bool now;
  };
  idle_state idleness() const {
    std::lock_guard<std::mutex> lock(m_);
    return {waits_, idle_};
  }
  // Bytes of output put so far, written or not.
  std::uint64_t total() const {
    std::lock_guard<std::mutex> lock(m_);
    return put_;
  }
  // Until everything put is written, and every warning due by then said;
  // false when writing failed. The writer may then be looked at.
  bool drain() {
    std::unique_lock<std::mutex> lock(m_);
    ++drains_;
    work_.notify_one();  // what it keeps back for a whole write goes now
    room_.wait(lock, [&] { return failed_ || drained(); });
    --drains_;
    return !failed_;
  }
  bool failed() const {
    std::lock_guard<std::mutex> lock(m_);
    return failed_;
  }
  // The error of the write that failed: the writer's own, once it has.
  int error() const {
    std::lock_guard<std::mutex> lock(m_);
    return error_;
  }
  // Everything put written (or dropped, after a failure), and the thread
  // gone: the writer is the caller's again. Warnings for output never put
  // are not said.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quitting_ = true;
      work_.notify_one();
    }
    thread_.join();
    BANK_ASSERT(blocks_.empty());
    for (; spares_ > 0; --spares_) pool_.give(spare_[spares_ - 1]);
  }

 private:
  struct note {
    std::uint64_t at;
    std::string text;
    std::uint64_t words;
    std::uint64_t line_start;
  };

  void push(block b, bool counted) {
    BANK_ASSERT(b.data != nullptr && b.size <= block_pool::capacity);
    put_ += b.size;
    if (failed_) {
      pool_.give(b.data);
      return;
    }
    try {
      blocks_.push_back({b, counted});
    } catch (...) {
      put_ -= b.size;
      throw;
    }
    if (counted) waiting_ += b.size;
  }

  // `b`, with nothing before it waiting, written by the caller while the
  // writing thread has nothing to do: the queue is `busy_` meanwhile, so
  // that nothing else is written at once.
  void write_here(block b, std::unique_lock<std::mutex>& lock) {
    BANK_ASSERT(blocks_.empty() && !busy_ && (failed_ || written_ == put_));
    put_ += b.size;
    if (!failed_) {
      ++written_here_;
      busy_ = true;
      lock.unlock();
      out_.put({b.data, b.size});
      const bool ok = out_.flush();
      lock.lock();
      busy_ = false;
      written_ += b.size;
      if (!ok) fail();
      wake_waiters();  // a drain() may wait for the end of this write
      // Only the head puts while it writes; should anything have come
      // meanwhile, the writing thread waits for it.
      if (!blocks_.empty() || note_due()) work_.notify_one();
    }
    if (spares_ < kept_spares) {
      spare_[spares_++] = b.data;
    } else {
      lock.unlock();
      pool_.give(b.data);
      lock.lock();
    }
  }

  // Wakes a put() or a drain() whose wait is over, and nobody for nothing:
  // a wake-up costs the writing thread a call to the system, at every
  // buffer where the head waits.
  void wake_waiters() {
    if ((put_waits_ && put_waited()) || (drains_ > 0 && (failed_ || drained()))) room_.notify_all();
  }
  // The wait of a put() is over.
  bool put_waited() const { return failed_ || waiting_ <= put_most_; }

  // Nothing left to write, and no warning due.
  bool drained() const {
    return blocks_.empty() && !busy_ && (notes_.empty() || notes_.front().at > written_);
  }

  // Buffers written go back to the pool a few at a time, without the
  // queue's lock: giving one back may wake a segment that waits for it,
  // which the writing thread would otherwise pay for at every buffer, with
  // the head waiting on the queue's lock meanwhile.
  static constexpr std::size_t give_back_every = 4;
  struct written_blocks {
    block data[give_back_every + writer::most_parts];  // a write's blocks past the four
    std::size_t count = 0;
  };
  void give_back(written_blocks& w, std::unique_lock<std::mutex>& lock) {
    if (w.count == 0) return;
    lock.unlock();
    pool_.give_all(std::span<const block>(w.data, w.count));
    w.count = 0;
    lock.lock();
  }

  // The writing thread: warnings due first, then the next buffer, as far
  // as the next warning's place in it.
  friend class thread_group;  // which runs work()
  void work() {
    written_blocks done;
    std::unique_lock<std::mutex> lock(m_);
    // Something to do, and no write by the one that puts under way.
    auto ready = [&] { return !busy_ && (quitting_ || note_due() || next_write().bytes > 0); };
    for (;;) {
      if (!ready()) {
        give_back(done, lock);  // and look again: the lock was let go
        if (!ready()) {
          ++waits_;
          idle_ = true;
          work_.wait(lock, ready);
          idle_ = false;
        }
      }
      if (note_due()) {
        note n = std::move(notes_.front());
        notes_.pop_front();
        busy_ = true;
        lock.unlock();
        if (checks_.warnings != nullptr) checks_.warnings->say({n.text, n.words, n.line_start});
        lock.lock();
        busy_ = false;
        waiting_ -= n.text.size();
        wake_waiters();
        continue;
      }
      if (blocks_.empty()) {
        BANK_ASSERT(quitting_);
        notes_.clear();  // their output was never put
        give_back(done, lock);
        room_.notify_all();
        return;
      }
      const planned w = next_write();
      BANK_ASSERT(w.bytes > 0);
      busy_ = true;
      lock.unlock();
      const bool ok = out_.put_parts(std::span<const std::string_view>(w.parts, w.count));
      lock.lock();
      busy_ = false;
      // The bytes written come off the front blocks, in order.
      for (std::uint64_t left = w.bytes; left > 0;) {
        const queued q = blocks_.front();
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(q.b.size - taken_, left));
        written_ += n;
        if (q.counted) waiting_ -= n;
        taken_ += n;
        left -= n;
        if (taken_ == q.b.size) {
          if (spares_ < kept_spares) {
            spare_[spares_++] = q.b.data;
          } else {
            done.data[done.count++] = q.b;
          }
          blocks_.pop_front();
          taken_ = 0;
        }
      }
      if (!ok) fail();
      wake_waiters();
      if (done.count >= give_back_every) give_back(done, lock);
    }
  }

  // The next write: from the front block's first byte not written, over
  // the blocks after it (writer::most_parts at most, into a file), as far
  // as the next warning's place. Into a regular file it ends at the last
  // boundary of `align_` bytes of the file that it passes, the rest left
  // to start the next write: a write that ends inside a page, and the next
  // that starts there, each cost the file system a partial page, and
  // writes that are not whole large pages cost it smaller ones
  // (docs/performance.md). None (0 bytes) while what waits ends before the
  // next boundary and more may come: until the run ends, a drain(), or a
  // warning's place.
  struct planned {
    std::string_view parts[writer::most_parts];
    std::size_t count = 0;
    std::uint64_t bytes = 0;
  };
  planned next_write() const {
    planned w;
    const std::uint64_t room = notes_.empty() ? ~std::uint64_t{0} : notes_.front().at - written_;
    // Anything but a file takes a buffer a write: a pipe holds 1 MiB, and
    // a write of more waits for its reader with every buffer in it.
    const std::size_t most = align_ != 0 ? writer::most_parts : 1;
    for (const queued& q : blocks_) {
      if (w.count == most || w.bytes == room) break;
      const std::size_t from = w.count == 0 ? taken_ : 0;
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(q.b.size - from, room - w.bytes));
      w.parts[w.count++] = {q.b.data + from, n};
      w.bytes += n;
    }
    if (align_ == 0 || w.bytes == 0 || w.bytes == room) return w;
    const std::uint64_t at = origin_ + written_;
    const std::uint64_t cut = (at + w.bytes) / align_ * align_;
    if (cut <= at) {
      // Short of the next boundary: it waits for more, unless no more comes.
      if (!(quitting_ || drains_ > 0)) w.bytes = 0;
      return w;
    }
    // Whole parts up to the boundary, and the one it falls in cut there.
    std::uint64_t keep = cut - at;
    w.bytes = keep;
    std::size_t i = 0;
    for (; keep > w.parts[i].size(); ++i) keep -= w.parts[i].size();
    w.parts[i] = w.parts[i].substr(0, static_cast<std::size_t>(keep));
    w.count = i + 1;
    return w;
  }

  // A warning whose output is all written, or one that will never be said.
  bool note_due() const { return !notes_.empty() && notes_.front().at <= written_; }

  // Writing failed: what is queued goes back unwritten, and no warning is
  // said any more.
  void fail() {
    failed_ = true;
    error_ = out_.error();
    for (const queued& q : blocks_) pool_.give(q.b.data);
    blocks_.clear();
    notes_.clear();
    taken_ = 0;
    waiting_ = 0;
  }

  // Written through by whoever set `busy_` (the writing thread, or the
  // head in write_here), one at a time; the caller's again after finish().
  writer& out_;
  block_pool& pool_;
  const command_checks& checks_;
  // Under m_ all. Blocks, notes, put_ and waiting_ come from the head's
  // worker, or from the main thread for a segment coming to the head (never
  // both at once); the writing thread takes blocks and notes, and it or the
  // head in write_here moves written_ and sets failed_ while `busy_`; spares
  // are left by either and taken by the head.
  mutable std::mutex m_;
  std::condition_variable work_;  // the writing thread waits here for work
  std::condition_variable room_;  // a put waits for room, drain() for the end
  struct queued {
    block b;
    bool counted;  // put by put(), and in `waiting_`
  };
  std::deque<queued> blocks_;     // to be written, the front from taken_ on
  std::deque<note> notes_;        // to be said, by where they go
  std::size_t taken_ = 0;         // of the front block, written already
  static constexpr std::size_t kept_spares = 2;
  char* spare_[kept_spares];      // written, for the head to take
  std::size_t spares_ = 0;
  std::uint64_t put_ = 0;         // bytes put
  std::uint64_t written_ = 0;     // bytes written
  std::uint64_t written_here_ = 0;  // buffers the head wrote itself
  std::uint64_t waiting_ = 0;     // bytes put() and warnings said, not yet written
  bool busy_ = false;             // a write or a warning under way, without m_
  // Written by the writing thread as it goes to wait for work and wakes,
  // read by the main thread (idleness()), under m_: the times it waited,
  // and whether it waits now.
  std::uint64_t waits_ = 0;
  bool idle_ = false;
  bool put_waits_ = false;        // a put() waits for waiting_ to come to put_most_
  std::uint64_t put_most_ = 0;
  unsigned drains_ = 0;           // drain() calls that wait
  bool failed_ = false;           // a write failed: set by whoever wrote it
  int error_ = 0;
  bool quitting_ = false;
  const bool free_writes_;
  // Set before the writing thread starts: writes into a regular file end
  // on multiples of align_ bytes of it (0: anywhere), the file's offset
  // being origin_ where the run's output starts.
  std::uint64_t align_ = 0;
  std::uint64_t origin_ = 0;
  thread_group thread_;  // last: started once everything above is
};

}  // namespace bank::threads
