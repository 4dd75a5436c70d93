// A regular file, read where each segment lies.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/threads/sizes.h"
#include "console/threads/sources.h"
#include "console/threads/segment.h"
#include "console/threads/view.h"

namespace bank::threads {

// A regular file, read where each segment lies.
class file_view final : public input_view {
 public:
  explicit file_view(const random_source& in) : in_(in) {}
  std::uint64_t known() const override { return in_.size; }
  bool complete() const override { return true; }
  std::ptrdiff_t peek(std::uint64_t at, char* buf, std::size_t size) override {
    if (at >= in_.size) return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, in_.size - at));
    return in_.file->read_at(at, buf, size);
  }
  std::size_t input_at(std::uint64_t, std::string& name, std::uint64_t& start) override {
    name = in_.name;
    start = 0;
    return 0;
  }
  std::ptrdiff_t read(segment_source& s, char* buf, std::size_t size) override {
    const std::uint64_t from = s.at.load(std::memory_order_relaxed);
    // Segments are cut from the size the file had, but the one that runs
    // past it reads what the file has grown by, as one thread would read it
    // to the end it has when the reading gets there.
    const std::ptrdiff_t n = in_.file->read_at(from, buf, size);
    if (n == 0 && from < in_.size) {
      // Cut short while we read it: no batch may end here as if it ended.
      s.shrank = true;
      errno = EIO;
      return -1;
    }
    return n;
  }
  int next(segment_source&, std::string&) override { return 0; }

 private:
  random_source in_;
};

}  // namespace bank::threads
