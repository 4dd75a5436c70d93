// Running batches on several threads.
//
// Batches are independent, so the input is cut into segments between
// batches, a pool of worker threads runs the segments at once, and their
// outputs are written in input order. Where a batch ends is only known by
// running the batches before it (an account may be named end, and 25eend is
// an amount and the word end): a cut is a guess, right after a word "end",
// and a segment's output counts only once the segment before it, itself run
// from a checked start, ended exactly there. A wrong guess is run again from
// the right place and never printed.
//
// Two kinds of input. A regular file is read by each segment where it lies
// (pread). Anything else (a pipe, a terminal, several files one after the
// other) is read in order into a window of bounded size, which the segments
// read from; the window drops what every segment has read. Guesses are made
// only on what has been read, and before the main thread waits for more
// input every command read so far has been answered, so a program that
// drives us a line at a time gets its answers as on one thread.
//
// A segment that meets bad input stops there. A file is then run again on
// one thread from the batch where the threads stopped (the caller does
// that), so that messages and the lines before a failure are exactly those
// of one thread, under a memory limit too. A stream cannot be read again:
// its segment's message is placed by the lines counted before it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "console/run/console.h"
#include "console/threads/sizes.h"
#include "console/threads/sources.h"
#include "console/text/writer.h"

namespace bank {

class progress;

// Runs the input's batches on `jobs` threads, writing to `out`, and shows
// how far the input has come on `meter` when there is one. When it does
// not finish, run the input again on one thread with out.skip(written).
// Words that are no command are dealt with as `checks` says; warnings are
// said in input order, each after the output of the commands before its
// word is written. One thread writes all of it, in order, with nothing of
// it left in `out`: whatever stops the run, what was written is a prefix.
// `free_writes`: `out` takes writes at no cost and never waits (the null
// device).
parallel_outcome run_parallel(const random_source& in, writer& out, unsigned jobs,
                              std::uint64_t segment = default_segment, progress* meter = nullptr,
                              const command_checks& checks = {}, bool free_writes = false);

// The same over a stream, which is read once, from `from` on.
parallel_outcome run_parallel(const stream_source& in, writer& out, unsigned jobs,
                              std::uint64_t segment = default_segment, progress* meter = nullptr,
                              const stream_start& from = {}, const command_checks& checks = {},
                              bool free_writes = false);

// Threads this process may run on at once: the processors of its affinity
// mask, or fewer where a CPU quota allows fewer (cpu_quota.h).
unsigned available_cores();

// Of `mine` processors this process may run on, out of `online` in all,
// those busy with other work as /proc/loadavg tells, read a few times a
// moment apart (`samples`): the fewest tasks running besides the caller in
// any of them, so that a moment's burst does not count, nor a load that
// has ended (the load averages, which show it for minutes after, and a
// new load only minutes later, are not what counts); in proportion where
// this process may use only some of the processors; and never all of
// them. 0 where a sample says nothing.
unsigned busy_processors(std::span<const std::string_view> samples, unsigned mine, unsigned online);
// The same for this machine now: one look where no other task runs, and
// where one does, `busy_looks` looks in all, `busy_look_gap_ns` apart. The
// tasks that run for a moment as a program starts (the shell that starts
// it, its loader) are mostly gone by the second look, and a load that
// lasts is seen by all of them (docs/performance.md has the figures).
inline constexpr unsigned busy_looks = 3;
inline constexpr long busy_look_gap_ns = 100'000;
unsigned busy_processors(unsigned mine);


}  // namespace bank
