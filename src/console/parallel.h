// Running batches on several threads.
//
// Batches are independent, so the input is cut into segments between
// batches, a pool of worker threads runs the segments at once, and their
// outputs are written in input order. Where a batch ends is only known by
// running the batches before it (an account may be named end, and 25end is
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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/reader.h"
#include "console/writer.h"

namespace bank {

struct random_source {
  // Reads up to `size` bytes at offset `at`; returns how many, 0 at the end,
  // or -1 with errno.
  using read_at_fn = std::ptrdiff_t (*)(void* ctx, std::uint64_t at, char* buf, std::size_t size);
  read_at_fn read_at;
  void* ctx;
  std::uint64_t size;
  std::string name = "-";  // for messages
};

// Input read in order: the reader's read_fn and next_fn, and the descriptor
// being read now, so that the main thread can ask whether a read would wait
// (-1: it would not, or there is no telling).
struct stream_source {
  reader::read_fn read;
  reader::next_fn next;
  int (*descriptor)(void* ctx);
  void* ctx;
  std::string name;  // of the first input, for messages
};

struct parallel_outcome {
  bool finished = false;  // "goodbye" written, or writing failed
  std::uint64_t written = 0;  // bytes of output handed to the writer
  bool shrank = false;    // the input ended before its size: it changed while read
  // A stream that failed: `message` says why (without "bank: "); `trouble`
  // when reading or memory failed rather than the input's content.
  bool failed = false;
  bool trouble = false;
  std::string message;
  bool started = false;        // any input was read (a stream: it cannot be run again)
  std::uint64_t parsed = 0;    // bytes the segments read, all of them together
  std::uint64_t scanned = 0;   // bytes read to guess where batches end
  std::uint64_t segments = 0;  // segments written, each from a checked start
  std::uint64_t wrong = 0;     // segments started at a wrong guess and dropped
  std::uint64_t peak_window = 0;  // the most bytes a stream's window held
  std::uint64_t peak_output = 0;  // the most bytes of output buffers out at once
  std::uint64_t warned = 0;       // warnings said
  // A file not finished: a batch starts at `resume`, on line `line`, which
  // starts at `line_start`, and the output before it is the first `kept`
  // bytes of what was written. Running on one thread from there gives the
  // rest, less the first `warned - warned_kept` warnings it says.
  std::uint64_t resume = 0;
  std::uint64_t kept = 0;
  std::uint64_t warned_kept = 0;
  std::uint64_t line = 1;
  std::uint64_t line_start = 0;
};
// A file not finished: the input failed somewhere, or no thread or memory
// could be had, or it shrank. A stream not finished and not failed: no
// thread could be had before anything was read.
//
// The work is bounded whatever the input: a segment whose start is not yet
// confirmed reads at most one segment's size past its own end, then waits
// until it is confirmed or dropped, and a guess at the next cut reads at
// most one segment's size. So the segments read at most the input and two
// segments per job for each wrong guess, and the guesses as much as the
// input again. A stream's window holds at most `window_segments` segments
// per job.

inline constexpr std::uint64_t default_segment = std::uint64_t{2} << 20;
// A file's segments: default_segment for a few jobs, half of it for more
// (each job holds a segment's output while it waits its turn: smaller
// segments keep that memory per job where it was), or smaller for a file
// that would give each job fewer than `segments_per_job` of them, down to
// min_file_segment. The last segment runs while the other jobs may have
// nothing left to do: the more segments each job has, the less that tail
// weighs.
inline constexpr std::uint64_t min_file_segment = std::uint64_t{1} << 20;
inline constexpr std::uint64_t segments_per_job = 16;
inline constexpr unsigned few_jobs = 4;
inline constexpr std::uint64_t file_segment(std::uint64_t size, unsigned jobs) {
  const std::uint64_t most = jobs > few_jobs ? default_segment / 2 : default_segment;
  const std::uint64_t least = jobs > few_jobs ? min_file_segment / 2 : min_file_segment;
  const std::uint64_t even = size / (segments_per_job * (jobs > 0 ? jobs : 1));
  return even >= most ? most : even <= least ? least : even;
}
// A stream's segments are smaller: its window holds a few for each job, so
// the window's memory is touched once, and the first segments start sooner.
inline constexpr std::uint64_t stream_segment = std::uint64_t{512} << 10;
inline constexpr std::uint64_t window_segments = 3;
// A stream runs on one thread up to the first batch that ends this far
// in, and on threads from there: on less input than this, the threads'
// start (the pool, the window, a core shared with the program that writes
// the pipe) may cost more than they gain.
inline constexpr std::uint64_t stream_alone = std::uint64_t{4} << 20;
// It goes sooner, at a batch end from stream_early on, when the input
// holds stream_ready bytes more already, read or waiting to be read: a
// writer that far ahead of us most likely has more behind it. That is
// nearly all a pipe widened to 1 MiB holds (its last page may be partly
// filled). This is looked at every stream_check bytes. An input that ends
// sooner, or comes slowly, stays on one thread, where threads would not
// pay.
inline constexpr std::uint64_t stream_early = std::uint64_t{1} << 20;
inline constexpr std::uint64_t stream_ready = std::uint64_t{960} << 10;
inline constexpr std::uint64_t stream_check = std::uint64_t{128} << 10;
// Those four, for a run that wants others (tests take the switch anywhere).
struct stream_switch {
  std::uint64_t alone = stream_alone;
  std::uint64_t early = stream_early;
  std::uint64_t ready = stream_ready;
  std::uint64_t check = stream_check;
};
// The window reads and drops in chunks of this size.
inline constexpr std::size_t window_chunk = std::size_t{256} << 10;
// Output goes from the segments to the main thread in buffers of this
// size. A segment not yet at the head holds at most segment_hold bytes of
// output before it waits for its turn, and gets a buffer only while the
// buffers out (held, or being filled) come to less than held_output_budget
// bytes: so a slow reader of our output finds that much held at most,
// besides the head's own, whatever the jobs and however much a batch
// writes.
inline constexpr std::size_t output_buffer = std::size_t{256} << 10;
// A segment's hold: twice its input (most commands write about twice what
// they read), in whole buffers, from 1 MiB to 4 MiB.
inline constexpr std::size_t segment_hold(std::uint64_t segment) {
  const std::uint64_t twice = (2 * segment + output_buffer - 1) / output_buffer * output_buffer;
  constexpr std::uint64_t least = std::uint64_t{1} << 20;
  constexpr std::uint64_t most = std::uint64_t{4} << 20;
  return static_cast<std::size_t>(twice < least ? least : twice > most ? most : twice);
}
// The budget: a hold for each job and one more, so that every job can run
// its segment to its end while the head's output is written; never less
// than 12 MiB, what two jobs of the largest segments need.
inline constexpr std::size_t least_held_output = std::size_t{12} << 20;
inline constexpr std::size_t held_output_budget(unsigned jobs, std::uint64_t segment) {
  const std::size_t all = (std::size_t{jobs} + 1) * segment_hold(segment);
  return all > least_held_output ? all : least_held_output;
}

class progress;

// Warnings of a segment not yet at the head are held, at most this many;
// then it waits for its turn, as it does for its output.
inline constexpr std::size_t held_warnings = 4096;

// Runs the input's batches on `jobs` threads, writing to `out`, and shows
// how far the input has come on `meter` when there is one. When it does
// not finish, run the input again on one thread with out.skip(written).
// Words that are no command are dealt with as `checks` says; warnings are
// said in input order.
parallel_outcome run_parallel(const random_source& in, writer& out, unsigned jobs,
                              std::uint64_t segment = default_segment, progress* meter = nullptr,
                              const command_checks& checks = {});
// Where threads take a stream over from a run on one thread: a batch
// starts at `offset`, and the bytes from there that the one thread read
// and did not run come first.
struct stream_start {
  std::uint64_t offset = 0;
  std::uint64_t line = 1;        // the line of `offset` in its input,
  std::uint64_t line_start = 0;  // and where that line starts
  std::string_view held;         // read from `offset` on; the source goes on after them
  // The input `offset` is in and those begun after it, each with where it
  // began; none: the source's first input, begun at 0.
  struct input {
    std::uint64_t start;
    std::string name;
  };
  std::vector<input> inputs;
  bool ended = false;  // the source has nothing after `held`
};

// The same over a stream, which is read once, from `from` on.
parallel_outcome run_parallel(const stream_source& in, writer& out, unsigned jobs,
                              std::uint64_t segment = default_segment, progress* meter = nullptr,
                              const stream_start& from = {}, const command_checks& checks = {});

// Threads this process may run on at once.
unsigned available_cores();

}  // namespace bank
