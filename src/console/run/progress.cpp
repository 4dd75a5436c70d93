#include "console/run/progress.h"

#include <algorithm>
#include <atomic>
#include <csignal>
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

// The time since the start as pv shows it: hours, minutes and seconds,
// 0:00:05.
void elapsed(char (&text)[32], double seconds) {
  const auto s = static_cast<unsigned long long>(seconds > 0 ? seconds : 0);
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
}

// For the signal handlers: the descriptor of the meter that erase_on_signals
// guards while a frame of it may be on the terminal, -1 otherwise. Set
// before a frame is written and cleared after it is erased, so that a
// signal between the two erases a line that may already be blank, never
// leaves a frame behind.
std::atomic<int> on_screen{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

const char erase_line[] = "\r\033[K";  // back to the start of the line, and clear it

// Only what a signal handler may call: write(2) of a fixed sequence, then
// the signal again with its default action, which ends us as it would
// have, with the same status for whoever waits for us. The signal is
// blocked while this runs, so it is delivered as this returns.
void erase_and_end(int sig) {
  const int fd = on_screen.exchange(-1);
  if (fd >= 0) {
    [[maybe_unused]] const auto n = ::write(fd, erase_line, sizeof erase_line - 1);
  }
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

// The signals whose default action ends the program.
constexpr int ending_signals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                                  SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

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
  char since[32];
  elapsed(since, seconds);
  if (total_ > 0) {
    const double all = static_cast<double>(total_) / 1e6;
    // A file that grew while read, or a --size too small, has more than
    // its total: all of it is read as far as the total knows.
    const double done = std::min(mb, all);
    const double percent = 100 * done / all;
    const double left = rate > 0 ? (all - done) / rate : 0;
    sizes[0] = std::snprintf(lines[0], sizeof lines[0],
                             "bank: %.1f of %.1f MB  %3.0f%%  %s  %.1f MB/s  %.0f s left", mb, all,
                             percent, since, rate, left);
    sizes[1] = std::snprintf(lines[1], sizeof lines[1], "bank: %3.0f%%  %.0f s left", percent, left);
    sizes[2] = std::snprintf(lines[2], sizeof lines[2], "%.0f%%", percent);
  } else {
    sizes[0] = std::snprintf(lines[0], sizeof lines[0], "bank: %.1f MB  %s  %.1f MB/s", mb, since, rate);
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
  if (guarded_) on_screen.store(fd_);
  // Even a frame written in part is erased.
  if (::write(fd_, out, size) > 0) drawn_ = true;
}

void progress::erase_on_signals() {
  std::lock_guard<std::mutex> lock(m_);
  guarded_ = true;
  if (drawn_) on_screen.store(fd_);
  for (const int sig : ending_signals) {
    struct sigaction was{};
    if (::sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
    struct sigaction erase{};
    erase.sa_handler = erase_and_end;
    sigemptyset(&erase.sa_mask);
    erase.sa_flags = SA_RESTART;
    ::sigaction(sig, &erase, nullptr);
  }
}

void progress::finish() {
  std::lock_guard<std::mutex> lock(m_);
  erase();
}

void progress::erase() {
  if (!drawn_) return;
  drawn_ = false;
  [[maybe_unused]] const auto n = ::write(fd_, erase_line, sizeof erase_line - 1);
  if (guarded_) on_screen.store(-1);
}

}  // namespace bank
