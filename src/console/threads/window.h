// A stream read in order into a window of chunks, which the segments read from.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <poll.h>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/fdio.h"
#include "console/threads/sizes.h"
#include "console/threads/sources.h"
#include "console/threads/segment.h"
#include "console/threads/slab_pieces.h"
#include "console/threads/view.h"

namespace bank::threads {

// A stream read in order into chunks, which the segments read from. The
// main thread reads (pump), and drops the chunks that every segment has
// read (release); it reads no further ahead than `cap` bytes from the
// oldest byte still needed.
class window final : public input_view {
 public:
  static constexpr std::size_t chunk = window_chunk;

  // From `from.offset` on, with what a run on one thread read from there.
  window(const stream_source& in, std::uint64_t cap, const stream_start& from)
      : in_(in), cap_(cap), first_(from.offset), known_(from.offset), complete_(from.ended) {
    if (from.inputs.empty()) {
      starts_.push_back({0, in.name});
    } else {
      for (const auto& i : from.inputs) starts_.push_back({i.start, i.name});
    }
    BANK_ASSERT(starts_.front().at <= from.offset);
    for (std::size_t done = 0; done < from.held.size();) {
      const std::size_t n = std::min(chunk, from.held.size() - done);
      std::memcpy(add_chunk(), from.held.data() + done, n);
      done += n;
      known_.store(known_ + n, std::memory_order_relaxed);
    }
  }

  std::uint64_t known() const override { return known_.load(std::memory_order_acquire); }
  bool complete() const override { return complete_.load(std::memory_order_acquire); }

  std::ptrdiff_t peek(std::uint64_t at, char* buf, std::size_t size) override {
    std::lock_guard<std::mutex> lock(m_);
    if (at < first_) return -1;
    std::size_t got = 0;
    while (got < size && at + got < known_) got += copy(at + got, buf + got, size - got, UINT64_MAX);
    return static_cast<std::ptrdiff_t>(got);
  }

  std::size_t input_at(std::uint64_t at, std::string& name, std::uint64_t& start) override {
    std::lock_guard<std::mutex> lock(m_);
    std::size_t i = starts_.size() - 1;
    while (starts_[i].at > at) --i;
    name = starts_[i].name;
    start = starts_[i].at;
    return i;
  }

  std::ptrdiff_t read(segment_source& s, char* buf, std::size_t size) override {
    const std::uint64_t at = s.at.load(std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      const bool boundary = s.next_input < starts_.size();
      if (boundary && starts_[s.next_input].at == at) return 0;  // this input ends here
      if (at < known_) {
        // Nothing a segment still reads is dropped: the window keeps what
        // every segment's reader holds (release()). The check stays in
        // every build, so a segment never reads astray.
        BANK_ASSERT(at >= first_);
        const std::size_t n = copy(at, buf, size, boundary ? starts_[s.next_input].at : UINT64_MAX);
        if ((at + n) / chunk != at / chunk) {
          // A chunk read through may be dropped, and the window read on.
          lock.unlock();
          news.signal();
        }
        return static_cast<std::ptrdiff_t>(n);
      }
      if (complete_) {
        if (error_ != 0 && !error_opening_) {
          errno = error_;
          return -1;
        }
        return 0;
      }
      if (s.state->cancelled) {
        errno = ECANCELED;
        return -1;
      }
      if (s.out != nullptr && s.out->buffered() > 0) {
        // Every answer so far goes out before we wait for more input.
        lock.unlock();
        s.out->flush();
        lock.lock();
        continue;
      }
      const bool head = s.state->head;
      if (head && head_wants_ != at) {
        head_wants_ = at;
        news.signal();  // the main thread may read now, waiting if need be
      }
      cv_.wait(lock);
      if (head) head_wants_ = UINT64_MAX;
    }
  }

  int next(segment_source& s, std::string& name) override {
    const std::uint64_t at = s.at.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_);
    if (s.next_input < starts_.size() && starts_[s.next_input].at == at) {
      name = starts_[s.next_input++].name;
      return 1;
    }
    if (error_opening_ && at == known_) {
      name = error_name_;
      errno = error_;
      return -1;
    }
    return 0;
  }

  void look_again() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      cv_.notify_all();
    }
    news.signal();
  }

  // Or the input has something to read, when there is room for it.
  void idle(int ms) override {
    news.wait(complete() || full() ? -1 : in_.in->descriptor(), ms);
  }

  // The head segment waits for input not yet read: nothing read so far is
  // left unanswered, and a read that waits keeps nobody waiting.
  bool head_starved() {
    std::lock_guard<std::mutex> lock(m_);
    return head_wants_ != UINT64_MAX && head_wants_ >= known_;
  }
  // A read of the input now might wait: it has nothing to read at once.
  bool would_wait() const {
    const int fd = in_.in->descriptor();
    if (fd < 0) return true;  // no telling
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
  bool full() const { return known() - first_.load(std::memory_order_relaxed) >= cap_; }
  std::uint64_t bytes() const { return known() - first_.load(std::memory_order_relaxed); }

  // Reads once, if the input has something now, or at all when `wait`.
  // True when it read something, or the input moved on or ended.
  bool pump(bool wait) {
    // A head that waits is fed whatever the window holds: what it holds
    // then is what the head's own reader holds, and a batch longer than the
    // window goes on.
    if (complete() || (full() && !wait)) return false;
    const int fd = in_.in->descriptor();
    if (fd != widened_ && fd >= 0) {
      widened_ = fd;
      widen_pipe(fd);
    }
    if (!wait) {
      if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
      }
    }
    const std::uint64_t k = known();
    const std::size_t fill = static_cast<std::size_t>((k - first_) % chunk);
    if (fill == 0 && k - first_ == chunks_.size() * chunk) add_chunk();
    char* tail = chunks_.back() + fill;
    const std::ptrdiff_t n = in_.in->read(tail, chunk - fill);
    std::lock_guard<std::mutex> lock(m_);
    if (n > 0) {
      known_.store(k + static_cast<std::uint64_t>(n), std::memory_order_release);
    } else if (n == 0) {
      std::string name;
      const int opened = in_.in->next(name);
      if (opened > 0) {
        starts_.push_back({k, std::move(name)});
      } else {
        if (opened < 0) {
          error_ = errno != 0 ? errno : EIO;
          error_opening_ = true;
          error_name_ = std::move(name);
        }
        complete_.store(true, std::memory_order_release);
      }
    } else if (errno == EINTR) {
      return true;
    } else {
      error_ = errno != 0 ? errno : EIO;
      complete_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
    return true;
  }

  // Drops the chunks wholly before `before`.
  void release(std::uint64_t before) {
    std::lock_guard<std::mutex> lock(m_);
    while (chunks_.size() > 1 && first_ + chunk <= before) {
      spare_.give(chunks_.front());
      chunks_.pop_front();
      first_.store(first_ + chunk, std::memory_order_relaxed);
    }
  }

 private:
  // A chunk added after the last; none is lost when this throws.
  char* add_chunk() {
    char* const c = spare_.take();  // only this thread takes and gives chunks
    std::lock_guard<std::mutex> lock(m_);
    try {
      chunks_.push_back(c);
    } catch (const std::bad_alloc&) {
      spare_.give(c);
      throw;
    }
    return c;
  }

  // Copies known bytes at `at` from one chunk, no further than `stop`.
  std::size_t copy(std::uint64_t at, char* buf, std::size_t size, std::uint64_t stop) const {
    const std::uint64_t rel = at - first_;
    const std::size_t off = static_cast<std::size_t>(rel % chunk);
    std::uint64_t n = std::min<std::uint64_t>({size, known_ - at, chunk - off, stop - at});
    std::memcpy(buf, chunks_[static_cast<std::size_t>(rel / chunk)] + off, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }

  struct input_start {
    std::uint64_t at;
    std::string name;
  };

  stream_source in_;
  std::uint64_t cap_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<char*> chunks_;  // chunks_[i] holds [first_ + i * chunk, ...)
  slab_pieces spare_{chunk, true};  // every chunk's memory; the main thread's alone
  std::atomic<std::uint64_t> first_;
  std::atomic<std::uint64_t> known_;
  std::atomic<bool> complete_;
  std::vector<input_start> starts_;
  int error_ = 0;               // reading failed at known_
  bool error_opening_ = false;  // opening the input after known_ failed
  std::string error_name_;
  std::uint64_t head_wants_ = UINT64_MAX;  // where the head waits for input
  int widened_ = -1;  // the descriptor last given a larger pipe

};

}  // namespace bank::threads
