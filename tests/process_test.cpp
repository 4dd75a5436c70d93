// The real binary as a process: driven over pipes one command at a time, as
// another program would drive it, and fed inputs that are large in ways that
// must not make its memory grow.
#include <gtest/gtest.h>

#include "base/portable.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/threads/parallel.h"
#include "model.h"
#include "shadow.h"
#include "sources.h"


namespace {

using bank::test::read_file;

// waitpid with a bound: a child that does not end within `seconds` is
// killed, so that a hung bank fails its test instead of blocking the suite.
// The exit status, or -1 when it did not exit by itself.
int wait_bounded(pid_t pid, int seconds = 120) {
  int status = 0;
  for (int waited_ms = 0;; waited_ms += 10) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (waited_ms >= seconds * 1000) {
      ADD_FAILURE() << "bank did not end within " << seconds << " s";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// write(2) to a pipe whose reader may have ended: EPIPE then, not the
// signal that would end the test.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_signal;
  sigset_t before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const ssize_t n = write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE) {
    const timespec now{};
    sigtimedwait(&pipe_signal, nullptr, &now);  // the signal it raised
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return n;
}

class bank_process {
 public:
  // How long one wait for bank lasts before it counts as hung: far longer
  // than any answer takes on a machine busy with other work (these tests
  // take under a second there), and only once: after a wait that ran out,
  // every later one fails at once, so a hung bank fails its test in about
  // this long however many waits are left.
  static constexpr int limit_ms = 30000;

  explicit bank_process(bool nonblocking = false) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    if (nonblocking) {
      // The flag belongs to the open pipe, which bank's descriptors share.
      fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
      fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
    }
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
    // Written without blocking, so that send() can take answers meanwhile.
    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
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

  // Writes all of `s`. What bank answers meanwhile is kept for the next
  // receive, so that a bank that answers more than the test expects cannot
  // leave both sides waiting on full pipes: the test fails instead, when
  // bank takes no input for `timeout_ms` or its answers pass kept_limit.
  void send(const std::string& s, int timeout_ms = limit_ms) {
    std::size_t done = 0;
    while (done < s.size()) {
      if (hung_) {
        ADD_FAILURE() << "not sent: bank hung before";
        return;
      }
      pollfd p[2] = {{to_, POLLOUT, 0}, {output_ended_ ? -1 : from_, POLLIN, 0}};
      if (poll(p, 2, timeout_ms) <= 0) {
        ADD_FAILURE() << "input not taken within " << timeout_ms << " ms, " << done << " of "
                      << s.size() << " bytes sent";
        hung_ = true;
        return;
      }
      if ((p[1].revents & (POLLIN | POLLHUP)) != 0 && !keep_output()) return;
      if ((p[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        const ssize_t n = write_no_sigpipe(to_, s.data() + done, s.size() - done);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
          ADD_FAILURE() << "input refused: " << std::strerror(errno);
          return;
        }
        done += static_cast<std::size_t>(n);
      }
    }
  }

  void close_input() {
    close(to_);
    to_ = -1;
  }

  // Reads until `lines` line feeds have come, or fails after the timeout.
  std::string receive(int lines, int timeout_ms = limit_ms) {
    std::string got;
    while (lines > 0) {
      if (kept_at_ == kept_.size() && !wait_output(timeout_ms, got.size())) return got;
      const char c = kept_[kept_at_++];
      got += c;
      if (c == '\n') --lines;
    }
    return got;
  }

  // Exactly `bytes` bytes: the caller knows nothing more is coming.
  std::string receive_bytes(std::size_t bytes, int timeout_ms = limit_ms) {
    std::string got;
    while (got.size() < bytes) {
      if (kept_at_ == kept_.size() && !wait_output(timeout_ms, got.size())) break;
      const std::size_t n = std::min(bytes - got.size(), kept_.size() - kept_at_);
      got.append(kept_, kept_at_, n);
      kept_at_ += n;
    }
    return got;
  }

  int wait_status() {
    reaped_ = true;
    return wait_bounded(pid_, hung_ ? 0 : limit_ms / 1000);
  }

 private:
  // Takes what bank has written into kept_, or marks its output ended;
  // false, with a failure, when kept_ would pass kept_limit.
  bool keep_output() {
    if (kept_at_ == kept_.size()) {
      kept_.clear();
      kept_at_ = 0;
    }
    char block[65536];
    const ssize_t n = read(from_, block, sizeof block);
    if (n <= 0) {
      output_ended_ = true;
      return true;
    }
    if (kept_.size() - kept_at_ + static_cast<std::size_t>(n) > kept_limit) {
      ADD_FAILURE() << "more than " << kept_limit << " bytes of answers not asked for";
      return false;
    }
    kept_.append(block, static_cast<std::size_t>(n));
    return true;
  }

  // Waits for more output; `so_far` bytes of the answer have come.
  bool wait_output(int timeout_ms, std::size_t so_far) {
    if (!output_ended_) {
      if (hung_) {
        ADD_FAILURE() << "no answer waited for: bank hung before, " << so_far << " bytes of it came";
        return false;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) {
        ADD_FAILURE() << "no answer within " << timeout_ms << " ms, " << so_far
                      << " bytes of it came";
        hung_ = true;
        return false;
      }
      if (!keep_output()) return false;
      if (!output_ended_) return true;
    }
    ADD_FAILURE() << "output ended after " << so_far << " bytes of the answer";
    return false;
  }

  static constexpr std::size_t kept_limit = std::size_t{64} << 20;

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool reaped_ = false;
  bool output_ended_ = false;
  bool hung_ = false;  // a wait ran out
  std::string kept_;         // output read and not yet received
  std::size_t kept_at_ = 0;  // where the unreceived part begins
};

// Descriptors handed over non-blocking are waited for: input that is not
// there yet, and output that the pipe cannot take yet, are neither errors
// nor the end.
TEST(Pipe, NonBlockingDescriptors) {
  bank_process bank(/*nonblocking=*/true);
  ASSERT_TRUE(bank.started());
  bank.send("1\na1 0\n");
  usleep(100000);  // bank finds no input for a while
  // Input that fits in the pipe, output that does not.
  std::string input;
  std::string expected;
  for (int i = 0; i < 4000; ++i) {
    input += "deposit a1 1\n";
    expected += "deposit 1.000000: ok\nzustatek " + std::to_string(i + 1) + ".000000\n";
  }
  ASSERT_LT(input.size(), 60000u);
  ASSERT_GT(expected.size(), 100000u);
  bank.send(input + "end\n0\n");
  usleep(100000);  // bank finds the output pipe full for a while
  bank.close_input();
  EXPECT_EQ(bank.receive(8000 + 3), expected + "end\n\ngoodbye\n");
  EXPECT_EQ(bank.wait_status(), 0);
}

// Ends the batch and the run, each answered at once, and bank exits with 0.
void end_the_run(bank_process& bank) {
  bank.send("end\n");
  EXPECT_EQ(bank.receive(2), "end\n\n");
  bank.send("0\n");
  EXPECT_EQ(bank.receive(1), "goodbye\n");
  bank.close_input();
  EXPECT_EQ(bank.wait_status(), 0);
}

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
  end_the_run(bank);
}

// Past the part of a stream that runs on one thread and the first segments
// of the threads: batches, each answered before the next is sent, then
// single commands, each answered at once.
TEST(Pipe, AnsweredAtOnceAfterMegabytesOnThreads) {
  bank_process bank;
  ASSERT_TRUE(bank.started());
  std::string batch = "1\na1 0\n";
  std::string answers;
  for (int i = 0; i < 1000; ++i) {
    batch += "deposit a1 1\n";
    answers += "deposit 1.000000: ok\nzustatek " + std::to_string(i + 1) + ".000000\n";
  }
  batch += "end\n";
  answers += "end\n\n";
  const std::size_t rounds = bank::stream_alone / batch.size() + 120;
  for (std::size_t round = 0; round < rounds; ++round) {
    bank.send(batch);
    ASSERT_EQ(bank.receive_bytes(answers.size()), answers) << "round " << round;
  }
  bank.send("2\nalice1 100\nbob2 0\n");
  for (int i = 1; i <= 5; ++i) {
    bank.send("withdraw alice1 10\n");
    EXPECT_EQ(bank.receive(2), "withdraw 10.000000: ok\nzustatek " + std::to_string(100 - 10 * i) +
                                   ".000000\n");
  }
  end_the_run(bank);
}

// A writer far ahead, then one that waits for each answer: megabytes sent
// at once (batches of accounts alone, answered by a few bytes, so that
// neither side waits on the other), which put the stream on threads
// before its first 4 MiB, then single commands, each answered at once.
TEST(Pipe, AnsweredAtOnceAfterAWriterFarAhead) {
  bank_process bank;
  ASSERT_TRUE(bank.started());
  std::string batch = "1000\n";
  for (int i = 0; i < 1000; ++i) batch += "a" + std::to_string(i) + " 1\n";
  batch += "end\n";
  std::string input;
  std::string answers;
  while (input.size() < 3 * bank::stream_early) {
    input += batch;
    answers += "end\n\n";
  }
  bank.send(input);
  ASSERT_EQ(bank.receive_bytes(answers.size()), answers);
  bank.send("2\nalice1 100\nbob2 0\n");
  for (int i = 1; i <= 5; ++i) {
    bank.send("withdraw alice1 10\n");
    EXPECT_EQ(bank.receive(2), "withdraw 10.000000: ok\nzustatek " + std::to_string(100 - 10 * i) +
                                   ".000000\n");
  }
  end_the_run(bank);
}

struct finished {
  int status = -1;
  long peak_kib = 0;  // peak resident memory
  long page_faults = 0;  // minor ones: pages touched for the first time
  std::string out;
  std::string err;
};

// Runs bank with `args` on `input`, a regular file on its standard input,
// with its output in files. Its peak memory comes from /usr/bin/time, which
// starts it afresh: a child forked from this test would count the test's
// own memory as its peak. With `address_space`, bank may map at most that
// many bytes.
finished run_bank(const std::string& input, rlim_t address_space = RLIM_INFINITY,
                  const std::vector<std::string>& args = {}) {
  // Tests run in parallel processes: each needs files of its own.
  const std::string dir = ::testing::TempDir() + "bank_" + std::to_string(getpid()) + "_";
  const std::string in = dir + "bank_in", out = dir + "bank_out", err = dir + "bank_err",
                    rss = dir + "bank_rss";
  std::ofstream(in, std::ios::binary) << input;
  std::vector<const char*> argv;
  if (address_space == RLIM_INFINITY) argv = {"time", "-f", "%M %R", "-o", rss.c_str()};
  argv.push_back(BANK_EXE);
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  finished f;
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i < 0 || o < 0 || e < 0) _exit(126);
    dup2(i, STDIN_FILENO);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    if (address_space != RLIM_INFINITY) {
      const rlimit limit{address_space, address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
      execv(BANK_EXE, const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    execv("/usr/bin/time", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  f.status = wait_bounded(pid);
  // The figure is the last line; a failed command's status line comes first.
  const std::string report = read_file(rss);
  const auto nl = report.find_last_of('\n', report.size() >= 2 ? report.size() - 2 : 0);
  char* after_peak = nullptr;
  f.peak_kib = std::strtol(report.c_str() + (nl == std::string::npos ? 0 : nl + 1), &after_peak, 10);
  f.page_faults = std::strtol(after_peak, nullptr, 10);
  f.out = read_file(out);
  f.err = read_file(err);
  for (const auto& path : {in, out, err, rss}) std::remove(path.c_str());
  return f;
}

// Memory must follow what was actually read, never the size of the input.
void expect_peak_below(const finished& f, long kib) {
#ifndef BANK_SHADOW
  EXPECT_GT(f.peak_kib, 0);
  EXPECT_LT(f.peak_kib, kib);
#else
  (void)f;
  (void)kib;  // the sanitizer's own memory would swamp the figure
#endif
}

// What a run may take besides what its input makes it keep, on `jobs`
// threads: a base, and so much per job. One thread takes about 3.4 MiB.
// Threads add each worker's console and the output buffers of the segments
// in flight, cut from slabs of 2 MiB, so the peak climbs a slab at a time,
// the more so the more jobs there are and the longer the head is kept from
// its turn: on small batches it came to at most 5.6 MiB on 2 jobs, 9.8 on
// 3, 9.9 on 4 and 12.1 on 15, with every processor busy with other work.
// The allowance leaves a slab or more above each, and room on 4 jobs for
// every answer of a million batches held at once. (README's bound, one
// thread and 5 MiB a job, is for output that fills what the jobs may hold;
// these inputs write little.)
long allowance_kib(int jobs) { return 6144 + 2048L * jobs; }

// The job counts each input is run at: one thread, and four. Where fewer
// processors are available, or a file is too small to pay for four, bank
// takes fewer jobs, which take less memory, so the bound for four holds on
// any machine.
constexpr int job_counts[] = {1, 4};

// Runs `input` at each of job_counts and checks that its peak stays below
// `keep_kib` plus the allowance for that many jobs; `check` looks at each
// run's outcome.
template <class Check>
void expect_peaks(const std::string& input, long keep_kib, Check check) {
  for (const int jobs : job_counts) {
    SCOPED_TRACE(::testing::Message() << "-j " << jobs);
    const finished f = run_bank(input, RLIM_INFINITY, {"-j", std::to_string(jobs)});
    check(f);
    expect_peak_below(f, keep_kib + allowance_kib(jobs));
  }
}

TEST(Limits, LongWord) {
  const std::string word(20 << 20, 'w');
  // The word in the buffer and its copy in the account: the buffer grows in
  // place, and its pages beyond the word are never touched.
  expect_peaks("1 a1 1 create " + word + " deposit " + word + " 5 end 0", 5 * (20 << 10) / 2,
               [](const finished& f) {
                 EXPECT_EQ(f.status, 0);
                 EXPECT_EQ(f.out,
                           "create: ok\nzustatek 1.000000\ndeposit 5.000000: ok\nzustatek 1.000000\nend\n\ngoodbye\n");
               });
}

// A number glued to what follows it ends where it cannot go on: after the
// closing 0, 60 MB of NUL bytes are never read into memory.
TEST(Limits, GluedTail) {
  expect_peaks("1 a1 1 end 0" + std::string(60 << 20, '\0'), 0, [](const finished& f) {
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, "end\n\ngoodbye\n");
  });
}

// Running out of memory is a clean failure: the lines produced before it
// are written, then a message and status 2, not a signal.
TEST(Limits, OutOfMemory) {
#ifdef BANK_SHADOW
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#endif
  const std::string input = "1 a1 1 deposit a1 2 withdraw a1 1 create " + std::string(96 << 20, 'w') + " end 0";
  for (const int jobs : job_counts) {
    SCOPED_TRACE(::testing::Message() << "-j " << jobs);
    const finished f = run_bank(input, 64 << 20, {"-j", std::to_string(jobs)});
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.out, "deposit 2.000000: ok\nzustatek 3.000000\nwithdraw 1.000000: ok\nzustatek 2.000000\n");
    EXPECT_EQ(f.err, "bank: out of memory\n");
  }
}

// 11 MB of batches, nothing of which need be kept once its batch ends.
TEST(Limits, MillionBatches) {
  std::string input;
  for (int i = 0; i < 1000000; ++i) input += "1 a1 1 end\n";
  input += "0\n";
  const std::string expected = bank::test::model::run(input).out;
  expect_peaks(input, 0, [&](const finished& f) {
    EXPECT_EQ(f.status, 0);
    EXPECT_TRUE(f.out == expected) << "the output differs from the model's";
  });
}

// A batch of a million accounts with short names: a few dozen bytes each,
// with their index.
TEST(Limits, MillionAccounts) {
  std::string input = "1000000\n";
  for (int i = 0; i < 1000000; ++i) input += "acct" + std::to_string(i) + " 1000\n";
  input += "deposit acct999999 1 transfer acct0 acct500000 2 end 0\n";
  expect_peaks(input, 50 << 10, [](const finished& f) {
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out,
              "deposit 1.000000: ok\nzustatek 1000.000000\ntransfer 2.000000: ok\nzustatek 998.000000\n"
              "end\n\ngoodbye\n");
  });
}

// A declared count reserves nothing: the run ends where the input does.
TEST(Limits, DeclaredCountIsNotAllocated) {
  expect_peaks("2000000000 a1 1 b2 2 c3 3\n", 0, [](const finished& f) {
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "bank: -:2:1: expected an account name, found end of input\n");
  });
}

// A regular file of several segments runs on threads by default. Whatever
// region of it holds a bad token, or wherever it is cut short, the output,
// the message and the status are those of one thread; an honest file gives
// the model's output.
TEST(Threads, FaultsInEveryRegionAsOnOneThread) {
  std::string input;
  std::mt19937_64 rng(5);
  while (input.size() < (std::size_t{9} << 19)) {  // 4.5 MiB: three segments and a bit
    const std::uint64_t accounts = 1 + rng() % 40;
    input += std::to_string(accounts) + "\n";
    for (std::uint64_t k = 0; k < accounts; ++k) input += "a" + std::to_string(k) + " " + std::to_string(rng() % 1000) + ".5\n";
    for (int c = static_cast<int>(rng() % 300); c > 0; --c) {
      const std::string name = "a" + std::to_string(rng() % accounts);
      switch (rng() % 4) {
        case 0:
          input += "deposit " + name + " " + std::to_string(rng() % 100) + ".25\n";
          break;
        case 1:
          input += "withdraw " + name + " " + std::to_string(rng() % 100) + "\n";
          break;
        case 2:
          input += "transfer " + name + " a" + std::to_string(rng() % accounts) + " 1.75\n";
          break;
        default:
          input += "create end\n";  // an account named end
      }
    }
    input += "end\n";
  }
  input += "0\n";
  const finished honest = run_bank(input, RLIM_INFINITY, {"-j", "2"});
  EXPECT_EQ(honest.status, 0) << honest.err;
  EXPECT_TRUE(honest.out == bank::test::model::run(input).out) << "the output differs from the model's";
  // Around the first cuts, at the start, in the middle and at the end.
  const std::size_t segment = std::size_t{2} << 20;
  std::vector<std::size_t> places = {0, 100, segment - 40, segment + 10, 2 * segment - 30,
                                     2 * segment + 5, input.size() / 2, input.size() - 30};
  for (int i = 0; i < 2; ++i) places.push_back(rng() % input.size());
  for (const std::size_t place : places) {
    // The first amount at or after the place spoiled, and the file cut there.
    std::size_t command = input.find("deposit ", place);
    if (command == std::string::npos) command = input.rfind("deposit ");
    std::string spoiled = input;
    spoiled[input.find(' ', command + 8) + 1] = '?';
    for (const std::string& bad : {spoiled, input.substr(0, place)}) {
      SCOPED_TRACE(::testing::Message() << "at " << place << (&bad == &spoiled ? ", spoiled" : ", cut"));
      const finished one = run_bank(bad, RLIM_INFINITY, {"-j", "1"});
      if (&bad == &spoiled) {
        EXPECT_EQ(one.status, 1);
        EXPECT_NE(one.err.find("expected an amount, found \"?"), std::string::npos) << one.err;
      }
      for (const char* jobs : {"2", "3"}) {
        if (&bad != &spoiled && jobs[0] == '3') continue;  // cuts: two jobs are enough
        const finished many = run_bank(bad, RLIM_INFINITY, {"-j", jobs});
        EXPECT_EQ(many.status, one.status) << jobs << " jobs";
        EXPECT_EQ(many.err, one.err) << jobs << " jobs";
        EXPECT_TRUE(many.out == one.out) << jobs << " jobs: the output differs from one thread's";
      }
    }
  }
}

// Batches with words of 5 MiB, past what a worker keeps of its buffer from
// one segment to the next, in the shapes that cost the threads most: their
// output is one thread's, and where the word is the reader's alone (no
// account keeps a copy, whose fresh pages come in huge ones or not as the
// system has them, on one thread as on many) they touch about as many
// fresh pages as one thread does, not a word's worth for every segment,
// which they did when each segment grew its buffer from small again.
// Files of 40 and 160 MB.
TEST(Threads, LongWordsCostWhatTheyCostOnOneThread) {
  const std::string word(5 << 20, 'w');
  const struct {
    std::string batch;
    bool reader_alone;
  } shapes[] = {
      {"1\na 0\ndeposit " + word + " 1\nend\n", true},
      {"1\na 0\ndeposit a 1" + std::string(5 << 20, ' ') + "deposit a 1\nend\n", true},
      {"1\n" + word + " 0\ndeposit " + word + " 1\nend\n", false},
  };
  [[maybe_unused]] constexpr long word_pages = (5 << 20) / 4096;  // not looked at under a sanitizer
  for (const auto& shape : shapes) {
    for (const std::size_t batches : {std::size_t{8}, std::size_t{32}}) {
      SCOPED_TRACE(::testing::Message() << batches << " batches of " << shape.batch.substr(0, 12));
      std::string input;
      for (std::size_t k = 0; k < batches; ++k) input += shape.batch;
      input += "0\n";
      const finished one = run_bank(input, RLIM_INFINITY, {"-j", "1"});
      const finished many = run_bank(input, RLIM_INFINITY, {"-j", "4"});
      ASSERT_EQ(one.status, 0);
      EXPECT_EQ(many.status, 0);
      EXPECT_TRUE(many.out == one.out) << "the output differs from one thread's";
#ifndef BANK_SHADOW
      // The threads' own start (stacks, output buffers) and a word or two
      // for the jobs, whatever the batches. The portable build grows a
      // buffer by copying it into a new one (no mremap), which faults the
      // new one in whole while the old is still there: two words more.
      if (shape.reader_alone) {
        constexpr long words = BANK_PORTABLE ? 5 : 3;
        EXPECT_LT(many.page_faults, one.page_faults + words * word_pages);
      }
      EXPECT_LT(many.peak_kib, one.peak_kib + (5 << 10) * 4 + allowance_kib(4));
#endif
    }
  }
}

// Under an address-space limit, at sizes from where nothing can start to
// where everything fits, the threads never crash: the default completes
// wherever one thread does (the threads give back the address space they
// took), and otherwise ends with "out of memory", status 2 and a
// line-ended prefix of the whole output.
TEST(Threads, MemoryLimitsAsOnOneThread) {
#ifdef BANK_SHADOW
  GTEST_SKIP() << "the sanitizer reserves more address space than the limits";
#endif
  // Batches around one with a long word: the threads start, the segment
  // with the word runs short of memory, and one thread takes over, which
  // needs the room the threads had: their stacks at the small limits, the
  // heaps the C library would have kept for them at the large ones.
  std::string batches;
  while (batches.size() < (std::size_t{3} << 20)) {
    batches += "3 a1 10 b2 20 c1 30\n";
    for (int c = 0; c < 200; ++c) batches += "deposit a1 1.5 transfer a1 b2 2 create n" + std::to_string(c) + "\n";
    batches += "end\n";
  }
  const struct {
    std::size_t word;
    std::vector<rlim_t> mib;
  } sweeps[] = {{std::size_t{4} << 20, {8, 16, 20, 24, 28, 32, 40, 48, 64}},
                {std::size_t{32} << 20, {128, 144, 160, 192, 224}}};
  for (const auto& sweep : sweeps) {
    const std::string input =
        batches + "1 a1 5 create " + std::string(sweep.word, 'w') + " deposit a1 1 end\n" + batches + "0\n";
    const finished whole = run_bank(input, RLIM_INFINITY, {"-j", "1"});
    ASSERT_EQ(whole.status, 0);
    int completed = 0;
    for (const rlim_t mib : sweep.mib) {
      const rlim_t limit = mib << 20;
      const finished one = run_bank(input, limit, {"-j", "1"});
      const finished many = run_bank(input, limit, {"-j", "2"});
      SCOPED_TRACE(::testing::Message() << "a word of " << (sweep.word >> 20) << " MiB, " << mib
                                        << " MiB: one thread " << one.status << " " << one.err
                                        << ", two " << many.status << " " << many.err);
      for (const finished* f : {&one, &many}) {
        ASSERT_TRUE(f->status == 0 || f->status == 2);
        if (f->status == 0) {
          EXPECT_TRUE(f->out == whole.out);
        } else {
          EXPECT_EQ(f->err, "bank: out of memory\n");
          EXPECT_TRUE(f->out.empty() || f->out.back() == '\n');
          EXPECT_TRUE(whole.out.compare(0, f->out.size(), f->out) == 0) << "not a prefix of the whole output";
        }
      }
      if (one.status == 0) {
        EXPECT_EQ(many.status, 0);
        ++completed;
      }
    }
    EXPECT_GT(completed, 0);
  }
}

// The memory a run on threads takes beyond one thread's, in KiB, stays
// within the bound README states, 8 MiB and 2 MiB for each job asked for
// (fewer may run, on fewer processors or a smaller file, and fewer take
// less).
long threads_bound_kib(int jobs) { return 8192 + 2048L * jobs; }

struct measured {
  int status = -1;
  long peak_kib = 0;
  std::uint64_t bytes = 0;  // of output
  std::uint64_t hash = 0;   // of the output, eight bytes at a time
};

// Runs bank with `args` on the file at `path`: as its standard input, or
// through a pipe this test writes it into (`input` is its content). Its
// output goes into a pipe that this test reads as fast as it comes, and is
// hashed; its peak memory comes from /usr/bin/time, as run_bank's does.
measured run_measured(const std::string& path, const std::string& input, bool piped,
                      const std::vector<std::string>& args) {
  const std::string rss = ::testing::TempDir() + "bank_" + std::to_string(getpid()) + "_measured_rss";
  std::vector<const char*> argv = {"time", "-f", "%M", "-o", rss.c_str(), BANK_EXE};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  measured m;
  int out[2];
  int in[2] = {-1, -1};
  if (pipe(out) != 0 || (piped && pipe(in) != 0)) {
    ADD_FAILURE() << "no pipe";
    return m;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = piped ? in[0] : open(path.c_str(), O_RDONLY);
    const int e = open("/dev/null", O_WRONLY);
    if (i < 0 || e < 0) _exit(126);
    dup2(i, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    for (const int fd : {i, e, out[0], out[1], in[1]}) {
      if (fd > STDERR_FILENO) close(fd);
    }
    execv("/usr/bin/time", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(out[1]);
  std::size_t sent = input.size();
  if (piped) {
    close(in[0]);
    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
    sent = 0;
  }
  std::vector<char> block(std::size_t{1} << 20);
  std::uint64_t h = 0x9e3779b97f4a7c15ull;
  std::size_t odd = 0;  // bytes of the last read that did not fill eight
  std::uint64_t tail = 0;
  for (;;) {
    pollfd p[2] = {{out[0], POLLIN, 0}, {sent < input.size() ? in[1] : -1, POLLOUT, 0}};
    if (poll(p, 2, 60000) <= 0) {
      ADD_FAILURE() << "bank took no input and gave no output for a minute";
      kill(pid, SIGKILL);
      break;
    }
    if ((p[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = write_no_sigpipe(in[1], input.data() + sent, std::min<std::size_t>(input.size() - sent, 1 << 20));
      if (n < 0 && errno != EAGAIN && errno != EINTR) sent = input.size();  // bank has gone
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (sent == input.size()) close(in[1]);
    }
    if ((p[0].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t n = read(out[0], block.data(), block.size());
      if (n <= 0) break;
      m.bytes += static_cast<std::uint64_t>(n);
      for (ssize_t k = 0; k < n; ++k) {
        tail = tail << 8 | static_cast<unsigned char>(block[static_cast<std::size_t>(k)]);
        if (++odd == 8) {
          h = (h ^ tail) * 0xff51afd7ed558ccdull;
          odd = 0;
          tail = 0;
        }
      }
    }
  }
  if (piped && sent < input.size()) close(in[1]);
  close(out[0]);
  m.hash = (h ^ tail ^ odd) * 0xc4ceb9fe1a85ec53ull;
  m.status = wait_bounded(pid);
  const std::string report = read_file(rss);
  const auto nl = report.find_last_of('\n', report.size() >= 2 ? report.size() - 2 : 0);
  m.peak_kib = std::atol(report.c_str() + (nl == std::string::npos ? 0 : nl + 1));
  std::remove(rss.c_str());
  return m;
}

// Batches of ten accounts and 2,000 commands each, as bench/gen.cpp's mix,
// to `size` bytes at least; without the closing 0.
std::string mixed_batches(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s;
  while (s.size() < size) {
    s += "10\n";
    for (int a = 0; a < 10; ++a) s += "acct" + std::to_string(a) + " " + std::to_string(rng() % 50000) + ".5\n";
    for (int c = 0; c < 2000; ++c) {
      const std::string x = "acct" + std::to_string(rng() % 10);
      const std::string y = "acct" + std::to_string(rng() % 10);
      const std::string amount = std::to_string(rng() % 500) + (rng() % 2 ? ".25" : "");
      switch (rng() % 3) {
        case 0: s += "deposit " + x + " " + amount + "\n"; break;
        case 1: s += "withdraw " + x + " " + amount + "\n"; break;
        default: s += "transfer " + x + " " + y + " " + amount + "\n"; break;
      }
    }
    s += "end\n";
  }
  return s;
}

// `unit` repeated after `head` to `size` bytes, then `tail`.
std::string repeated(const std::string& head, const std::string& unit, std::size_t size,
                     const std::string& tail) {
  std::string s = head;
  s.reserve(size + unit.size() + tail.size());
  while (s.size() < size) s += unit;
  return s + tail;
}

// Whatever the input, read as a file or through a pipe, at a size and at
// four times it, a run on threads takes at most the stated bound more than
// one thread at its peak, and writes what one thread writes. The inputs:
// honest batches (bench/gen.cpp's mix); batches whose short words each
// write a long balance line, so that what the segments hold fills their
// budget; and three where guesses at the cuts read what is not there: a
// batch of accounts named 5 and end, whose commands `transfer 5 end 1`
// look like batches of one account from a wrong cut, and `transfer 5 end
// 2000000` every 64 KiB like a batch of two million, after 5 MiB of honest
// batches; the same with the fake accounts four bytes long (`a 1`), each
// of which the honest run answers as a word that is no command; honest
// batches of 20,000 accounts, whose records the segments ahead of their
// turn keep; and batches of 30,000 accounts worth 1e37 followed by words
// that are no command, so that a segment ahead of its turn holds its
// batch's records and its long balance lines at once.
TEST(Limits, ThreadsStayWithinTheirBound) {
#ifdef BANK_SHADOW
  GTEST_SKIP() << "the sanitizer's shadow memory would swamp the figures";
#endif
  const std::size_t mib = std::size_t{1} << 20;
  std::string loud = "1\na 1e37\n";
  for (int i = 0; i < 16384; ++i) loud += "x\n";
  loud += "end\n";
  std::string fake_line;
  for (int i = 0; i < 3854; ++i) fake_line += "transfer 5 end 1\n";
  fake_line += "transfer 5 end 2000000\n";
  std::string fake_pairs;
  for (int i = 0; i < 16383; ++i) fake_pairs += "a 1 ";
  fake_pairs += "deposit end 2000000\n";
  std::string wide = "20000\n";
  for (int a = 0; a < 20000; ++a) wide += "acct" + std::to_string(a) + " 100\n";
  for (int c = 0; c < 20000; ++c)
    wide += c % 3 ? "deposit acct" + std::to_string(c) + " 2\n"
                  : "transfer acct" + std::to_string(c) + " acct" + std::to_string(19999 - c) + " 1\n";
  wide += "end\n";
  std::string rich = "30000\n";
  for (int a = 0; a < 30000; ++a) rich += "a" + std::to_string(a) + " 1e37\n";
  for (int i = 0; i < 150000; ++i) rich += "x\n";
  rich += "end\n";
  const std::string honest = mixed_batches(5 * mib, 1);
  const struct {
    const char* name;
    std::size_t size;  // the smaller size
    std::function<std::string(std::size_t)> make;
  } shapes[] = {
      {"honest batches", 16 * mib, [](std::size_t n) { return mixed_batches(n, 2) + "0\n"; }},
      {"loud batches", 4 * mib, [&](std::size_t n) { return repeated("", loud, n, "0\n"); }},
      {"fake counts", 16 * mib,
       [&](std::size_t n) { return repeated(honest + "2 5 1000 end 1000\n", fake_line, n, "end\n0\n"); }},
      {"fake counts of short pairs", 4 * mib,
       [&](std::size_t n) { return repeated(honest + "2 x 1 end 5\n", fake_pairs, n, "end\n0\n"); }},
      {"large batches", 16 * mib, [&](std::size_t n) { return repeated("", wide, n, "0\n"); }},
      {"large loud batches", 8 * mib, [&](std::size_t n) { return repeated("", rich, n, "0\n"); }},
  };
  const std::string path = ::testing::TempDir() + "bank_" + std::to_string(getpid()) + "_bound_in";
  for (const auto& shape : shapes) {
    for (const std::size_t size : {shape.size, 4 * shape.size}) {
      const std::string input = shape.make(size);
      std::ofstream(path, std::ios::binary) << input;
      for (const bool piped : {false, true}) {
        SCOPED_TRACE(::testing::Message() << shape.name << ", " << (input.size() >> 20) << " MiB"
                                          << (piped ? " through a pipe" : " as a file"));
        const measured one = run_measured(path, input, piped, {"-j", "1"});
        ASSERT_EQ(one.status, 0);
        ASSERT_GT(one.peak_kib, 0);
        for (const int jobs : {2, 4, 8, 14}) {
          SCOPED_TRACE(::testing::Message() << "-j " << jobs);
          const measured many = run_measured(path, input, piped, {"-j", std::to_string(jobs)});
          EXPECT_EQ(many.status, 0);
          EXPECT_EQ(many.bytes, one.bytes);
          EXPECT_EQ(many.hash, one.hash) << "the output differs from one thread's";
          EXPECT_LE(many.peak_kib - one.peak_kib, threads_bound_kib(jobs))
              << "one thread " << one.peak_kib << " KiB, " << jobs << " jobs " << many.peak_kib << " KiB";
        }
      }
    }
  }
  std::remove(path.c_str());
}

}  // namespace
