// A slow reader of bank's output: reads standard input 64 KiB at a time and
// sleeps MICROSECONDS after each read, so that whatever writes to it must
// hold what it has not yet written.
//
//   slow_reader MICROSECONDS < OUTPUT
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: slow_reader MICROSECONDS < OUTPUT\n");
    return 2;
  }
  const long pause = std::strtol(argv[1], nullptr, 10);
  const timespec t{pause / 1000000, pause % 1000000 * 1000};
  static char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? 1 : 0;
    ::nanosleep(&t, nullptr);
  }
}
