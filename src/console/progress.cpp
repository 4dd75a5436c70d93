/*
 * Shows transfer progress as one terminal line, redrawn in place at most every quarter second
 * until finish() wipes it.
 */
#include "console/progress.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace bank {
namespace {

double now() {
  timespec t{};
  // Monotonic, so a change of the system clock cannot distort the rate or hold back redraws.
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr double redraw_every = 0.25;  // seconds

}  // namespace

progress::progress(int fd, std::uint64_t total) : fd_(fd), total_(total), start_(now()) {}

// `bytes` is the running total, not an increment: draw() divides it by the whole time since
// construction.
void progress::update(std::uint64_t bytes) {
  const double t = now();
  if (t - last_ < redraw_every) return;
  last_ = t;
  draw(bytes, t - start_);
}

void progress::draw(std::uint64_t bytes, double seconds) {
  const double mb = static_cast<double>(bytes) / 1e6;
  const double rate = seconds > 0 ? mb / seconds : 0;
  char line[160];
  int n;
  if (total_ > 0) {
    const double all = static_cast<double>(total_) / 1e6;
    // At the average rate so far: 50 of 200 MB in 10 s gives 5 MB/s and 30 s left. Past the total
    // it turns negative, printed as 0.
    const double left = rate > 0 ? (all - mb) / rate : 0;
    n = std::snprintf(line, sizeof line, "\rbank: %.1f of %.1f MB  %3.0f%%  %.1f MB/s  %.0f s left\033[K",
                      mb, all, 100 * mb / all, rate, left > 0 ? left : 0);
  } else {
    n = std::snprintf(line, sizeof line, "\rbank: %.1f MB  %.1f MB/s\033[K", mb, rate);
  }
  if (n > 0 && ::write(fd_, line, static_cast<std::size_t>(n)) == n) drawn_ = true;
}

void progress::finish() {
  // With no line on screen nothing is written, so a second call does nothing.
  if (!drawn_) return;
  drawn_ = false;
  // Back to the start of the line, and clear it.
  [[maybe_unused]] const auto n = ::write(fd_, "\r\033[K", 4);
}

}  // namespace bank
