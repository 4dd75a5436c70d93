// The progress meter as a terminal would receive it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "console/progress.h"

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

}  // namespace
}  // namespace bank
