#include "console/threads/parallel.h"

#include <sched.h>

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
