// Every answer goes out before bank waits for input, on threads too: a
// program that sends a batch and waits for its answers must get them.
//
// A writer sends megabytes, then pauses with its end of the pipe still
// open. Here the pauses are made exact: the source says a read would wait
// (its descriptor is a pipe nobody writes) until bank reads anyway, which
// it does only to wait for input. At that read everything answered before
// the pause must have been written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/cli/cli.h"
#include "console/threads/parallel.h"
#include "sources.h"

namespace bank {
namespace {

// Collects everything written, from whichever thread writes it.
struct shared_sink final : byte_sink {
  std::mutex m;
  std::string data;

  std::ptrdiff_t write(const char* buf, std::size_t size) override {
    std::lock_guard<std::mutex> lock(m);
    data.append(buf, size);
    return static_cast<std::ptrdiff_t>(size);
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(m);
    return data.size();
  }
};

// `data` in pieces of at most `chunk` bytes, pausing at each of `pauses`:
// there a read would wait, until one is made all the same. Each such read
// records how many bytes of output the sink held then.
struct paused_source final : stream_reader {
  std::string data;
  std::vector<std::size_t> pauses;  // ascending
  std::size_t chunk = 64 << 10;
  shared_sink* sink = nullptr;
  std::size_t pos = 0;
  std::size_t next_pause = 0;
  std::vector<std::size_t> held_at_pause;  // output bytes at each pause's waiting read
  int idle[2] = {-1, -1};                  // a pipe nobody writes

  paused_source() {
    if (::pipe(idle) != 0) idle[0] = idle[1] = -1;
  }
  ~paused_source() {
    for (const int fd : idle)
      if (fd >= 0) ::close(fd);
  }
  bool paused() const { return next_pause < pauses.size() && pos == pauses[next_pause]; }

  std::ptrdiff_t read(char* buf, std::size_t size) override {
    if (paused()) {
      held_at_pause.push_back(sink->size());
      ++next_pause;
    }
    std::size_t n = std::min({size, chunk, data.size() - pos});
    if (next_pause < pauses.size())
      n = std::min(n, pauses[next_pause] - pos);
    std::memcpy(buf, data.data() + pos, n);
    pos += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  int descriptor() override {
    return paused() ? idle[0] : -1;
  }
};

// What one thread has answered of `input` once it has read its first
// `size` bytes: the whole run's output on them, less the closing word a
// count that is not there yet would give.
std::size_t answered(const std::string& input, std::size_t size) {
  test::chunked_source src{input.substr(0, size)};
  test::string_sink sink;
  {
    console io(src, sink);
    run(io);
  }
  const std::string goodbye = "goodbye\n";
  if (sink.data.size() >= goodbye.size() &&
      sink.data.compare(sink.data.size() - goodbye.size(), goodbye.size(), goodbye) == 0)
    return sink.data.size() - goodbye.size();
  return sink.data.size();
}

struct paused_run {
  int status;
  std::string message;
  std::string out;
  std::vector<std::size_t> held_at_pause;  // output bytes at each pause's waiting read
};

// `input` streamed on `jobs` threads with a pause at each of `pauses`.
paused_run run_paused(const std::string& input, const std::vector<std::size_t>& pauses,
                      unsigned jobs, std::uint64_t segment, const stream_switch& when) {
  shared_sink sink;
  paused_source src;
  EXPECT_GE(src.idle[0], 0);
  src.data = input;
  src.pauses = pauses;
  src.sink = &sink;
  const stream_source in{&src,
                         "-"};
  paused_run r;
  r.status = run_streamed(in, jobs, segment, sink, r.message, when);
  r.out = std::move(sink.data);
  r.held_at_pause = std::move(src.held_at_pause);
  return r;
}

// The shape that held answers back: batches of one deposit, and pauses just
// past each 512 KiB (the segments of a stream), at 1 MiB and at 4 MiB, each
// right after a whitespace byte, so that everything before it is whole.
TEST(Answers, AllWrittenBeforeAWaitForInput) {
  std::string input;
  while (input.size() < (std::size_t{12} << 20)) input += "1 a 5 deposit a 1 end ";
  input += "0\n";
  std::vector<std::size_t> places;
  for (std::size_t k = 1; k <= 23; ++k) places.push_back(k * (std::size_t{512} << 10) + 1);
  for (const std::size_t extra : {std::size_t{1} << 20, std::size_t{4} << 20, std::size_t{4} << 20 | 7})
    places.push_back(extra);
  std::sort(places.begin(), places.end());
  std::vector<std::size_t> pauses;
  for (const std::size_t place : places) {
    const std::size_t after = input.find(' ', place) + 1;
    if (pauses.empty() || pauses.back() < after) pauses.push_back(after);
  }
  std::vector<std::size_t> expected;
  for (const std::size_t p : pauses) expected.push_back(answered(input, p));
  const std::string whole = [&] {
    test::chunked_source src{input};
    test::string_sink sink;
    {
      console io(src, sink);
      EXPECT_EQ(run(io), exit_ok);
    }
    return sink.data;
  }();
  // The race shows in some runs only: several rounds at each number of jobs,
  // the same whatever the machine (more jobs than processors take turns).
  for (const unsigned jobs : {2u, 3u, 8u}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(::testing::Message() << jobs << " jobs, round " << round);
      const paused_run r = run_paused(input, pauses, jobs, stream_segment, stream_switch{});
      EXPECT_EQ(r.status, exit_ok) << r.message;
      EXPECT_TRUE(r.out == whole) << "the output differs from one thread's";
      EXPECT_EQ(r.held_at_pause, expected);
    }
  }
}

// The same where it is most likely: segments as long as a whole number of
// batches, so that each begins at a batch, and a pause a few batches into
// each. The segment that begins there answers them and waits for input,
// maybe before the main thread has made it the head.
TEST(Answers, AllWrittenWhenASegmentWaitsAtItsStart) {
  const std::string unit = "1 a 5 deposit a 1 end ";
  std::string input;
  for (int i = 0; i < 40000; ++i) input += unit;
  input += "0\n";
  const std::uint64_t segment = unit.size() * 1000;
  const stream_switch when{unit.size() * 2000, UINT64_MAX, 0, 1};
  std::vector<std::size_t> pauses;
  for (std::size_t at = when.alone + segment; at + segment < input.size(); at += segment)
    pauses.push_back(at + 3 * unit.size());
  std::vector<std::size_t> expected;
  for (const std::size_t p : pauses) expected.push_back(answered(input, p));
  for (const unsigned jobs : {2u, 3u}) {
    for (int round = 0; round < 150; ++round) {
      SCOPED_TRACE(::testing::Message() << jobs << " jobs, round " << round);
      const paused_run r = run_paused(input, pauses, jobs, segment, when);
      EXPECT_EQ(r.status, exit_ok) << r.message;
      ASSERT_EQ(r.held_at_pause, expected) << "output bytes at each pause";
    }
  }
}

}  // namespace
}  // namespace bank
