#include "console/threads/parallel.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include "console/threads/conductor.h"
#include "console/threads/cpu_quota.h"
#include "console/threads/file_view.h"
#include "console/threads/window.h"

namespace bank {

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  const unsigned mask = n > 0 ? static_cast<unsigned>(n) : 1;
  // A CPU quota counts as the processors its time would fill.
  const unsigned quota = cgroup_processors("");
  return quota != 0 && quota < mask ? quota : mask;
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

// "0.61 0.93 1.02 3/412 12345": three load averages, then the tasks
// running now over all tasks. The tasks running besides the caller, or
// none where the text is not of that form.
std::uint64_t others_running(std::string_view s) {
  leading_number(s);  // the last minute's load
  leading_number(s);  // five minutes'
  leading_number(s);  // fifteen minutes'
  const std::uint64_t running = leading_number(s);
  if (s.empty() || s.front() != '/') return 0;
  return running > 0 ? running - 1 : 0;
}

// /proc/loadavg into `text`; empty where it cannot be read.
std::string_view read_loadavg(char (&text)[128]) {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  return n > 0 ? std::string_view(text, static_cast<std::size_t>(n)) : std::string_view();
}

}  // namespace

unsigned busy_processors(std::span<const std::string_view> samples, unsigned mine, unsigned online) {
  if (mine == 0 || samples.empty()) return 0;
  std::uint64_t busy = UINT64_MAX;
  for (const std::string_view s : samples) busy = std::min(busy, others_running(s));
  if (online > mine) busy = busy * mine / online;
  return static_cast<unsigned>(std::min<std::uint64_t>(busy, mine - 1));
}

unsigned busy_processors(unsigned mine) {
  const long on = ::sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned online = on > 0 ? static_cast<unsigned>(on) : mine;
  char texts[busy_looks][128];
  std::string_view samples[busy_looks];
  for (unsigned i = 0; i < busy_looks; ++i) {
    if (i > 0) {
      const timespec gap{0, busy_look_gap_ns};
      ::nanosleep(&gap, nullptr);
    }
    samples[i] = read_loadavg(texts[i]);
    // The fewest running can only fall with more looks: once it is none,
    // there is nothing more to learn.
    if (busy_processors({samples, i + 1}, mine, online) == 0) return 0;
  }
  return busy_processors(samples, mine, online);
}

parallel_outcome run_parallel(const random_source& in, writer& out, unsigned jobs,
                              std::uint64_t segment_size, progress* meter,
                              const command_checks& checks, bool free_writes) {
  threads::file_view view(in);
  return threads::conductor(view, nullptr, out, jobs, segment_size, meter, checks, free_writes).run();
}

parallel_outcome run_parallel(const stream_source& in, writer& out, unsigned jobs,
                              std::uint64_t segment_size, progress* meter,
                              const stream_start& from, const command_checks& checks,
                              bool free_writes) {
  threads::window view(in, window_size(jobs, segment_size), from);
  return threads::conductor(view, &view, out, jobs, segment_size, meter, checks, free_writes,
                            from.offset, from.line, from.line_start)
      .run();
}

}  // namespace bank
