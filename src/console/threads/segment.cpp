#include "console/threads/segment.h"

#include <cerrno>

namespace bank::threads {

std::ptrdiff_t segment_source::read(segment_source& self, char* buf, std::size_t size) {
  if (self.owner->cancelled) {
    errno = ECANCELED;  // dropped: the reader stops at once
    return -1;
  }
  if (self.at.load(std::memory_order_relaxed) >= self.limit && !self.owner->wait_for_head()) {
    errno = ECANCELED;  // dropped: the reader stops at once
    return -1;
  }
  // Called by the reader with everything before kept_from() dropped.
  if (self.rd != nullptr) self.kept_from.store(self.rd->kept_from(), std::memory_order_relaxed);
  const std::ptrdiff_t n = self.in->read(self, buf, size);
  if (n > 0) self.at.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
  return n;
}

}  // namespace bank::threads
