// The main thread's wake-up call.
#pragma once

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace bank::threads {

// The main thread's wake-up call: an eventfd that a worker writes when it
// has news (a segment done, a head waiting for input, a chunk read
// through), and that the main thread waits on along with its input.
class wakeup {
 public:
  wakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}  // without one, waits are timed
  wakeup(const wakeup&) = delete;
  wakeup& operator=(const wakeup&) = delete;
  ~wakeup() {
    if (fd_ >= 0) ::close(fd_);
  }
  void signal() {
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto put = ::write(fd_, &one, sizeof one);
  }
  // Until signalled, `input` (when not -1) has something to read, or `ms`
  // milliseconds. True when it was signalled: the signals so far are read
  // back, all at once, so that the next wait waits again.
  bool wait(int input, int ms) {
    pollfd p[2];
    nfds_t n = 0;
    if (input >= 0) p[n++] = {input, POLLIN, 0};
    if (fd_ >= 0) p[n++] = {fd_, POLLIN, 0};
    if (::poll(p, n, ms) <= 0 || fd_ < 0) return false;
    std::uint64_t count = 0;
    return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
  }

 private:
  int fd_;
};

}  // namespace bank::threads
