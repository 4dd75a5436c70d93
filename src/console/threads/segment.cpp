#include "console/threads/segment.h"

#include <cerrno>

namespace bank::threads {

std::ptrdiff_t segment_source::read(char* buf, std::size_t size) {
  if (state->cancelled) {
    errno = ECANCELED;  // dropped: the reader stops at once
    return -1;
  }
  if (at.load(std::memory_order_relaxed) >= limit && !state->wait_for_head()) {
    errno = ECANCELED;  // dropped: the reader stops at once
    return -1;
  }
  // Called by the reader with everything before kept_from() dropped.
  if (rd != nullptr) kept_from.store(rd->kept_from(), std::memory_order_relaxed);
  const std::ptrdiff_t n = in->read(*this, buf, size);
  if (n > 0) at.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
  return n;
}

}  // namespace bank::threads
