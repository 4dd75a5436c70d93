#include "console/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/fdio.h"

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

writer::writer(handoff_fn fn, release_fn release, void* ctx, std::size_t capacity)
    : buf_(nullptr), capacity_(capacity), hand_(fn), release_(release), ctx_(ctx) {
  int err = 0;
  buf_ = hand_(ctx_, nullptr, 0, err);
  if (buf_ == nullptr) throw std::bad_alloc();
}

writer::~writer() {
  if (hand_ != nullptr) {
    release_(ctx_, buf_);
  } else {
    delete[] buf_;
  }
}

void writer::put(std::string_view s) {
  if (hand_ != nullptr) {
    // Through the buffers, which are what is handed over.
    while (!s.empty()) {
      if (size_ == capacity_) flush();
      const std::size_t n = std::min(s.size(), capacity_ - size_);
      std::memcpy(buf_ + size_, s.data(), n);
      size_ += n;
      s.remove_prefix(n);
    }
    return;
  }

  // A block of half the buffer or more (another writer's whole buffer, as
  // a thread hands it over) goes out as it is, after what is buffered, and
  // is not copied through the buffer.
  if (s.size() >= capacity_ / 2) {
    flush();
    write_out(s.data(), s.size());
    return;
  }
  if (s.size() > capacity_ - size_) flush();
  std::memcpy(buf_ + size_, s.data(), s.size());
  size_ += s.size();
}

bool writer::flush() {
  const std::size_t n = size_;
  size_ = 0;
  if (hand_ != nullptr) {
    if (error_ != 0) return false;
    if (n == 0) return true;
    int err = 0;
    // `buf_` is the receiver's now, unless it came back.
    buf_ = hand_(ctx_, buf_, n, err);
    assert(buf_ != nullptr);
    if (err != 0) error_ = err;
    return err == 0;
  }
  return write_out(buf_, n);
}

bool writer::write_out(const char* p, std::size_t left) {
  if (error_) return false;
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
  return true;
}

}  // namespace bank
