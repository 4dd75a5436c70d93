// Where a writer's bytes go.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/uio.h>

#include "base/fdio.h"

namespace bank {

// Bytes written out: a descriptor, or a test's string. The writer calls it
// once per buffer it fills.
class byte_sink {
 public:
  // Writes up to `size` bytes; returns how many, or -1 with errno set.
  virtual std::ptrdiff_t write(const char* data, std::size_t size) = 0;
  // Writes up to all the bytes of `parts`, in order, as write() does; by
  // default those of the first part that has any.
  virtual std::ptrdiff_t write_parts(const iovec* parts, int count) {
    for (int i = 0; i < count; ++i) {
      if (parts[i].iov_len > 0) return write(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
    }
    return 0;
  }
  // Where the next byte written lands in a regular file (its offset, or
  // its size where every write appends); -1 for anything else.
  virtual std::int64_t file_offset() const { return -1; }

 protected:
  byte_sink() = default;
  byte_sink(const byte_sink&) = default;
  byte_sink& operator=(const byte_sink&) = default;
  ~byte_sink() = default;
};

// A descriptor.
class fd_sink final : public byte_sink {
 public:
  explicit fd_sink(int fd) : fd_(fd) {}
  std::ptrdiff_t write(const char* data, std::size_t size) override {
    return write_waiting(fd_, data, size);
  }
  std::ptrdiff_t write_parts(const iovec* parts, int count) override {
    return writev_waiting(fd_, parts, count);
  }
  std::int64_t file_offset() const override { return regular_file_offset(fd_); }

 private:
  int fd_;
};

// Output handed over a buffer at a time instead of written: a thread's
// output goes to the thread that writes it without being copied. The
// buffers are the sink's, all of the writer's capacity.
class buffer_sink {
 public:
  // The first buffer to fill; null when there is none.
  virtual char* first() = 0;
  // Hands a full buffer of `size` bytes over, and returns the buffer to
  // fill next, maybe `full` again. On failure it sets `error` to an errno
  // value.
  virtual char* handoff(char* full, std::size_t size, int& error) = 0;
  // Takes back the buffer the writer holds when it goes.
  virtual void release(char* buffer) = 0;

 protected:
  buffer_sink() = default;
  buffer_sink(const buffer_sink&) = default;
  buffer_sink& operator=(const buffer_sink&) = default;
  ~buffer_sink() = default;
};

}  // namespace bank
