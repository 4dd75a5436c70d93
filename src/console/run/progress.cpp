#include "console/run/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

namespace bank {
namespace {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr double redraw_every = 0.25;  // seconds

}  // namespace

progress::progress(int fd, std::uint64_t total, unsigned columns)
    : fd_(fd), total_(total), columns_(columns), start_(now()) {}

// Asked at every redraw: the terminal may have been resized.
unsigned progress::width() const {
  if (columns_ != 0) return columns_;
  winsize w{};
  if (::ioctl(fd_, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
  return 80;
}

void progress::update(std::uint64_t bytes) {
  const double t = now();
  std::lock_guard<std::mutex> lock(m_);
  bytes_ = bytes;
  if (t - last_ < redraw_every) return;
  last_ = t;
  draw(bytes, t - start_);
}

void progress::waiting() {
  const double t = now();
  std::lock_guard<std::mutex> lock(m_);
  if (t - last_ < redraw_every) return;
  last_ = t;
  draw(bytes_, t - start_);
}

void progress::above(std::string_view line) {
  std::lock_guard<std::mutex> lock(m_);
  erase();
  [[maybe_unused]] const auto n = ::write(fd_, line.data(), line.size());
}

void progress::draw(std::uint64_t bytes, double seconds) {
  const double mb = static_cast<double>(bytes) / 1e6;
  const double rate = seconds > 0 ? mb / seconds : 0;
  // From the fullest line to the barest; the first that fits is drawn.
  char lines[3][128];
  int sizes[3];
  if (total_ > 0) {
    const double all = static_cast<double>(total_) / 1e6;
    const double percent = 100 * mb / all;
    double left = rate > 0 ? (all - mb) / rate : 0;
    if (left < 0) left = 0;
    sizes[0] = std::snprintf(lines[0], sizeof lines[0], "bank: %.1f of %.1f MB  %3.0f%%  %.1f MB/s  %.0f s left",
                             mb, all, percent, rate, left);
    sizes[1] = std::snprintf(lines[1], sizeof lines[1], "bank: %3.0f%%  %.0f s left", percent, left);
    sizes[2] = std::snprintf(lines[2], sizeof lines[2], "%.0f%%", percent);
  } else {
    sizes[0] = std::snprintf(lines[0], sizeof lines[0], "bank: %.1f MB  %.1f MB/s", mb, rate);
    sizes[1] = std::snprintf(lines[1], sizeof lines[1], "bank: %.1f MB", mb);
    sizes[2] = std::snprintf(lines[2], sizeof lines[2], "%.0f MB", mb);
  }
  for (int& size : sizes) size = size < 0 ? 0 : std::min(size, static_cast<int>(sizeof lines[0]) - 1);
  // The last column stays free: a character there leaves some terminals
  // waiting to wrap.
  const auto room = static_cast<int>(width()) - 1;
  int pick = 0;
  while (pick < 2 && sizes[pick] > room) ++pick;
  const int n = sizes[pick] < room ? sizes[pick] : (room > 0 ? room : 0);
  char out[sizeof lines[0] + 8];
  out[0] = '\r';
  std::memcpy(out + 1, lines[pick], static_cast<std::size_t>(n));
  std::memcpy(out + 1 + n, "\033[K", 3);
  const auto size = static_cast<std::size_t>(n) + 4;
  if (::write(fd_, out, size) == static_cast<ssize_t>(size)) drawn_ = true;
}

void progress::finish() {
  std::lock_guard<std::mutex> lock(m_);
  erase();
}

void progress::erase() {
  if (!drawn_) return;
  drawn_ = false;
  // Back to the start of the line, and clear it.
  [[maybe_unused]] const auto n = ::write(fd_, "\r\033[K", 4);
}

}  // namespace bank
