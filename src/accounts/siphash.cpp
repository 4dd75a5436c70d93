#include "accounts/siphash.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace bank {

sip_key random_key() {
  sip_key key{};
  auto* p = reinterpret_cast<char*>(&key);
  std::size_t got = 0;
  while (got < sizeof key) {
    const ssize_t n = ::getrandom(p + got, sizeof key - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == sizeof key) return key;
  // No getrandom (a kernel before 3.17, or a sandbox that forbids it): the
  // device, and failing that, what little this process can tell apart.
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = ::read(fd, &key, sizeof key);
    ::close(fd);
    if (n == static_cast<ssize_t>(sizeof key)) return key;
  }
  const auto now = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  return {now ^ reinterpret_cast<std::uintptr_t>(&key), static_cast<std::uint64_t>(::getpid()) << 32 ^ now};
}

}  // namespace bank
