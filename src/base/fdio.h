// read(2) and write(2) on descriptors that may have been handed to us
// non-blocking: EAGAIN waits in poll(2) instead of failing; and what a
// descriptor holds for us to read.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace bank {

// `call()` (a read or a write of `fd`) again after poll(2) says `fd` is
// ready for `events`, while it fails with EAGAIN.
template <class Call>
std::ptrdiff_t waiting(int fd, short events, Call call) {
  for (;;) {
    const ssize_t n = call();
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    pollfd p{fd, events, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

inline std::ptrdiff_t read_waiting(int fd, char* buf, std::size_t size) {
  return waiting(fd, POLLIN, [&] { return ::read(fd, buf, size); });
}

inline std::ptrdiff_t write_waiting(int fd, const char* data, std::size_t size) {
  return waiting(fd, POLLOUT, [&] { return ::write(fd, data, size); });
}

inline std::ptrdiff_t writev_waiting(int fd, const iovec* parts, int count) {
  return waiting(fd, POLLOUT, [&] { return ::writev(fd, parts, count); });
}

// Where the next write to `fd` lands when it is a regular file: its offset,
// or its size when it is open for appending; -1 for anything else.
inline std::int64_t regular_file_offset(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_APPEND) != 0) return static_cast<std::int64_t>(st.st_size);
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

// A pipe that holds more lets its writer and us take turns less often, and
// shows how far ahead the writer is. Anything but a pipe is left as it is.
inline constexpr int wide_pipe = 1 << 20;  // what Linux lets anyone ask for
inline void widen_pipe(int fd) {
  const int size = ::fcntl(fd, F_GETPIPE_SZ);  // -1 for anything but a pipe
  if (size > 0 && size < wide_pipe) ::fcntl(fd, F_SETPIPE_SZ, wide_pipe);
}

// Bytes that a read of `fd` would have at once: what a pipe, socket or
// terminal holds, what a file has left; 0 where the system does not say.
inline std::uint64_t bytes_waiting(int fd) {
  int n = 0;
  if (fd < 0 || ::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::uint64_t>(n);
}

}  // namespace bank
