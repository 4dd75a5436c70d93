// Words in command position that are no command, looked at: warned of in
// input order, or rejected as malformed input, the same on one thread and
// on threads (files and streams), with the output and the status of a run
// without the check where it only warns.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compare.h"
#include "console/cli/cli.h"
#include "console/run/driver.h"
#include "console/threads/parallel.h"
#include "sources.h"

namespace bank {
namespace {

using test::same_output;

struct checked {
  int status = 0;
  std::string message;
  std::string out;
  std::vector<std::string> warnings;
};

// The warnings said, in order.
struct collected final : warning_sink {
  explicit collected(std::vector<std::string>& to) : said(&to) {}
  std::vector<std::string>* said;
  void say(std::string_view message) override { said->emplace_back(message); }
};

checked run_one(const std::string& input, unknown_command act, std::size_t chunk) {
  test::chunked_source src{input, chunk};
  test::string_sink sink;
  checked r;
  {
    console io(src, sink, 64, "in.txt");
    collected warnings(r.warnings);
    io.checks = {act, &warnings};
    r.status = run(io);
    if (r.status != exit_ok) r.message = error_message(io);
  }
  r.out = std::move(sink.data);
  return r;
}

checked run_file(const std::string& input, unknown_command act, unsigned jobs, std::uint64_t segment) {
  test::string_file src_file(input);
  const random_source src{&src_file, input.size(), "in.txt"};
  test::string_sink sink;
  checked r;
  collected warnings(r.warnings);
  const command_checks checks{act, &warnings};
  r.status = run_seekable(src, jobs, segment, sink, "in.txt", nullptr,
                          r.message, checks);
  if (r.status == exit_ok) r.message.clear();
  r.out = std::move(sink.data);
  return r;
}

checked run_stream(const std::string& input, unknown_command act, unsigned jobs,
                   std::uint64_t segment, std::size_t chunk) {
  test::files_source src;
  src.data = {input};
  src.names = {"in.txt"};
  src.chunk = chunk;
  const stream_source in{&src, "in.txt"};
  test::string_sink sink;
  checked r;
  collected warnings(r.warnings);
  const command_checks checks{act, &warnings};
  r.status = run_streamed(in, jobs, segment, sink, r.message,
                          stream_switch{0, 0, 0, 1}, checks);
  if (r.status == exit_ok) r.message.clear();
  r.out = std::move(sink.data);
  return r;
}

// Batches with a word that is no command now and then (a typo, a stray
// amount, "end" glued to a number), a malformed amount now and then, on
// lines of their own or not.
std::string random_batches(std::mt19937_64& rng, std::size_t size) {
  const char* const commands[] = {"deposit a1 1.5", "withdraw b2 1", "transfer a1 b2 0.25",
                                  "create c3",      "depost a1 5",   "7",
                                  "withdraw a1 2x", "1e5end",        "deposit a1 ten"};
  std::string s;
  while (s.size() < size) {
    s += "2 a1 5 b2 3\n";
    for (auto k = rng() % 30; k > 0; --k) {
      const auto pick = rng() % 100;
      s += pick < 90 ? commands[pick % 4] : pick < 99 ? commands[4 + pick % 4] : commands[8];
      s += rng() % 3 ? "\n" : " ";
    }
    s += "end\n";
  }
  return s + "0\n";
}

TEST(Checks, SameOnThreadsAsOnOneThread) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 60; ++round) {
    const std::string input = random_batches(rng, 200 + rng() % 20000);
    for (const unknown_command act : {unknown_command::warn, unknown_command::reject}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << (act == unknown_command::warn ? " warn" : " reject"));
      const checked one = run_one(input, act, 1 + rng() % 700);
      const checked plain = run_one(input, unknown_command::answer, std::string::npos);
      if (act == unknown_command::warn) {
        // Warnings change nothing else.
        EXPECT_EQ(one.status, plain.status);
        EXPECT_EQ(one.message, plain.message);
        EXPECT_PRED_FORMAT2(same_output, plain.out, one.out);
      } else {
        EXPECT_TRUE(one.warnings.empty());
        EXPECT_TRUE(plain.out.compare(0, one.out.size(), one.out) == 0) << "not a prefix of the output without the check";
      }
      for (const unsigned jobs : {2u, 3u}) {
        const std::uint64_t segment = 16 + rng() % 3000;
        const checked file = run_file(input, act, jobs, segment);
        const checked stream = run_stream(input, act, jobs, segment, 1 + rng() % 5000);
        for (const checked* many : {&file, &stream}) {
          SCOPED_TRACE(::testing::Message() << jobs << " jobs, segments of " << segment
                                            << (many == &file ? ", file" : ", stream"));
          ASSERT_EQ(many->status, one.status);
          ASSERT_EQ(many->message, one.message);
          ASSERT_PRED_FORMAT2(same_output, one.out, many->out);
          ASSERT_EQ(many->warnings, one.warnings);
        }
      }
    }
  }
}

// Where each check puts the word, in the forms a user sees.
TEST(Checks, WhatEachSays) {
  const std::string input = "1\na1 5\ndepost a1 5\nend\n0\n";
  const checked warned = run_one(input, unknown_command::warn, std::string::npos);
  EXPECT_EQ(warned.status, exit_ok);
  EXPECT_EQ(warned.out, "zustatek 5.000000\nzustatek 5.000000\nzustatek 5.000000\nend\n\ngoodbye\n");
  EXPECT_EQ(warned.warnings, (std::vector<std::string>{
                                 "in.txt:3:1: warning: unknown command \"depost\"",
                                 "in.txt:3:8: warning: unknown command \"a1\"",
                                 "in.txt:3:11: warning: unknown command \"5\"",
                             }));
  const checked rejected = run_one(input, unknown_command::reject, std::string::npos);
  EXPECT_EQ(rejected.status, exit_bad_input);
  EXPECT_EQ(rejected.out, "");
  EXPECT_EQ(rejected.message, "in.txt:3:1: unknown command \"depost\"");
  // Found text is shown as in every message: escaped, and cut.
  const std::string odd = "1 a1 5 deposit a1 1 \x01" "bad\"x" + std::string(60, 'w') + " end 0";
  const checked quoted = run_one(odd, unknown_command::reject, 7);
  EXPECT_EQ(quoted.out, "deposit 1.000000: ok\nzustatek 6.000000\n");
  EXPECT_EQ(quoted.message, "in.txt:1:21: unknown command \"\\x01bad\\\"x" + std::string(34, 'w') + "\"...");
}

}  // namespace
}  // namespace bank
