#include "console/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "console/fdio.h"

namespace bank {
namespace {

std::ptrdiff_t write_fd(void* ctx, const char* data, std::size_t size) {
  return write_waiting(static_cast<int>(reinterpret_cast<std::intptr_t>(ctx)), data, size);
}

}  // namespace

writer::writer(int fd, std::size_t capacity)
    : writer(write_fd, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), capacity) {}

writer::writer(write_fn fn, void* ctx, std::size_t capacity)
    : buf_(new char[capacity]), capacity_(capacity), fn_(fn), ctx_(ctx) {}

void writer::put(std::string_view s) {
  while (!s.empty()) {
    if (size_ == capacity_) flush();
    const std::size_t n = std::min(s.size(), capacity_ - size_);
    std::memcpy(buf_.get() + size_, s.data(), n);
    size_ += n;
    s.remove_prefix(n);
  }
}

bool writer::flush() {
  const char* p = buf_.get();
  std::size_t left = error_ ? 0 : size_;
  size_ = 0;
  const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, left));
  skip_ -= skipped;
  p += skipped;
  left -= skipped;
  while (left > 0) {
    const std::ptrdiff_t n = fn_(ctx_, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A write that takes nothing would otherwise be retried forever.
      error_ = n < 0 && errno != 0 ? errno : EIO;
      return false;
    }
  }
  return !error_;
}

}  // namespace bank
