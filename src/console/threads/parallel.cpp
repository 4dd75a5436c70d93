#include "console/threads/parallel.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "console/threads/conductor.h"
#include "console/threads/file_view.h"
#include "console/threads/window.h"

namespace bank {

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

namespace {

// The number at the start of `s`, its integer part; `s` moves past it and
// the spaces after it.
std::uint64_t leading_number(std::string_view& s) {
  std::uint64_t n = 0;
  std::size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < UINT32_MAX) {
    n = n * 10 + static_cast<unsigned>(s[i++] - '0');
  }
  while (i < s.size() && s[i] != ' ' && s[i] != '/') ++i;  // the decimals
  while (i < s.size() && s[i] == ' ') ++i;                    // to the next field
  s.remove_prefix(i);
  return n;
}

}  // namespace

// "0.61 0.93 1.02 3/412 12345": the last minute's load, two more loads,
// then the tasks running now over all tasks.
unsigned busy_processors(std::string_view loadavg, unsigned mine, unsigned online) {
  if (mine == 0) return 0;
  std::string_view s = loadavg;
  const std::uint64_t minute = leading_number(s);
  leading_number(s);  // five minutes'
  leading_number(s);  // fifteen minutes'
  const std::uint64_t running = leading_number(s);
  if (s.empty() || s.front() != '/') return 0;  // not the text we know
  std::uint64_t busy = std::min(running > 0 ? running - 1 : 0, minute);
  if (online > mine) busy = busy * mine / online;
  return static_cast<unsigned>(std::min<std::uint64_t>(busy, mine - 1));
}

unsigned busy_processors(unsigned mine) {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return 0;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return busy_processors({text, static_cast<std::size_t>(n)}, mine,
                         online > 0 ? static_cast<unsigned>(online) : mine);
}

parallel_outcome run_parallel(const random_source& in, writer& out, unsigned jobs,
                              std::uint64_t segment_size, progress* meter,
                              const command_checks& checks, const placed_output* place) {
  threads::file_view view(in);
  return threads::conductor(view, nullptr, out, jobs, segment_size, meter, checks, place).run();
}

parallel_outcome run_parallel(const stream_source& in, writer& out, unsigned jobs,
                              std::uint64_t segment_size, progress* meter,
                              const stream_start& from, const command_checks& checks,
                              const placed_output* place) {
  threads::window view(in, window_segments * jobs * segment_size, from);
  return threads::conductor(view, &view, out, jobs, segment_size, meter, checks, place,
                            from.offset, from.line, from.line_start)
      .run();
}

}  // namespace bank
