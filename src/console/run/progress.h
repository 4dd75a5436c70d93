// A one-line meter on standard error for long runs on files: bytes read of
// the total, percent, time elapsed, speed and time left, redrawn a few
// times a second and erased at the end. Drawn only where standard error is
// a terminal, and never wider than it: a line that wrapped could not be
// redrawn in place.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

namespace bank {

class progress {
 public:
  // `total` bytes are expected; 0 when that is not known (a pipe). The
  // line fits in `columns`, or where that is 0, in the terminal's width at
  // each redraw (80 where fd is no terminal).
  progress(int fd, std::uint64_t total, unsigned columns = 0);
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;
  ~progress() { finish(); }

  // `bytes` have been read so far. Costs a clock read; draws at most every
  // quarter second.
  void update(std::uint64_t bytes);
  // Nothing was read since the last update: while the input is awaited,
  // called at least once a second, so that the meter shows the wait (the
  // rate falls, the time left grows). Draws at most every quarter second.
  void waiting();
  // Writes `line` (ended by a line feed) in the meter's place; the meter
  // comes back below it at its next redraw. From any thread.
  void above(std::string_view line);
  // Erases the meter, before anything else goes to standard error.
  void finish();
  // The signals that end the program (a reader gone, Ctrl-C, a hang-up, a
  // kill) erase this meter first, so that the shell's prompt does not come
  // after the last frame. Signals ignored when we started stay ignored.
  // For the one meter on the terminal: the handlers know no other.
  void erase_on_signals();

 private:
  void draw(std::uint64_t bytes, double seconds);
  void erase();

  unsigned width() const;

  int fd_;
  std::uint64_t total_;
  unsigned columns_;
  double start_;
  std::mutex m_;  // warnings may come from a thread of their own
  double last_ = 0;
  std::uint64_t bytes_ = 0;  // read, as last updated
  bool drawn_ = false;
  bool guarded_ = false;  // the signal handlers erase this meter
};

}  // namespace bank
