// The real binary with --progress, its standard error a terminal (a pty
// that the test reads): the meter stays out of the answers, is erased on
// every way out, and shows what was read. Nothing here is timed: each step
// waits for bytes on the pty or for bank to end, with a deadline only so
// that a fault fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int deadline_ms = 60'000;

// A pty in raw mode, 80 columns wide: what bank writes arrives as written.
// The test holds the terminal's side open too, so that the pty never hangs
// up, and a poll of it waits for bytes.
struct terminal {
  int master = -1;
  int tty = -1;
  std::string path;
  terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    path = ptsname(master);
    tty = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(tty, &t);
    cfmakeraw(&t);
    tcsetattr(tty, TCSANOW, &t);
    winsize w{};
    w.ws_row = 24;
    w.ws_col = 80;
    ioctl(tty, TIOCSWINSZ, &w);
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~terminal() {
    if (tty >= 0) close(tty);
    if (master >= 0) close(master);
  }
};

enum class out_to { pipe, same_terminal, other_terminal, full };

// One run of bank: its standard input a pipe the test writes, its standard
// error the terminal, its standard output as the case says.
class run {
 public:
  run(std::vector<std::string> args, out_to out) {
    int in[2];
    int outp[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    if (out == out_to::pipe) {
      if (pipe2(outp, O_CLOEXEC) != 0) return;
      posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
    } else if (out == out_to::full) {
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
    } else {
      const std::string& to = out == out_to::same_terminal ? tty_.path : other_.path;
      posix_spawn_file_actions_addopen(&fa, 1, to.c_str(), O_WRONLY | O_NOCTTY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, tty_.path.c_str(), O_WRONLY | O_NOCTTY, 0);
    // The signals end bank by their default action, whatever the test
    // inherited.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigemptyset(&all);
    for (const int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) sigaddset(&all, sig);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigemptyset(&all);
    posix_spawnattr_setsigmask(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    args.insert(args.begin(), BANK_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, BANK_EXE, &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    in_ = in[1];
    fcntl(in_, F_SETFL, O_NONBLOCK);
    if (outp[0] >= 0) {
      close(outp[1]);
      out_ = outp[0];
      fcntl(out_, F_SETFL, O_NONBLOCK);
    }
  }
  run(const run&) = delete;
  run& operator=(const run&) = delete;
  ~run() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {in_, out_}) {
      if (fd >= 0) close(fd);
    }
  }

  bool started() const { return pid_ > 0 && tty_.tty >= 0 && other_.tty >= 0; }

  // Sends these bytes as bank reads them.
  void send(std::string bytes) { pending_ += bytes; }
  void end_input() { closing_ = true; }
  void close_output() {
    close(out_);
    out_ = -1;
  }
  void signal(int sig) { kill(pid_, sig); }

  // Moves bytes every way until `done` holds; false at the deadline.
  bool until(const std::function<bool()>& done) {
    for (int waited = 0; !done();) {
      if (waited >= deadline_ms) return false;
      pollfd p[4];
      nfds_t n = 0;
      p[n++] = {tty_.master, POLLIN, 0};
      p[n++] = {other_.master, POLLIN, 0};
      if (out_ >= 0) p[n++] = {out_, POLLIN, 0};
      if (in_ >= 0 && !pending_.empty()) p[n++] = {in_, POLLOUT, 0};
      if (poll(p, n, 10) == 0) waited += 10;
      take(tty_.master, screen);
      take(other_.master, other_screen);
      if (out_ >= 0) take(out_, answers);
      if (in_ >= 0 && !pending_.empty()) {
        const ssize_t k = write(in_, pending_.data(), pending_.size());
        if (k > 0) pending_.erase(0, static_cast<std::size_t>(k));
        if (k < 0 && errno == EPIPE) pending_.clear();
      }
      if (in_ >= 0 && pending_.empty() && closing_) {
        close(in_);
        in_ = -1;
      }
      if (!ended_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          ended_ = true;
          status_ = status;
        }
      }
    }
    return true;
  }
  // Until bank has ended and the terminal holds all it wrote.
  bool ends() {
    return until([&] {
      if (!ended_) return false;
      take(tty_.master, screen);
      if (out_ >= 0) take(out_, answers);
      return true;
    });
  }
  // The input written so far has been read: none of it is left in the pipe.
  bool read_all() {
    return until([&] {
      int left = 0;
      return pending_.empty() && ioctl(in_, FIONREAD, &left) == 0 && left == 0;
    });
  }

  int status() const { return status_; }
  std::string screen;        // what the terminal received
  std::string other_screen;  // what another terminal, standard output's, received
  std::string answers;       // standard output, when it is a pipe

 private:
  static void take(int fd, std::string& to) {
    char buf[65536];
    for (;;) {
      const ssize_t k = read(fd, buf, sizeof buf);
      if (k <= 0) return;
      to.append(buf, static_cast<std::size_t>(k));
    }
  }

  terminal tty_;
  terminal other_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  bool closing_ = false;
  bool ended_ = false;
  int status_ = 0;
};

constexpr char erase[] = "\r\033[K";

// The frames drawn: the text between a carriage return and a clear to the
// end of the line (the erasing sequence clears nothing drawn).
std::vector<std::string> frames(const std::string& screen) {
  std::vector<std::string> all;
  for (std::size_t at = screen.find('\r'); at != std::string::npos; at = screen.find('\r', at + 1)) {
    const std::size_t end = screen.find("\033[K", at);
    if (end == std::string::npos) break;
    if (end > at + 1 && screen.find_first_of("\r\n", at + 1) >= end)
      all.push_back(screen.substr(at + 1, end - at - 1));
  }
  return all;
}

// After the last frame, the erasing sequence comes first.
bool erased_last(const std::string& screen) {
  const std::vector<std::string> f = frames(screen);
  if (f.empty()) return false;
  const std::size_t end = screen.rfind(f.back() + "\033[K") + f.back().size() + 3;
  return screen.compare(end, std::strlen(erase), erase) == 0;
}

// What bank -j 1 writes for `input`, its standard input a pipe.
std::string one_thread(const std::string& input) {
  char path[] = "/tmp/bank-terminal-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "(no file)";
  const bool whole = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(fd);
  const std::string command = std::string("cat ") + path + " | " + BANK_EXE + " -j 1 2> /dev/null";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[65536];
    for (std::size_t k; (k = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, k);
    pclose(p);
  }
  unlink(path);
  return whole ? out : "(not written)";
}

const std::string opening = "1\na1 100\n";

// Every way out after a frame has been drawn leaves the line erased, and
// what bank says on its way out starts at the line's start; the answers
// are one thread's.
TEST(Terminal, MeterErasedOnEveryWayOut) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    out_to out;
    std::string rest;  // sent after the first frame, then the input ends
    int sig = 0;                // sent after the rest, when not 0
    bool close_output = false;  // standard output's reader goes, before the rest
    int end_signal = 0;         // bank ends by this signal, or
    int status = 0;             // with this status
    std::string message = "";   // what bank says last
  } cases[] = {
      {"the end of the input", {"--progress"}, out_to::pipe, "deposit a1 5\nend\n", 0, false, 0, 0, ""},
      {"the closing 0", {"--progress", "-j", "1"}, out_to::pipe, "end\n0\n", 0, false, 0, 0, ""},
      {"bad input", {"--progress"}, out_to::pipe, "deposit a1 5\ndeposit a1 ten\n", 0, false, 0, 1,
       "bank: -:4:12: expected an amount, found \"ten\"\n"},
      {"a write error", {"--progress"}, out_to::full, "deposit a1 5\n", 0, false, 0, 2,
       "bank: write error: No space left on device\n"},
      {"the output's reader gone", {"--progress"}, out_to::pipe, "deposit a1 5\n", 0, true, SIGPIPE},
      {"the output's reader gone, one thread", {"--progress", "-j1"}, out_to::pipe, "deposit a1 5\n", 0,
       true, SIGPIPE},
      {"SIGINT", {"--progress"}, out_to::pipe, "", SIGINT, false, SIGINT},
      {"SIGTERM", {"--progress"}, out_to::pipe, "", SIGTERM, false, SIGTERM},
      {"SIGHUP", {"--progress", "-j1"}, out_to::pipe, "", SIGHUP, false, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run r(c.args, c.out);
    ASSERT_TRUE(r.started());
    r.send(opening);
    ASSERT_TRUE(r.until([&] { return !frames(r.screen).empty(); })) << "no frame: " << r.screen;
    if (c.close_output) r.close_output();
    r.send(c.rest);
    if (c.sig != 0) {
      ASSERT_TRUE(r.read_all());
      r.signal(c.sig);
    } else if (c.end_signal == 0) {
      r.end_input();
    }
    ASSERT_TRUE(r.ends()) << r.screen;
    if (c.end_signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(r.status()) && WTERMSIG(r.status()) == c.end_signal) << r.status();
    } else {
      ASSERT_TRUE(WIFEXITED(r.status())) << r.status();
      EXPECT_EQ(WEXITSTATUS(r.status()), c.status);
    }
    EXPECT_TRUE(erased_last(r.screen)) << r.screen;
    const std::size_t last = r.screen.rfind(erase);
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(r.screen.substr(last + std::strlen(erase)), c.message);
    if (c.out == out_to::pipe && c.end_signal == 0) {
      EXPECT_EQ(r.answers, one_thread(opening + c.rest));
    }
  }
}

// Standard output on the terminal the meter would be drawn on: nothing but
// the answers reach it. On another terminal, the meter is drawn on its own.
TEST(Terminal, MeterLeftOutOfTheAnswers) {
  const std::string input = opening + "deposit a1 5\nwithdraw a1 2\nend\n";
  for (const char* jobs : {"-j1", "-j2"}) {
    SCOPED_TRACE(jobs);
    {
      run r({"--progress", jobs}, out_to::same_terminal);
      ASSERT_TRUE(r.started());
      r.send(input);
      r.end_input();
      ASSERT_TRUE(r.ends());
      EXPECT_EQ(r.screen, one_thread(input));
    }
    run r({"--progress", jobs}, out_to::other_terminal);
    ASSERT_TRUE(r.started());
    r.send(opening);
    ASSERT_TRUE(r.until([&] { return !frames(r.screen).empty(); })) << r.screen;
    r.send(input.substr(opening.size()));
    r.end_input();
    ASSERT_TRUE(r.ends());
    EXPECT_TRUE(erased_last(r.screen)) << r.screen;
    ASSERT_TRUE(r.until([&] { return r.other_screen.size() >= one_thread(input).size(); }));
    EXPECT_EQ(r.other_screen, one_thread(input));
  }
}

// A warning goes in the meter's place: the meter is erased first, so the
// warning starts its own line.
TEST(Terminal, WarningsStartTheirOwnLine) {
  for (const char* jobs : {"-j1", "-j2"}) {
    SCOPED_TRACE(jobs);
    run r({"--progress", "--warn", jobs}, out_to::pipe);
    ASSERT_TRUE(r.started());
    r.send(opening);
    ASSERT_TRUE(r.until([&] { return !frames(r.screen).empty(); })) << r.screen;
    r.send("depost a1 5\nend\n");
    const std::string warning = "bank: -:3:1: warning: unknown command \"depost\"";
    ASSERT_TRUE(r.until([&] { return r.screen.find(warning) != std::string::npos; })) << r.screen;
    EXPECT_NE(r.screen.find(erase + warning), std::string::npos) << r.screen;
    r.end_input();
    ASSERT_TRUE(r.ends());
    EXPECT_EQ(r.answers, one_thread(opening + "depost a1 5\nend\n"));
  }
}

// The frames drawn once bank has read all it was sent and waits for more
// show what it read: its redraws while it waits keep the count, and a
// total read past (a --size too small, as a file that grows) is all done,
// with nothing left.
TEST(Terminal, FramesWhileWaitingShowWhatWasRead) {
  std::string lots = opening;
  while (lots.size() < 1'440'000) lots += "deposit a1 1\n";
  const struct {
    std::vector<std::string> args;
    std::string shown;  // the start of every frame after the input is read
    std::string tail;   // its end
  } cases[] = {
      {{"--progress", "-j1"}, "bank: 1.4 MB  ", " MB/s"},
      {{"--progress"}, "bank: 1.4 MB  ", " MB/s"},
      {{"--progress", "--size=2880000"}, "bank: 1.4 of 2.9 MB   50%  ", " s left"},
      {{"--progress", "-j1", "--size=1MB"}, "bank: 1.4 of 1.0 MB  100%  ", "MB/s  0 s left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    run r(c.args, out_to::pipe);
    ASSERT_TRUE(r.started());
    r.send(lots);
    ASSERT_TRUE(r.read_all());
    // Two frames after that: at least one of them drawn while bank waits.
    const std::size_t seen = frames(r.screen).size();
    ASSERT_TRUE(r.until([&] { return frames(r.screen).size() >= seen + 2; })) << r.screen;
    const std::vector<std::string> f = frames(r.screen);
    for (std::size_t i = seen; i < f.size(); ++i) {
      EXPECT_EQ(f[i].rfind(c.shown, 0), 0u) << f[i];
      EXPECT_TRUE(f[i].size() >= c.tail.size() &&
                  f[i].compare(f[i].size() - c.tail.size(), c.tail.size(), c.tail) == 0)
          << f[i];
    }
    r.send("end\n0\n");
    ASSERT_TRUE(r.ends());
    EXPECT_TRUE(erased_last(r.screen));
    EXPECT_EQ(r.answers, one_thread(lots + "end\n0\n"));
  }
}

}  // namespace
