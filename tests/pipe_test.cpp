// The real binary driven over pipes one command at a time, as another
// program would drive it: each answer must arrive before bank waits for the
// next command.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class bank_process {
 public:
  bank_process() {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      execl(BANK_EXE, BANK_EXE, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  ~bank_process() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  void send(const std::string& s) {
    ASSERT_EQ(write(to_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  void close_input() {
    close(to_);
    to_ = -1;
  }

  // Reads until `lines` line feeds have come, or fails after the timeout.
  std::string receive(int lines, int timeout_ms = 10000) {
    std::string got;
    while (lines > 0) {
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) {
        ADD_FAILURE() << "no answer within " << timeout_ms << " ms; got so far: " << got;
        return got;
      }
      char c;
      if (read(from_, &c, 1) != 1) {
        ADD_FAILURE() << "output ended; got so far: " << got;
        return got;
      }
      got += c;
      if (c == '\n') --lines;
    }
    return got;
  }

  int wait_status() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool reaped_ = false;
};

TEST(Pipe, EachCommandIsAnsweredBeforeTheNextIsSent) {
  bank_process bank;
  ASSERT_TRUE(bank.started());
  bank.send("2\nalice1 100\nbob2 0\ndeposit alice1 5\n");
  EXPECT_EQ(bank.receive(2), "deposit 5.000000: ok\nzustatek 105.000000\n");
  bank.send("transfer alice1 bob2 10\n");
  EXPECT_EQ(bank.receive(2), "transfer 10.000000: interbank\nzustatek 95.000000\n");
  // A command split across two writes is answered once it is whole.
  bank.send("withdraw alice1 9");
  bank.send("5\n");
  EXPECT_EQ(bank.receive(2), "withdraw 95.000000: ok\nzustatek 0.000000\n");
  bank.send("end\n");
  EXPECT_EQ(bank.receive(2), "end\n\n");
  bank.send("0\n");
  EXPECT_EQ(bank.receive(1), "goodbye\n");
  bank.close_input();
  EXPECT_EQ(bank.wait_status(), 0);
}

}  // namespace
