#include "console/text/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/check.h"
#include "base/fdio.h"

namespace bank {

writer::writer(int fd, std::size_t capacity)
    : buf_(nullptr), capacity_(capacity), own_(fd), sink_(&own_) {
  use(new char[capacity]);
}

writer::writer(byte_sink& sink, std::size_t capacity)
    : buf_(nullptr), capacity_(capacity), sink_(&sink) {
  use(new char[capacity]);
}

void writer::attach(buffer_sink& sink) {
  BANK_ASSERT(handing_ && hand_ == nullptr && buf_ == nullptr);
  char* const first = sink.first();
  if (first == nullptr) throw std::bad_alloc();
  hand_ = &sink;
  use(first);
  reset();
}

void writer::detach() {
  BANK_ASSERT(handing_);
  if (buf_ != nullptr) hand_->release(buf_);
  buf_ = fill_ = limit_ = nullptr;
  hand_ = nullptr;
}

writer::~writer() {
  if (handing_) {
    detach();
  } else {
    delete[] buf_;
  }
}

void writer::put(std::string_view s) {
  if (handing_) {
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
  if (handing_) {
    if (error_ != 0) return false;
    if (n == 0) return true;
    int err = 0;
    // `buf_` is the receiver's now, unless it came back.
    char* const next = hand_->handoff(buf_, n, err);
    BANK_ASSERT(next != nullptr);
    use(next);
    if (err != 0) error_ = err;
    return err == 0;
  }
  return write_out(buf_, n);
}

bool writer::put_parts(std::span<const std::string_view> parts) {
  BANK_ASSERT(!handing_ && parts.size() <= most_parts);
  if (!flush()) return false;
  return write_out(parts);
}

bool writer::write_out(const char* p, std::size_t n) {
  const std::string_view part(p, n);
  return write_out(std::span<const std::string_view>(&part, 1));
}

bool writer::write_out(std::span<const std::string_view> parts) {
  if (error_) return false;
  iovec iov[most_parts];
  std::size_t count = 0;
  for (std::string_view part : parts) {
    const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, part.size()));
    skip_ -= skipped;
    part.remove_prefix(skipped);
    if (!part.empty()) iov[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  std::size_t first = 0;
  while (first < count) {
    const std::ptrdiff_t n = sink_->write_parts(iov + first, static_cast<int>(count - first));
    if (n > 0) {
      // Past what was written: whole parts, then into the next.
      auto left = static_cast<std::size_t>(n);
      while (left > 0 && first < count && left >= iov[first].iov_len) left -= iov[first++].iov_len;
      BANK_ASSERT(left == 0 || first < count);  // never more than was asked
      if (left > 0) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
      }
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
