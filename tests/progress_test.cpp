// The progress meter as a terminal would receive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/run/progress.h"

namespace bank {
namespace {

// What was written to the pipe so far.
std::string drain(int fd) {
  std::string got;
  char buf[512];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

struct pipe_pair {
  int fd[2] = {-1, -1};
  pipe_pair() {
    if (pipe(fd) == 0) fcntl(fd[0], F_SETFL, O_NONBLOCK);
  }
  ~pipe_pair() {
    close(fd[0]);
    close(fd[1]);
  }
};

// One line, redrawn in place: bytes of the total, percent, speed and time
// left, no more than a few times a second, and erased at the end.
TEST(Progress, DrawsInPlaceAndErases) {
  pipe_pair p;
  ASSERT_GE(p.fd[0], 0);
  {
    progress meter(p.fd[1], 200'000'000);
    meter.update(50'000'000);
    const std::string line = drain(p.fd[0]);
    EXPECT_EQ(line.rfind("\rbank: 50.0 of 200.0 MB   25%  ", 0), 0u) << line;
    EXPECT_NE(line.find(" MB/s  "), std::string::npos) << line;
    EXPECT_NE(line.find(" s left\033[K"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    meter.update(60'000'000);  // too soon to draw again
    EXPECT_EQ(drain(p.fd[0]), "");
    meter.finish();
    EXPECT_EQ(drain(p.fd[0]), "\r\033[K");
    meter.finish();  // nothing left to erase
    EXPECT_EQ(drain(p.fd[0]), "");
  }
  EXPECT_EQ(drain(p.fd[0]), "");
}

// A pipe has no total: bytes and speed only.
TEST(Progress, UnknownTotal) {
  pipe_pair p;
  ASSERT_GE(p.fd[0], 0);
  {
    progress meter(p.fd[1], 0);
    meter.update(1'500'000);
    const std::string line = drain(p.fd[0]);
    EXPECT_EQ(line.rfind("\rbank: 1.5 MB  ", 0), 0u) << line;
    EXPECT_EQ(line.find("left"), std::string::npos) << line;
  }
  // Erased when it goes out of scope.
  EXPECT_EQ(drain(p.fd[0]), "\r\033[K");
}

// Never drawn, never erased: nothing at all reaches the terminal.
TEST(Progress, NothingWhenNeverDrawn) {
  pipe_pair p;
  ASSERT_GE(p.fd[0], 0);
  { progress meter(p.fd[1], 100); }
  EXPECT_EQ(drain(p.fd[0]), "");
}

// The drawn text of the last redraw: between "\r" and "\033[K".
std::string drawn_text(const std::string& line) {
  const std::size_t from = line.rfind('\r');
  const std::size_t to = line.rfind("\033[K");
  if (from == std::string::npos || to == std::string::npos || to < from) return "(none)";
  return line.substr(from + 1, to - from - 1);
}

// The line never reaches the last column, whatever the width: fields go,
// fullest line first, and a terminal narrower than the barest cuts it.
TEST(Progress, FitsTheWidth) {
  const struct {
    unsigned columns;
    std::uint64_t total;
    std::string text;  // "" where only the length is checked
  } cases[] = {
      {80, 200'000'000, ""},  // the whole line, checked below
      {30, 200'000'000, "bank:  25%  "},
      {20, 200'000'000, "25%"},
      {10, 200'000'000, "25%"},
      {3, 200'000'000, "25"},
      {1, 200'000'000, ""},
      {30, 0, "bank: 50.0 MB"},
      {14, 0, "bank: 50.0 MB"},
      {12, 0, "50 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    pipe_pair p;
    ASSERT_GE(p.fd[0], 0);
    progress meter(p.fd[1], c.total, c.columns);
    meter.update(50'000'000);
    const std::string text = drawn_text(drain(p.fd[0]));
    EXPECT_LT(text.size(), c.columns) << text;
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    if (c.columns == 80) {
      EXPECT_NE(text.find(" MB/s  "), std::string::npos) << text;
    }
  }
}

// The time left is what remains to be read at the speed so far, checked
// against the line's own figures, so whatever time the run took. The
// meters wait a second and a half before they draw: a time left counted
// for the whole input instead would be that much, at least, too long, and
// the time elapsed is at least a second. More read than the total (a file
// that grew) is all of it, with nothing left.
TEST(Progress, TimeLeftIsForWhatRemains) {
  const struct {
    std::uint64_t total;
    std::uint64_t read;
  } cases[] = {{4'000'000'000'000, 1'000'000'000'000}, {4'000'000'000'000, 3'000'000'000'000},
               {4'000'000'000'000, 4'000'000'000'000}, {4'000'000'000'000, 5'760'000'000'000}};
  pipe_pair pipes[std::size(cases)];
  std::vector<std::unique_ptr<progress>> meters;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_GE(pipes[i].fd[0], 0);
    meters.push_back(std::make_unique<progress>(pipes[i].fd[1], cases[i].total, 200));
  }
  usleep(1'500'000);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    meters[i]->update(cases[i].read);
    const std::string text = drawn_text(drain(pipes[i].fd[0]));
    SCOPED_TRACE(text);
    double read = 0, total = 0, percent = 0, rate = 0, left = -1;
    unsigned hours = 9, minutes = 99, seconds = 99;
    ASSERT_EQ(std::sscanf(text.c_str(), "bank: %lf of %lf MB %lf%% %u:%2u:%2u %lf MB/s %lf s left",
                          &read, &total, &percent, &hours, &minutes, &seconds, &rate, &left),
              8);
    EXPECT_EQ(read, static_cast<double>(cases[i].read) / 1e6);
    EXPECT_EQ(total, static_cast<double>(cases[i].total) / 1e6);
    EXPECT_NE(text.find(" 0:00:0"), std::string::npos) << "h:mm:ss, as pv shows it";
    EXPECT_GE(hours * 3600 + minutes * 60 + seconds, 1u);
    ASSERT_GT(rate, 0);
    const double done = std::min(read, total);
    EXPECT_NEAR(percent, 100 * done / total, 0.5);
    // Whole seconds shown, from a speed shown to a tenth of a megabyte.
    const double want = (total - done) / rate;
    EXPECT_NEAR(left, want, 0.5 + want * 1e-3);
    EXPECT_EQ(text.find('-'), std::string::npos);
  }
}

// On a terminal, the width is the terminal's, asked at each redraw.
TEST(Progress, AsksTheTerminalsWidth) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  fcntl(master, F_SETFL, O_NONBLOCK);
  winsize w{};
  w.ws_row = 24;
  w.ws_col = 30;
  ASSERT_EQ(ioctl(tty, TIOCSWINSZ, &w), 0);
  {
    progress meter(tty, 200'000'000);
    meter.update(50'000'000);
    const std::string narrow = drawn_text(drain(master));
    EXPECT_LT(narrow.size(), 30u) << narrow;
    EXPECT_EQ(narrow.rfind("bank:  25%", 0), 0u) << narrow;
    w.ws_col = 100;
    ASSERT_EQ(ioctl(tty, TIOCSWINSZ, &w), 0);
    usleep(300'000);  // past the quarter second between redraws
    meter.update(60'000'000);
    const std::string wide = drawn_text(drain(master));
    EXPECT_NE(wide.find(" MB/s  "), std::string::npos) << wide;
  }
  close(tty);
  close(master);
}

}  // namespace
}  // namespace bank
