#include "console/text/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/check.h"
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
    : buf_(nullptr), capacity_(capacity), fn_(fn), ctx_(ctx) {
  use(new char[capacity]);
}

writer::writer(handoff_fn fn, release_fn release, std::size_t capacity)
    : buf_(nullptr), capacity_(capacity), hand_(fn), release_(release), ctx_(nullptr) {}

void writer::attach(void* ctx) {
  BANK_ASSERT(hand_ != nullptr && buf_ == nullptr);
  int err = 0;
  char* const first = hand_(ctx, nullptr, 0, err);
  if (first == nullptr) throw std::bad_alloc();
  ctx_ = ctx;
  use(first);
  reset();
}

void writer::detach() {
  BANK_ASSERT(hand_ != nullptr);
  if (buf_ != nullptr) release_(ctx_, buf_);
  buf_ = fill_ = limit_ = nullptr;
  ctx_ = nullptr;
}

writer::~writer() {
  if (hand_ != nullptr) {
    detach();
  } else {
    delete[] buf_;
  }
}

void writer::put(std::string_view s) {
  if (hand_ != nullptr) {
    // Through the buffers, which are what is handed over.
    while (!s.empty()) {
      if (fill_ == limit_) flush();
      const std::size_t n = std::min(s.size(), static_cast<std::size_t>(limit_ - fill_));
      std::memcpy(fill_, s.data(), n);
      fill_ += n;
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
  if (s.size() > static_cast<std::size_t>(limit_ - fill_)) flush();
  std::memcpy(fill_, s.data(), s.size());
  fill_ += s.size();
}

bool writer::flush() {
  const std::size_t n = buffered();
  fill_ = buf_;
  if (hand_ != nullptr) {
    if (error_ != 0) return false;
    if (n == 0) return true;
    int err = 0;
    // `buf_` is the receiver's now, unless it came back.
    char* const next = hand_(ctx_, buf_, n, err);
    BANK_ASSERT(next != nullptr);
    use(next);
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
