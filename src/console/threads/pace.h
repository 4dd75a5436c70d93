// How many segments run at once: as many as keep the output's thread busy.
#pragma once

#include <cstdint>

#include "base/check.h"

namespace bank::threads {

// The one thread that writes the output sets the pace of a run whose
// output goes to a file or a pipe: into a fresh file it writes what a few
// jobs make, and segments that run beyond that only make their output
// sooner, to be held until its turn. They cost all the same: each reads its
// input and fills its buffers through the memory that the writing thread
// copies from, which then copies slower; and more segments at the start
// mean more memory that the system must clear before anything is written.
//
// So the run starts with `start` segments, and as each head that still
// runs comes up, the main thread looks at the writing thread: one more
// segment may run once it has waited for something to write, or while
// less than `low` bytes of output are made and not written (held, queued,
// being filled); one fewer while more than `high` are, and more than at
// the last look (the segments make more than it writes). Never fewer than
// `least` (or the jobs, where there are fewer), never more than the jobs.
// Where the writing thread keeps up, all the jobs run.
class pace {
 public:
  // The head and the one after it: the next head is under way while this
  // one's output is written.
  static constexpr unsigned least = 2;

  // `jobs` segments at once at most, `start` to begin with; `low` < `high`,
  // in bytes.
  pace(unsigned jobs, unsigned start, std::uint64_t low, std::uint64_t high)
      : jobs_(jobs), least_(jobs < least ? jobs : least), low_(low), high_(high),
        most_(start < least_ ? least_ : start > jobs ? jobs : start) {
    BANK_ASSERT(jobs > 0 && low < high);
  }

  // A head that still runs comes up with `made` bytes of output made and
  // not written; `waited`: the writing thread has waited for something to
  // write since the last look.
  void head(std::uint64_t made, bool waited) {
    if (waited || made < low_) {
      if (most_ < jobs_) ++most_;
    } else if (made > high_ && made > last_ && most_ > least_) {
      --most_;
    }
    last_ = made;
    BANK_ASSERT(least_ <= most_ && most_ <= jobs_);
  }

  // Segments that may run at once now, the head's among them.
  unsigned most() const { return most_; }

 private:
  const unsigned jobs_;
  const unsigned least_;
  const std::uint64_t low_;
  const std::uint64_t high_;
  // The main thread's alone, as the whole pace is.
  unsigned most_;
  std::uint64_t last_ = 0;  // `made` at the last look
};

}  // namespace bank::threads
