// The sizes a run on threads works in: segments, holds and budgets, the
// window, and when a stream goes on threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bank {

// The work is bounded whatever the input: a segment whose start is not yet
// confirmed reads at most one segment's size past its own end, then waits
// until it is confirmed or dropped, and a guess at the next cut reads at
// most one segment's size. So the segments read at most the input and two
// segments per job for each wrong guess, and the guesses as much as the
// input again.
//
// So is the memory: beyond what one thread takes, at most 8 MiB and 2 MiB
// for each job, whatever the input and however slowly our output is read
// (tests/memory.sh counts it). What segments not yet at the head hold,
// their output and their account records together, is within the held
// output's budget, 2 MiB a job (held_output_budget, list_free); the head
// holds a hold more and two buffers; a stream's window holds a segment for each job and two
// more (window_size); each worker's console takes a few hundred KiB.

// The threads that run segments: one per processor at most, and from
// `writer_core_from` processors on one fewer. The main thread hands out the
// next segment as one is done, and the output's thread writes what each
// head puts: with many segments in flight both must run at once, and with a
// worker on every processor they now and then wait for a time slice while
// all the others wait for them.
inline constexpr unsigned writer_core_from = 8;
inline constexpr unsigned most_jobs(unsigned cores) {
  return cores >= writer_core_from ? cores - 1 : cores;
}

inline constexpr std::uint64_t default_segment = std::uint64_t{2} << 20;
// A file's segments: 1 MiB for a few jobs, 512 KiB for more (each job holds
// about two segments' output while it waits its turn, and all of that must
// stay within 2 MiB a job; every page of it is a page the system must
// clear first), or smaller for a file that would give each job fewer than
// `segments_per_job` of them, down to min_file_segment. The last segment
// runs while the other jobs may have nothing left to do: the more
// segments each job has, the less that tail weighs. Segments of 1 MiB cost
// a few jobs less time than segments of 512 KiB (fewer restarts).
inline constexpr std::uint64_t min_file_segment = std::uint64_t{512} << 10;
inline constexpr std::uint64_t segments_per_job = 16;
inline constexpr unsigned few_jobs = 4;
inline constexpr std::uint64_t file_segment(std::uint64_t size, unsigned jobs) {
  const std::uint64_t most = jobs > few_jobs ? min_file_segment : 2 * min_file_segment;
  const std::uint64_t even = size / (segments_per_job * (jobs > 0 ? jobs : 1));
  return even >= most ? most : even <= min_file_segment ? min_file_segment : even;
}
// A file gets a thread for every file_per_job bytes of it, at least two:
// fewer jobs than that would leave each one a few segments, and the last,
// which may run alone, would weigh more than the threads save.
inline constexpr std::uint64_t file_per_job = std::uint64_t{4} << 20;
inline constexpr unsigned file_jobs(std::uint64_t size, unsigned jobs) {
  const std::uint64_t pay = size / file_per_job < 2 ? 2 : size / file_per_job;
  return pay < jobs ? static_cast<unsigned>(pay) : jobs;
}

// A stream's segments are small: its window holds one for each job and two
// more, so the window's memory is touched once, and the first segments
// start sooner. The window is read no further ahead than that: segments
// that wait for their turn (a guess that read a fake count, or that holds
// its output) keep what they still need of it, and more would only hold
// more. Through a pipe the input comes slower than the jobs take it, and
// the window is far from full.
inline constexpr std::uint64_t stream_segment = std::uint64_t{512} << 10;
inline constexpr std::uint64_t window_size(unsigned jobs, std::uint64_t segment) {
  return (std::uint64_t{jobs} + 2) * segment;
}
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
// Output goes from the segments to the output's thread in buffers of this
// size. A segment not yet at the head holds at most segment_hold bytes of
// output before it waits for its turn, and gets a buffer (its first one
// too) only while the buffers out (held, being filled, or standing for
// account records) come to less than held_output_budget bytes: so a slow
// reader of our output finds that much held at most, besides the head's
// own, whatever the jobs and however much a batch writes.
inline constexpr std::size_t output_buffer = std::size_t{256} << 10;
// A segment's hold: twice its input (most commands write about twice what
// they read), in whole buffers, from 1 MiB to 4 MiB.
inline constexpr std::size_t segment_hold(std::uint64_t segment) {
  const std::uint64_t twice = (2 * segment + output_buffer - 1) / output_buffer * output_buffer;
  constexpr std::uint64_t least = std::uint64_t{1} << 20;
  constexpr std::uint64_t most = std::uint64_t{4} << 20;
  return static_cast<std::size_t>(twice < least ? least : twice > most ? most : twice);
}
// The budget. A file's: two holds for each job, at most 2 MiB (one hold of
// a few jobs' larger segments), so that every job can run its segments to
// their ends while the head's output is written (with less, many jobs
// wait for buffers while the head runs). A stream's, whose window holds
// one segment for each job: a hold for each job and one more. Never less
// than 4 MiB.
inline constexpr std::size_t most_held_per_job = std::size_t{2} << 20;
inline constexpr std::size_t least_held_output = std::size_t{4} << 20;
inline constexpr std::size_t held_output_budget(unsigned jobs, std::uint64_t segment,
                                                bool stream = false) {
  const std::size_t hold = segment_hold(segment);
  const std::size_t per_job = 2 * hold < most_held_per_job ? 2 * hold : most_held_per_job;
  const std::size_t all = stream ? (std::size_t{jobs} + 1) * hold : std::size_t{jobs} * per_job;
  return all > least_held_output ? all : least_held_output;
}

// The pace (pace.h): one segment fewer runs while more than eight holds of
// output are made and not written, and more than at the last look (enough
// to keep the writing thread busy while a few heads come and go); one more
// as soon as the writing thread has waited for work, or while less than
// two holds are.
inline constexpr std::uint64_t pace_low(std::uint64_t segment) { return 2 * segment_hold(segment); }
inline constexpr std::uint64_t pace_high(std::uint64_t segment) { return 8 * segment_hold(segment); }

// Under a limit on the address space (RLIMIT_AS), no more jobs start than
// it has room for: threads_space for the run and job_space for each job
// (a hold, account records, buffers, a stack, and what long words take),
// and none where two would not fit. A stream cannot be read again, so a run
// on threads that runs out of room could not go on on one thread.
inline constexpr std::uint64_t threads_space = std::uint64_t{32} << 20;
inline constexpr std::uint64_t job_space = std::uint64_t{8} << 20;
inline constexpr unsigned jobs_in_space(std::uint64_t space, unsigned jobs) {
  const std::uint64_t room = space > threads_space ? (space - threads_space) / job_space : 0;
  return room < jobs ? static_cast<unsigned>(room) : jobs;
}

// A segment not yet at the head keeps at most list_hold bytes of account
// records, then waits for its turn: a guess that reads a fake count (an
// account named end, then pairs that look like accounts) must not keep
// accounts by the million for a batch that is not there. Past list_free
// bytes its records count in the held output's budget, a buffer's room for
// each buffer's size of them: guesses that all read fake counts hold no
// more together than segments that hold their output.
inline constexpr std::size_t list_free = std::size_t{128} << 10;
inline constexpr std::size_t list_hold = std::size_t{2} << 20;

// Warnings of a segment not yet at the head are held, at most this many;
// then it waits for its turn, as it does for its output.
inline constexpr std::size_t held_warnings = 4096;

// The workers' readers share the memory they grow past token_buffer's
// most_kept for long words: a segment that meets one takes the memory a
// segment before it grew, instead of growing its own from small again.
// What is kept, and lent to the readers that took it, comes to at most
// this many resident bytes in all, whatever the jobs: the buffer of a
// command with two words of 16 MiB (32 MiB of data, 8 of bitmaps) and a
// few MiB more. Past that, memory is given back as on one thread.
inline constexpr std::size_t spare_word_memory = std::size_t{48} << 20;

}  // namespace bank
