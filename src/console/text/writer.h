// Buffered line output.
//
// Lines are gathered in one buffer and written with a single call when the
// buffer fills, when the reader is about to wait for more input, and at exit.
#pragma once

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bank {

class writer {
 public:
  // Writes up to `size` bytes; returns how many, or -1 with errno set.
  using write_fn = std::ptrdiff_t (*)(void* ctx, const char* data, std::size_t size);

  static constexpr std::size_t default_capacity = std::size_t{1} << 16;

  // Hands a full buffer of `size` bytes over, and returns the buffer to fill
  // next, of the same capacity, maybe `full` again. On failure it sets
  // `error` to an errno value. With `full` null (and `size` 0) it returns
  // the first buffer, or null when there is none.
  using handoff_fn = char* (*)(void* ctx, char* full, std::size_t size, int& error);
  // Takes back the buffer a handing writer holds when it goes.
  using release_fn = void (*)(void* ctx, char* buffer);

  explicit writer(int fd, std::size_t capacity = default_capacity);
  writer(write_fn fn, void* ctx, std::size_t capacity = default_capacity);
  // Output handed over a buffer at a time instead of written: a thread's
  // output goes to the thread that writes it without being copied. The
  // buffers are the sink's, and the sink changes: none until attach(ctx),
  // which takes the first buffer from `fn` with that ctx; every next one
  // comes from `fn`, and detach() gives the last back through `release`.
  writer(handoff_fn fn, release_fn release, std::size_t capacity = default_capacity);
  // Throws std::bad_alloc when there is no first buffer, and is then still
  // detached.
  void attach(void* ctx);
  void detach();
  ~writer();
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;

  // Starts over with nothing buffered and no error.
  void reset() {
    fill_ = buf_;
    error_ = 0;
    skip_ = 0;
  }

  // Room for `n` bytes (n at most the capacity); fill it, then commit().
  char* reserve(std::size_t n) {
    assert(n <= capacity_);
    if (static_cast<std::size_t>(limit_ - fill_) < n) flush();
    assert(limit_ == buf_ + capacity_ && static_cast<std::size_t>(limit_ - fill_) >= n);
    return fill_;
  }
  void commit(char* end) {
    assert(end >= fill_ && end <= limit_);
    fill_ = end;
  }

  // Appends bytes of any length; a run of half the buffer or more is
  // written without passing through it.
  void put(std::string_view s);

  // Writes out everything buffered. After a failure, output is discarded.
  bool flush();

  // Drops the next `n` bytes of output instead of writing them: a run done
  // again after an earlier run wrote them.
  void skip(std::uint64_t n) { skip_ = n; }

  // Fails as a write that failed with `err` would, unless it has failed.
  void fail(int err) {
    if (error_ == 0) error_ = err != 0 ? err : EIO;
  }

  std::size_t buffered() const { return static_cast<std::size_t>(fill_ - buf_); }
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }  // errno of the first failed write

 private:
  bool write_out(const char* p, std::size_t n);

  // Points the buffer in use anew (its start, nothing in it).
  void use(char* buffer) {
    buf_ = fill_ = buffer;
    limit_ = buffer + capacity_;
  }

  char* buf_;  // from new char[], or the handing caller's
  std::size_t capacity_;
  char* fill_ = nullptr;   // the end of what is buffered: buf_ <= fill_ <= limit_
  char* limit_ = nullptr;  // buf_ + capacity_
  write_fn fn_ = nullptr;
  handoff_fn hand_ = nullptr;
  release_fn release_ = nullptr;
  void* ctx_;
  int error_ = 0;
  std::uint64_t skip_ = 0;
};

}  // namespace bank
