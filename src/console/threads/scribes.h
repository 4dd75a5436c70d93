// Output to a regular file, written where each part of it goes: a segment's
// place in the output is known once everything before it is done, and from
// then its held buffers are written at that offset by a few threads of
// their own (scribes), while the head writes its own at its offset. Several
// writers copy into the page cache at once where one would be the limit.
#pragma once

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <sys/uio.h>

#include "base/check.h"
#include "console/threads/block_pool.h"
#include "console/threads/sizes.h"
#include "console/threads/sources.h"
#include "console/threads/stacked_thread.h"

namespace bank::threads {

// Writes at offsets, and remembers the first failure.
class placed_writer {
 public:
  placed_writer(const placed_output& to, std::uint64_t base) : to_(to), base_(base) {}

  // `size` bytes at `at` bytes from the base; false once any write failed.
  bool write(const char* data, std::size_t size, std::uint64_t at) {
    iovec one{const_cast<char*>(data), size};
    return write(&one, 1, at);
  }
  // `count` parts one after another from `at` bytes from the base, in as
  // few calls as the file takes them; the parts are used up (a part written
  // in part is moved on past what went). False once any write failed.
  bool write(iovec* parts, std::size_t count, std::uint64_t at) {
    BANK_ASSERT(count <= IOV_MAX);
    while (error_.load(std::memory_order_relaxed) == 0) {
      skip(parts, count, 0);
      if (count == 0) break;
      const std::ptrdiff_t n = to_.write_at(to_.ctx, parts, static_cast<int>(count), base_ + at);
      if (n > 0) {
        at += static_cast<std::uint64_t>(n);
        skip(parts, count, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // A write that takes nothing would otherwise be retried for ever.
        int expected = 0;
        error_.compare_exchange_strong(expected, n < 0 && errno != 0 ? errno : EIO);
      }
    }
    return error_.load(std::memory_order_relaxed) == 0;
  }
  int error() const { return error_.load(); }
  // The file offset where one writer would have left it, `end` bytes on.
  void finish(std::uint64_t end) { to_.finish(to_.ctx, base_ + end); }

 private:
  // Moves the parts on past `n` bytes written: whole parts are dropped, the
  // one the write ended in starts where it stopped, and empty parts after
  // it are dropped too (they take nothing, so a write of them would seem to
  // fail).
  static void skip(iovec*& parts, std::size_t& count, std::size_t n) {
    for (;;) {
      while (count > 0 && parts->iov_len == 0) {
        ++parts;
        --count;
      }
      if (n == 0) return;
      BANK_ASSERT(count > 0);  // no write takes more than it was given
      const std::size_t took = n < parts->iov_len ? n : parts->iov_len;
      parts->iov_base = static_cast<char*>(parts->iov_base) + took;
      parts->iov_len -= took;
      n -= took;
    }
  }

  placed_output to_;
  std::uint64_t base_;
  std::atomic<int> error_{0};
};

// The threads that write held buffers at their places, and give them back.
class scribes {
  static_assert(placed_parts > 0 && placed_parts <= IOV_MAX);

 public:
  struct job {
    std::deque<block_pool::block> blocks;
    std::uint64_t at;  // where the first goes
  };

  scribes(unsigned count, placed_writer& out, block_pool& pool) : out_(out), pool_(pool) {
    try {
      threads_.start(count, *this);
    } catch (...) {
      quit();
      throw;
    }
  }
  scribes(const scribes&) = delete;
  scribes& operator=(const scribes&) = delete;
  ~scribes() { quit(); }

  // Hands the blocks over to be written from `at` on; on std::bad_alloc
  // they are written here instead.
  void post(std::deque<block_pool::block>&& blocks, std::uint64_t at) {
    try {
      std::lock_guard<std::mutex> lock(m_);
      jobs_.push_back({std::move(blocks), at});
      ++pending_;
      cv_.notify_one();
    } catch (const std::bad_alloc&) {
      run({std::move(blocks), at});
    }
  }
  // Until every job posted is written.
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    idle_.wait(lock, [this] { return pending_ == 0; });
  }
  // Jobs written by the scribes.
  std::uint64_t written() const { return written_.load(); }

 private:
  friend class thread_group;  // which runs work()
  void work() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [this] { return quitting_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job j = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      run(std::move(j));
      written_.fetch_add(1);
      lock.lock();
      BANK_ASSERT(pending_ > 0);
      if (--pending_ == 0) idle_.notify_all();
    }
  }
  // A job's blocks go in writes of up to placed_parts of them; after a
  // failure they are only given back.
  void run(job j) {
    iovec parts[placed_parts];
    std::size_t count = 0;
    std::uint64_t from = j.at;  // where parts[0] goes
    std::uint64_t at = j.at;
    for (const block_pool::block& b : j.blocks) {
      parts[count++] = {b.data, b.size};
      at += b.size;
      if (count == placed_parts) {
        out_.write(parts, count, from);
        count = 0;
        from = at;
      }
    }
    if (count > 0) out_.write(parts, count, from);
    pool_.give_all(j.blocks);
  }
  void quit() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quitting_ = true;
      cv_.notify_all();
    }
    threads_.join();
  }

  placed_writer& out_;
  block_pool& pool_;
  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<job> jobs_;
  std::uint64_t pending_ = 0;  // posted and not yet written
  bool quitting_ = false;
  std::atomic<std::uint64_t> written_{0};
  thread_group threads_;
};

}  // namespace bank::threads
