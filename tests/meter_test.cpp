// The meter while bank waits for input: redrawn while a read waits, so that
// a pause shows (the rate falls), and never drawn over a terminal's input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console/cli/inputs.h"
#include "console/run/progress.h"

namespace bank {
namespace {

// Bytes read from `fd` until one of them is `c`, or false after `ms`
// milliseconds: a bound so that a meter that never comes fails the test
// instead of hanging it.
bool wait_for(int fd, char c, int ms, std::string& got) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
    if (got.find(c) != std::string::npos) return true;
  }
}

// The input says nothing until the meter has been drawn a second time
// while bank waits; only then does the writer send its bytes. A meter that
// is drawn only when bytes come would leave both waiting.
TEST(Meter, RedrawnWhileInputIsAwaited) {
  int in[2];
  int meter_pipe[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(meter_pipe), 0);
  const std::string path = "/dev/fd/" + std::to_string(in[0]);
  inputs files({path});
  std::string message;
  ASSERT_TRUE(files.check(message)) << message;
  progress meter(meter_pipe[1], 0, 80);
  files.show_progress(&meter);
  std::string drawn;
  std::thread writer([&] {
    // Two draws: the first may come from the start; the second only from
    // the wait.
    const bool first = wait_for(meter_pipe[0], '\r', 30000, drawn);
    const std::size_t after_first = drawn.size();
    bool second = first;
    while (second && drawn.find('\r', after_first) == std::string::npos)
      second = wait_for(meter_pipe[0], '\r', 30000, drawn);
    EXPECT_TRUE(second) << "the meter was not redrawn while the input was awaited";
    const std::string data = "1 a1 5 end 0\n";
    EXPECT_EQ(write(in[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(in[1]);
  });
  char buf[64];
  const std::ptrdiff_t n = files.read(buf, sizeof buf);
  writer.join();
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "1 a1 5 end 0\n");
  EXPECT_NE(drawn.find("bank: 0.0 MB"), std::string::npos) << drawn;
  close(meter_pipe[0]);
  close(meter_pipe[1]);
  close(in[0]);
}

// A person typing at a terminal sees their own lines: bank knows when one
// of its inputs is a terminal, and leaves the meter out then.
TEST(Meter, TerminalInputsAreKnown) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string pipe_path = "/dev/fd/" + std::to_string(p[0]);
  const struct {
    std::vector<std::string> files;
    bool terminal;
  } cases[] = {{{pipe_path}, false}, {{terminal}, true}, {{pipe_path, terminal}, true}};
  for (const auto& c : cases) {
    inputs files(c.files);
    std::string message;
    ASSERT_TRUE(files.check(message)) << message;
    EXPECT_EQ(files.reads_terminal(), c.terminal) << c.files.back();
  }
  close(p[0]);
  close(p[1]);
  close(master);
}

}  // namespace
}  // namespace bank
