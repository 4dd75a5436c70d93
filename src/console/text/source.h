// Where a reader's bytes come from.
#pragma once

#include <cstddef>
#include <string>

#include "base/fdio.h"

namespace bank {

// The bytes a reader reads: a descriptor, a piece of a file a thread runs,
// the inputs named on the command line one after the other, or a test's
// string. The reader calls it once per buffer it fills, never per token.
class byte_source {
 public:
  // Reads up to `size` bytes; returns how many, 0 at the end, or -1 with
  // errno.
  virtual std::ptrdiff_t read(char* buf, std::size_t size) = 0;
  // After read's end: moves to the next input and names it (1), says there
  // is none (0), or fails (-1) with errno and `name` the input that could
  // not be opened. Inputs follow each other as one stream of tokens.
  virtual int next(std::string& name) {
    (void)name;
    return 0;
  }

 protected:
  byte_source() = default;
  byte_source(const byte_source&) = default;
  byte_source& operator=(const byte_source&) = default;
  ~byte_source() = default;
};

// A descriptor, read as it comes: a short read is no end.
class fd_source final : public byte_source {
 public:
  explicit fd_source(int fd) : fd_(fd) {}
  std::ptrdiff_t read(char* buf, std::size_t size) override { return read_waiting(fd_, buf, size); }

 private:
  int fd_;
};

}  // namespace bank
