#include "console/threads/plan.h"

#include <algorithm>

#include "base/check.h"

namespace bank::threads {

cut_plan::cut_plan(peekable& in, unsigned jobs, std::uint64_t segment, batch_start from)
    : in_(in), jobs_(jobs), segment_(segment), checked_(from), guess_(from.at),
      ahead_(most_ahead()) {
  BANK_ASSERT(jobs > 0 && segment > 0);
}

std::uint64_t cut_plan::next() {
  if (guess_ == no_cut && cut_from_ != no_cut) guess_after(cut_from_);
  if (guess_ != no_cut && in_.complete() && guess_ >= in_.known()) return no_cut;
  return guess_;
}

void cut_plan::started(std::uint64_t at) {
  if (pause_ > 0) {
    pause_ = 0;
    guess_ = no_cut;  // the next segment starts where this one ends
    cut_from_ = no_cut;
  } else {
    guess_after(stop_of(at));
  }
}

// A stream's guess waits until the input is read far enough for it: the
// guesses look only at input already read.
void cut_plan::guess_after(std::uint64_t stop) {
  guess_ = no_cut;
  cut_from_ = no_cut;
  if (in_.complete() && stop >= in_.known()) return;  // nothing after it
  if (!in_.complete() && in_.known() < stop + segment_ + 2 * look) {
    cut_from_ = stop;
    return;
  }
  guess_ = next_cut(in_, stop, segment_, scanned_, buffer_);
  BANK_ASSERT(guess_ == no_cut || (guess_ >= stop && guess_ <= stop + segment_));
  // No cut in a window that the input holds whole: a long batch.
  if (guess_ != no_cut) {
    reach_ = 1;
  } else if (stop + segment_ < in_.known()) {
    reach_ = std::min(2 * reach_, max_pause);
  }
}

std::uint64_t cut_plan::wrong(std::uint64_t stop_after) {
  ++wrong_;
  drop();
  return std::max(stop_after, checked_.at + 1);
}

void cut_plan::drop() {
  // Each wrong guess drops the work of all those behind it, made the same
  // way: fewer run ahead from here.
  ahead_ = std::max<std::size_t>(2, ahead_ / 4);
  pause_ = next_pause_;
  next_pause_ = std::min(2 * next_pause_, max_pause);
  guess_ = no_cut;
  cut_from_ = no_cut;
}

void cut_plan::none_queued() {
  if (guess_ == checked_.at) return;
  guess_ = checked_.at;  // all guesses used up
  cut_from_ = no_cut;
}

void cut_plan::head_taken() { ahead_ = std::min(ahead_ + 1, most_ahead()); }

void cut_plan::confirm(const segment_end& end) {
  BANK_ASSERT(end.at >= checked_.at);
  checked_.at = end.at;
  if (end.inputs == 0) {
    if (end.line > 1) checked_.line_start = end.line_start;
    checked_.line += end.line - 1;
  } else {
    // A later input: its lines count from 1. The reader has seen it begin,
    // since it reads past a word's end to know that it ended.
    checked_.line = end.line;
    checked_.line_start = end.line_start;
  }
}

std::uint64_t cut_plan::keep_from() const {
  std::uint64_t floor = guess_;
  // A guess still to make looks a few bytes back, for the word "end".
  if (cut_from_ != no_cut) floor = std::min(floor, cut_from_ >= 4 ? cut_from_ - 4 : 0);
  return floor;
}

}  // namespace bank::threads
