// Running batches on several threads.
//
// Batches are independent, so an input that can be read at any offset (a
// regular file) is cut into segments between batches, the segments run at
// once, and their outputs are written in input order. Where a batch ends is
// only known by running the batches before it (an account may be named
// end, and 25end is an amount and the word end): a cut is a guess, right
// after a word "end", and a segment's output counts only once the segment
// before it, itself run from a checked start, ended exactly there. A wrong
// guess is run again from the right place and never printed.
//
// A segment that meets bad input does not report it: the run stops, and the
// caller runs the input again on one thread, skipping the output already
// written, so that messages and the lines before a failure are exactly
// those of a run on one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/writer.h"

namespace bank {

struct random_source {
  // Reads up to `size` bytes at offset `at`; returns how many, 0 at the end,
  // or -1 with errno.
  using read_at_fn = std::ptrdiff_t (*)(void* ctx, std::uint64_t at, char* buf, std::size_t size);
  read_at_fn read_at;
  void* ctx;
  std::uint64_t size;
};

struct parallel_outcome {
  bool finished;          // "goodbye" written, or writing failed
  std::uint64_t written;  // bytes of output handed to the writer
  bool shrank = false;    // the input ended before its size: it changed while read
  std::uint64_t parsed = 0;   // bytes the segments read, all of them together
  std::uint64_t scanned = 0;  // bytes read to guess where batches end
  std::uint64_t segments = 0;  // segments written, each from a checked start
  std::uint64_t wrong = 0;     // segments started at a wrong guess and dropped
  // Not finished: a batch starts at `resume`, on line `line`, which starts
  // at `line_start`, and the output before it is the first `kept` bytes of
  // what was written. Running on one thread from there gives the rest.
  std::uint64_t resume = 0;
  std::uint64_t kept = 0;
  std::uint64_t line = 1;
  std::uint64_t line_start = 0;
};
// Not finished: the input failed somewhere, or no thread or memory could be
// had, or it shrank.
//
// The work is bounded whatever the input: a segment whose start is not yet
// confirmed reads at most one segment's size past its own end, then waits
// until it is confirmed or dropped, and a guess at the next cut reads at
// most one segment's size. So the segments read at most the input and two
// segments per job for each wrong guess, and the guesses as much as the
// input again.

inline constexpr std::uint64_t default_segment = std::uint64_t{2} << 20;

class progress;

// Runs the input's batches on `jobs` threads, writing to `out`, and shows
// how far the output has come on `meter` when there is one. When it does
// not finish, run the input again on one thread with out.skip(written).
parallel_outcome run_parallel(const random_source& in, writer& out, unsigned jobs,
                              std::uint64_t segment = default_segment, progress* meter = nullptr);

// Threads this process may run on at once.
unsigned available_cores();

}  // namespace bank
