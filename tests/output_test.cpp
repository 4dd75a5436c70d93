// The output as one writer leaves it, on one thread and on threads: one
// write at a time, in order, so that a file that stops taking bytes holds a
// prefix of the whole output; and each warning right after the output of
// the commands before its word, as in a file that takes standard output and
// standard error both (`> log 2>&1`).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/cli/cli.h"
#include "console/run/driver.h"
#include "console/threads/parallel.h"
#include "console/threads/sizes.h"
#include "sources.h"

namespace bank {
namespace {

// A file that gets both streams, as `> log 2>&1` makes it: every write goes
// to its end. It refuses bytes at or past `room` (ENOSPC), taking what fits
// of a write that reaches there, or, `whole`, refusing such a write whole.
// Every other write takes only an odd few bytes, as a file may. A write
// while another is under way is noted: with one offset, it would land
// anywhere.
struct log_file final : byte_sink, warning_sink {
  explicit log_file(std::uint64_t most = UINT64_MAX, bool all_or_none = false, bool some = true)
      : room(most), whole(all_or_none), in_part(some) {}
  std::string data;
  // A regular file, which the log starts `at` bytes into; -1: a pipe.
  std::int64_t at = -1;
  std::vector<std::uint64_t> ends;  // where each write ended, in the file
  std::size_t largest = 0;          // the most bytes a write took
  std::uint64_t room;
  bool whole;
  bool in_part;  // every other write takes only a few bytes
  std::size_t writes = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  std::ptrdiff_t take(const char* buf, std::size_t n) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    if (++writes % 2 == 0 && in_part) n = std::min<std::size_t>(n, 4099);
    std::ptrdiff_t took = -1;
    if (data.size() < room && !(whole && data.size() + n > room)) {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(n, room - data.size()));
      data.append(buf, n);
      took = static_cast<std::ptrdiff_t>(n);
    }
    inside.fetch_sub(1);
    if (took < 0) errno = ENOSPC;
    return took;
  }
  std::ptrdiff_t write(const char* buf, std::size_t n) override {
    const std::ptrdiff_t took = take(buf, n);
    if (took > 0) {
      ends.push_back(static_cast<std::uint64_t>(at) + data.size());
      largest = std::max(largest, static_cast<std::size_t>(took));
    }
    return took;
  }
  // As writev(2): the parts' bytes in one write.
  std::ptrdiff_t write_parts(const iovec* parts, int count) override {
    std::string joined;
    for (int i = 0; i < count; ++i) joined.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
    return write(joined.data(), joined.size());
  }
  std::int64_t file_offset() const override {
    return at < 0 ? -1 : at + static_cast<std::int64_t>(data.size());
  }
  // A warning, written as the program writes one: a line in one write,
  // which may go in part or not at all.
  void say(const warning& w) override {
    const std::string line = "bank: " + std::string(w.message) + "\n";
    take(line.data(), line.size());
  }
};

struct logged {
  int status = 0;
  std::string message;
  std::string log;
  bool overlapped = false;
};

command_checks warning_to(log_file& f) { return {unknown_command::warn, &f}; }

logged run_one(const std::string& input, log_file& f) {
  test::chunked_source src{input, 100'003};
  logged r;
  {
    console io(src, f, writer::default_capacity, "in.txt");
    io.checks = warning_to(f);
    r.status = run(io);
    if (r.status != exit_ok) r.message = error_message(io);
  }
  r.log = f.data;
  return r;
}

// `free_writes`: told that writes cost nothing, as for the null device, so
// that the head writes its own buffers where nothing waits before them.
logged run_file(const std::string& input, log_file& f, unsigned jobs, std::uint64_t segment,
                bool free_writes) {
  test::string_file src_file(input);
  const random_source src{&src_file, input.size(), "in.txt"};
  logged r;
  r.status = run_seekable(src, jobs, segment, f, "in.txt", nullptr, r.message,
                          warning_to(f), free_writes);
  if (r.status == exit_ok) r.message.clear();
  r.log = f.data;
  r.overlapped = f.overlapped;
  return r;
}

logged run_stream(const std::string& input, log_file& f, unsigned jobs, std::uint64_t segment,
                  bool free_writes) {
  test::files_source src;
  src.data = {input};
  src.names = {"in.txt"};
  src.chunk = 70'001;
  const stream_source in{&src, "in.txt"};
  logged r;
  // On threads from the first batch's end, after a few on one thread.
  r.status = run_streamed(in, jobs, segment, f, r.message,
                          stream_switch{std::uint64_t{64} << 10, 0, 0, 1}, warning_to(f), free_writes);
  if (r.status == exit_ok) r.message.clear();
  r.log = f.data;
  r.overlapped = f.overlapped;
  return r;
}

// Batches of deposits with a mistyped line now and then ("depost a1 1":
// three words that are no command, one warning for the line, then their
// three balance lines), in the first batch and in the last command among
// them, one command in `rarity` mistyped. `before` gets, for each warning,
// the balance lines that must come before it.
std::string mistyped_batches(std::size_t size, std::vector<std::size_t>& before,
                             unsigned rarity = 40) {
  std::mt19937_64 rng(43);
  std::string s;
  std::size_t balances = 0;
  auto typo = [&] {
    s += "depost a1 1\n";
    before.push_back(balances);
    balances += 3;
  };
  s += "2 a1 5\nb2 3\n";
  typo();
  while (s.size() < size) {
    for (auto k = rng() % 20; k > 0; --k) {
      if (rng() % rarity == 0) {
        typo();
      } else {
        s += "deposit b2 1\n";
        ++balances;
      }
    }
    s += "end\n2 a1 5\nb2 3\n";
  }
  typo();
  return s + "end\n0\n";
}

// For each warning in `log`, the balance lines before it.
std::vector<std::size_t> balances_before_warnings(const std::string& log) {
  std::vector<std::size_t> at;
  std::size_t balances = 0;
  for (std::size_t i = 0; i < log.size();) {
    std::size_t end = log.find('\n', i);
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + i, end - i);
    if (line.substr(0, 9) == "zustatek ") ++balances;
    if (line.substr(0, 6) == "bank: ") at.push_back(balances);
    i = end + 1;
  }
  return at;
}

// The whole log first: the output with each warning on a line of its own,
// after the balance lines of the words before its word and before its own,
// on one thread and on threads, a file and a stream, at every segment size.
// Then the same file stops taking bytes at `room`, for each edge class of
// where that falls: the log is the first `room` bytes of the whole log
// (a warning is said only once everything before it is written, and never
// after a write failed), with one thread's status and message.
TEST(Output, OneWriterLeavesAPrefixWhateverFails) {
  std::vector<std::size_t> before;
  const std::string input = mistyped_batches(std::size_t{3} << 20, before);
  log_file all;
  const logged whole = run_one(input, all);
  ASSERT_EQ(whole.status, exit_ok) << whole.message;
  ASSERT_EQ(balances_before_warnings(whole.log), before);
  // Segments of the larger size write more than they may hold before
  // their turn: they hold, and wait.
  constexpr std::uint64_t large = 600'011;
  ASSERT_GT(whole.log.size() / (input.size() / large), segment_hold(large));
  const std::uint64_t size = whole.log.size();
  const struct {
    const char* name;
    std::uint64_t room;
    bool whole;
  } rows[] = {
      {"no fault", UINT64_MAX, false},
      {"full from the start", 0, false},
      {"one byte", 1, false},
      {"inside the first buffer", 1000, false},
      {"at a buffer's end", output_buffer, false},
      {"a byte past a buffer", output_buffer + 1, false},
      {"in the middle", size / 2, false},
      {"inside a warning", whole.log.find("bank: ", size / 2) + 7, false},
      {"right before a warning", whole.log.find("bank: ", size / 2), false},
      {"a byte short", size - 1, false},
      {"exactly the log", size, false},
      {"a write that passes it refused whole", size / 3, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log_file f1(row.room, row.whole);
    const logged one = run_one(input, f1);
    if (!row.whole) {
      ASSERT_EQ(one.log, whole.log.substr(0, std::min(row.room, size)));
    } else {
      ASSERT_EQ(whole.log.compare(0, one.log.size(), one.log), 0) << "not a prefix";
      ASSERT_LE(one.log.size(), row.room);
    }
    if (row.room >= size) {
      EXPECT_EQ(one.status, exit_ok);
    } else {
      EXPECT_EQ(one.status, exit_trouble);
      EXPECT_EQ(one.message, "write error: No space left on device");
    }
    for (const unsigned jobs : {2u, 4u}) {
      for (const std::uint64_t segment : {std::uint64_t{64} << 10, large}) {
        for (const bool stream : {false, true}) {
          // Writes said to cost nothing on one of the two sizes, and into a
          // regular file on the other, its writes ending on whole buffers.
          const bool free_writes = segment == large;
          SCOPED_TRACE(::testing::Message() << jobs << " jobs, segments of " << segment
                                            << (stream ? ", a stream" : ", a file")
                                            << (free_writes ? ", free writes" : ", a regular file"));
          log_file f(row.room, row.whole);
          if (!free_writes) f.at = 1000;
          const logged many = stream ? run_stream(input, f, jobs, segment, free_writes)
                                     : run_file(input, f, jobs, segment, free_writes);
          EXPECT_FALSE(many.overlapped) << "two writes at once";
          EXPECT_EQ(many.status, one.status);
          EXPECT_EQ(many.message, one.message);
          if (!row.whole) {
            ASSERT_EQ(many.log.size(), one.log.size());
            ASSERT_TRUE(many.log == one.log) << "differs at byte "
                                             << std::mismatch(many.log.begin(), many.log.end(), one.log.begin()).first - many.log.begin();
          } else {
            ASSERT_EQ(whole.log.compare(0, many.log.size(), many.log), 0) << "not a prefix";
            ASSERT_LE(many.log.size(), row.room);
          }
        }
      }
    }
  }
}

// Output said to take writes at no cost, as the null device does: the
// head writes its own buffers where nothing waits before them, instead of
// handing them to the output's thread, and the log is still one thread's,
// written one write at a time, from a file and from a stream. Batches far
// longer than a segment, each run by one head, put many buffers one after
// another, most of them while the output's thread has nothing to do; a few
// typos among them put warnings inside some (those buffers go to the
// output's thread). Whether the thread has nothing to do is a matter of
// time, so a run where no head wrote its own is tried again, a few times.
TEST(Output, FreeWritesKeepOneWriterInOrder) {
  std::string input;
  for (int b = 0; b < 3; ++b) {
    input += "2 a1 5\nb2 3\n";
    for (int i = 0; input.size() < std::size_t(b + 1) * (std::size_t{3} << 20); ++i)
      input += i % 50000 == 17 ? "depost a1 1\n" : "deposit b2 1\n";
    input += "end\n";
  }
  input += "0\n";
  log_file all;
  const logged one = run_one(input, all);
  ASSERT_EQ(one.status, exit_ok);
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "a stream" : "a file");
    parallel_outcome p;
    for (int attempt = 0; attempt < 5 && p.written_by_head == 0; ++attempt) {
      log_file f(UINT64_MAX, false, false);
      f.data.reserve(one.log.size());  // a write as quick as can be
      const command_checks checks = warning_to(f);
      {
        writer out(f);
        if (stream) {
          test::files_source src;
          src.data = {input};
          src.names = {"in.txt"};
          const stream_source in{&src, "in.txt"};
          p = run_parallel(in, out, 4, stream_segment, nullptr, {}, checks, true);
        } else {
          test::string_file src_file(input);
  const random_source src{&src_file, input.size(), "in.txt"};
          p = run_parallel(src, out, 4, std::uint64_t{1} << 20, nullptr, checks, true);
        }
      }
      EXPECT_TRUE(p.finished);
      EXPECT_FALSE(f.overlapped) << "two writes at once";
      ASSERT_EQ(f.data.size(), one.log.size());
      ASSERT_TRUE(f.data == one.log);
    }
    EXPECT_GT(p.written_by_head, 0u) << "no head wrote its own in five runs";
  }
}

// Into a regular file, the output's thread writes whole buffers of the
// file: each write that does not end the run ends where a multiple of the
// buffer's size does, from the file's start (here it starts 1000 bytes
// in), whatever the segments' buffers hold (each ends at a line's end),
// gathering the start of the next buffer into the write; the rest waits
// for more, and the run's end writes it. Into a pipe, a buffer a write.
// The bytes are one thread's either way.
TEST(Output, AFileIsWrittenInWholeBuffers) {
  std::string input;
  while (input.size() < (std::size_t{6} << 20)) input += "2 a1 5\nb2 3\ndeposit b2 1\nwithdraw a1 2\nend\n";
  input += "0\n";
  log_file all;
  const logged one = run_one(input, all);
  ASSERT_EQ(one.status, exit_ok);
  for (const bool file : {true, false}) {
    SCOPED_TRACE(file ? "a regular file" : "a pipe");
    log_file f(UINT64_MAX, false, false);
    if (file) f.at = 1000;
    const logged many = run_file(input, f, 4, std::uint64_t{512} << 10, false);
    EXPECT_EQ(many.status, exit_ok);
    ASSERT_TRUE(many.log == one.log);
    // A file's writes may gather eight buffers each, where the writing
    // thread falls behind; a pipe's are a buffer each.
    ASSERT_GE(f.ends.size(), file ? 4u : many.log.size() / output_buffer);
    std::size_t off_boundary = 0;
    for (std::size_t i = 0; i + 1 < f.ends.size(); ++i) off_boundary += f.ends[i] % output_buffer != 0;
    if (file) {
      EXPECT_EQ(off_boundary, 0u) << "of " << f.ends.size() << " writes";
    } else {
      EXPECT_LE(f.largest, output_buffer) << "a pipe's write gathered buffers";
    }
  }
}

}  // namespace
}  // namespace bank
