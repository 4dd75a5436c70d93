// The books of a run on threads: where segments start, how many may run
// ahead, where the next batch is known to start, and where one thread could
// take over. No threads and no segments here: the conductor says what
// happened, the plan says what to do next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/threads/cuts.h"

namespace bank::threads {

// A place where a batch starts: an input offset, on line `line` of its
// input, which starts at `line_start`.
struct batch_start {
  std::uint64_t at = 0;
  std::uint64_t line = 1;
  std::uint64_t line_start = 0;
};

// Where a segment's last batch ended, as its reader counted from the
// segment's start.
struct segment_end {
  std::uint64_t at = 0;
  std::size_t inputs = 0;        // inputs begun between the start and `at`
  std::uint64_t line = 1;        // counted from the start's line as 1
  std::uint64_t line_start = 0;  // where that line starts
};

// Segments start at guessed cuts, each a segment's size after the last
// one's start, while the guesses are right. A head that began at a wrong
// guess is run again from the checked start, and the guesses queued behind
// it go; guessing then pauses: the next segment starts at the checked
// start, as on one thread, and runs as far as `pause` segments would, for
// twice as many segments each time a guess fails again, up to
// `max_pause`. So an input where guesses keep failing costs a few
// segments in all, and a pause costs no hand-over between segments.
//
// A guess that finds no cut in its window (a batch longer than a segment,
// such as one with words of megabytes) is no wrong guess, but the next
// segment then starts at the checked start once the head is done, and
// every such segment would be a batch and a hand-over from one thread to
// the next, with the wake-ups of both on the way. So while guesses find no
// cut, a segment from the checked start runs as far as twice as many
// segments as the last one did, up to max_pause, with a guess after it as
// ever; the first guess that finds a cut brings it back to one segment.
class cut_plan {
 public:
  static constexpr std::uint64_t max_pause = 64;

  // The input `in`, run on `jobs` threads in segments of `segment` bytes,
  // from a batch that starts at `from`.
  cut_plan(peekable& in, unsigned jobs, std::uint64_t segment, batch_start from);

  // Where the next segment starts, or no_cut: guessing pauses, the input
  // has nothing after the last guess, or a stream is not read far enough
  // yet for the next guess (it is made here once it is).
  std::uint64_t next();
  // A segment starts at `at` and runs up to the first batch that ends at
  // `stop_of(at)` or later (as far as the pause's segments, in a pause);
  // after it, the next guess, or none after a pause's segment: the next
  // starts where it ends.
  std::uint64_t stop_of(std::uint64_t at) const {
    return at + segment_ * (pause_ > 0 ? pause_ : at == checked_.at ? reach_ : 1);
  }
  void started(std::uint64_t at);
  // Segments queued at most now: three for each job while guesses are
  // right, a quarter of that after a wrong one, one more for each head.
  std::size_t ahead() const { return ahead_; }
  std::size_t most_ahead() const { return 3 * std::size_t{jobs_}; }

  // Whether a segment that starts at `at` starts where the next batch does.
  bool checked(std::uint64_t at) const { return at == checked_.at; }
  // The head began at a wrong guess and ran up to `stop_after`: all queued
  // segments go, and the one to run again from the checked start stops
  // where this one would have (at least a byte on, to move on). The stop.
  std::uint64_t wrong(std::uint64_t stop_after);
  // The guesses queued are dropped (wrong, or in the way): guessing pauses.
  void drop();
  // Nothing is queued: the next segment starts at the checked start.
  void none_queued();
  // A head at the checked start came up: one more segment may run ahead.
  void head_taken();
  // The head's last batch ended at `end`: the next batch starts there.
  void confirm(const segment_end& end);

  // Where the next batch starts: where one thread can take over.
  const batch_start& resume() const { return checked_; }
  // The input the guesses still read, from here on (a stream's window
  // keeps it).
  std::uint64_t keep_from() const;
  // Bytes the guesses read, and heads that began at a wrong guess.
  std::uint64_t scanned() const { return scanned_; }
  std::uint64_t wrong_guesses() const { return wrong_; }

 private:
  void guess_after(std::uint64_t stop);

  peekable& in_;
  const unsigned jobs_;
  const std::uint64_t segment_;
  batch_start checked_;              // where the next head must begin
  std::uint64_t guess_;              // where the next segment begins, as guessed
  std::uint64_t cut_from_ = no_cut;  // a guess to make from here, once read that far
  std::uint64_t pause_ = 0;          // segments the next one runs as far as, without a guess
  std::uint64_t next_pause_ = 1;
  std::uint64_t reach_ = 1;          // segments one from the checked start runs as far as
  std::size_t ahead_;
  std::uint64_t scanned_ = 0;
  std::uint64_t wrong_ = 0;
  std::string buffer_;  // next_cut's, kept from guess to guess
};

}  // namespace bank::threads
