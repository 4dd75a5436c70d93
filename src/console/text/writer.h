// Buffered line output.
//
// Lines are gathered in one buffer and written with a single call when the
// buffer fills, when the reader is about to wait for more input, and at exit.
#pragma once

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/text/sink.h"

namespace bank {

class writer {
 public:
  static constexpr std::size_t default_capacity = std::size_t{1} << 16;

  explicit writer(int fd, std::size_t capacity = default_capacity);
  explicit writer(byte_sink& sink, std::size_t capacity = default_capacity);
  // Output handed over a buffer of `capacity` bytes at a time instead of
  // written. The sink changes: none until attach(), which takes the first
  // buffer from it; detach() gives the last back.
  static writer handing(std::size_t capacity) { return writer(capacity); }
  // Throws std::bad_alloc when there is no first buffer, and is then still
  // detached.
  void attach(buffer_sink& sink);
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

  // Writes out what is buffered, then the bytes of `parts` (at most
  // most_parts), in order, gathered in as few calls as the sink takes.
  // Not for a handing writer. False once writing has failed.
  static constexpr std::size_t most_parts = 8;
  bool put_parts(std::span<const std::string_view> parts);
  // Where the next byte written lands in a regular file
  // (byte_sink::file_offset); -1 for anything else, and while handing.
  std::int64_t file_offset() const { return sink_ != nullptr ? sink_->file_offset() : -1; }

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
  bool write_out(std::span<const std::string_view> parts);  // most_parts at most

  // Points the buffer in use anew (its start, nothing in it).
  void use(char* buffer) {
    buf_ = fill_ = buffer;
    limit_ = buffer + capacity_;
  }

  explicit writer(std::size_t capacity) : buf_(nullptr), capacity_(capacity), handing_(true) {}

  char* buf_;  // from new char[], or the handing sink's
  std::size_t capacity_;
  char* fill_ = nullptr;   // the end of what is buffered: buf_ <= fill_ <= limit_
  char* limit_ = nullptr;  // buf_ + capacity_
  fd_sink own_{-1};        // the descriptor, for writer(int)
  byte_sink* sink_ = nullptr;
  const bool handing_ = false;
  buffer_sink* hand_ = nullptr;  // while attached
  int error_ = 0;
  std::uint64_t skip_ = 0;
};

}  // namespace bank
