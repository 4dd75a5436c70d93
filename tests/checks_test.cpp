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
#include "console/run/warning_tally.h"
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
  std::string summary;  // the line that sums the warnings up
};

// The warnings said, in order, and what they add up to.
struct collected final : warning_sink {
  explicit collected(checked& to) : into(&to) {}
  ~collected() { into->summary = tally.summary(); }
  checked* into;
  warning_tally tally;
  void say(const warning& w) override {
    into->warnings.emplace_back(w.message);
    tally.add(w);
  }
};

checked run_one(const std::string& input, unknown_command act, std::size_t chunk) {
  test::chunked_source src{input, chunk};
  test::string_sink sink;
  checked r;
  {
    console io(src, sink, 64, "in.txt");
    collected warnings(r);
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
  {
    collected warnings(r);
    const command_checks checks{act, &warnings};
    r.status = run_seekable(src, jobs, segment, sink, "in.txt", nullptr,
                            r.message, checks);
  }
  if (r.status == exit_ok) r.message.clear();
  r.out = std::move(sink.data);
  return r;
}

// `inputs`, called in.txt, b.txt, c.txt..., as one stream.
checked run_stream(const std::vector<std::string>& inputs, unknown_command act, unsigned jobs,
                   std::uint64_t segment, std::size_t chunk) {
  test::files_source src;
  src.data = inputs;
  src.names = {"in.txt"};
  for (std::size_t i = 1; i < inputs.size(); ++i) src.names.push_back(std::string(1, char('a' + i)) + ".txt");
  src.chunk = chunk;
  const stream_source in{&src, "in.txt"};
  test::string_sink sink;
  checked r;
  {
    collected warnings(r);
    const command_checks checks{act, &warnings};
    r.status = run_streamed(in, jobs, segment, sink, r.message,
                            stream_switch{0, 0, 0, 1}, checks);
  }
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
        const checked stream = run_stream({input}, act, jobs, segment, 1 + rng() % 5000);
        for (const checked* many : {&file, &stream}) {
          SCOPED_TRACE(::testing::Message() << jobs << " jobs, segments of " << segment
                                            << (many == &file ? ", file" : ", stream"));
          ASSERT_EQ(many->status, one.status);
          ASSERT_EQ(many->message, one.message);
          ASSERT_PRED_FORMAT2(same_output, one.out, many->out);
          ASSERT_EQ(many->warnings, one.warnings);
          ASSERT_EQ(many->summary, one.summary);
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
                                 "in.txt:3:1: warning: unknown command \"depost\", followed by 2 more unknown words",
                             }));
  EXPECT_EQ(warned.summary, "warning: 3 unknown command words on 1 line");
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

// One warning for a run of words that are no command: from the first to
// the line's end, a command, "end", another input or the input's end. The
// same wherever reads and segments cut the input; the output as without
// warnings (a balance line for each word), and one line to sum them up.
TEST(Checks, OneWarningForEachRunOfWords) {
  const std::string w = "warning: unknown command ";
  const struct {
    const char* name;
    std::vector<std::string> inputs;  // in.txt, then b.txt...
    std::vector<std::string> warnings;
    const char* summary;
  } rows[] = {
      {"a mistyped line", {"1\na1 5\ndepost a1 5\nend\n0\n"},
       {"in.txt:3:1: " + w + "\"depost\", followed by 2 more unknown words"},
       "warning: 3 unknown command words on 1 line"},
      {"one word", {"1 a1 5\nx\nend 0"}, {"in.txt:2:1: " + w + "\"x\""},
       "warning: 1 unknown command word on 1 line"},
      {"a command ends it, and another follows on the line",
       {"1 a1 5\nfoo deposit a1 1 bar baz\nend 0\n"},
       {"in.txt:2:1: " + w + "\"foo\"", "in.txt:2:18: " + w + "\"bar\", followed by 1 more unknown word"},
       "warning: 3 unknown command words on 1 line"},
      {"line feeds end it, other whitespace does not",
       {"1 a1 5\nx\t y \r z\v\f  \n\n  p q\nend\n0\n"},
       {"in.txt:2:1: " + w + "\"x\", followed by 2 more unknown words",
        "in.txt:4:3: " + w + "\"p\", followed by 1 more unknown word"},
       "warning: 5 unknown command words on 2 lines"},
      {"\"end\" ends it, and the next batch on the line has its own",
       {"1 a1 5 x y end 1 b 0 z end 0"},
       {"in.txt:1:8: " + w + "\"x\", followed by 1 more unknown word", "in.txt:1:22: " + w + "\"z\""},
       "warning: 3 unknown command words on 1 line"},
      {"words a command's length and longer, and commands' heads",
       {"1 a1 5\ndeposits withdrawal ende endx dep transfe " + std::string(300, 'q') +
        " transfer a1 a1 1\nend 0"},
       {"in.txt:2:1: " + w + "\"deposits\", followed by 6 more unknown words"},
       "warning: 7 unknown command words on 1 line"},
      {"the input ends inside it", {"1 a1 5\nx y"},
       {"in.txt:2:1: " + w + "\"x\", followed by 1 more unknown word"},
       "warning: 2 unknown command words on 1 line"},
      {"another input ends it", {"1 a1 5\nx ", "y\nend 0"},
       {"in.txt:2:1: " + w + "\"x\"", "b.txt:1:1: " + w + "\"y\""},
       "warning: 2 unknown command words on 2 lines"},
      {"a word across inputs is one", {"1 a1 5\nx ", "y", "z q\nend 0"},
       {"in.txt:2:1: " + w + "\"x\"", "b.txt:1:1: " + w + "\"yz\", followed by 1 more unknown word"},
       "warning: 3 unknown command words on 2 lines"},
      {"none", {"1 a1 5\ndeposit a1 1\nend\n0\n"}, {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const checked plain = run_stream(row.inputs, unknown_command::answer, 1, 1u << 20, std::string::npos);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::string::npos}) {
      for (const unsigned jobs : {1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << "reads of " << chunk << ", " << jobs << " jobs");
        const checked r = run_stream(row.inputs, unknown_command::warn, jobs, 7, chunk);
        EXPECT_EQ(r.warnings, row.warnings);
        EXPECT_EQ(r.summary, row.summary);
        EXPECT_EQ(r.status, plain.status);
        EXPECT_EQ(r.message, plain.message);
        EXPECT_PRED_FORMAT2(same_output, plain.out, r.out);
      }
    }
    if (row.inputs.size() == 1) {  // and as a file, on threads in segments of every size
      for (const std::uint64_t segment : {1u, 3u, 8u, 64u}) {
        const checked r = run_file(row.inputs[0], unknown_command::warn, 3, segment);
        EXPECT_EQ(r.warnings, row.warnings) << "a file in segments of " << segment;
        EXPECT_PRED_FORMAT2(same_output, plain.out, r.out);
      }
    }
  }
}

// The summing up: words and lines, one and many of each.
TEST(Checks, TallyOfWarnings) {
  warning_tally t;
  EXPECT_EQ(t.summary(), "");
  t.add({"", 1, 0});
  EXPECT_EQ(t.summary(), "warning: 1 unknown command word on 1 line");
  t.add({"", 2, 0});  // the same line
  EXPECT_EQ(t.summary(), "warning: 3 unknown command words on 1 line");
  t.add({"", 1, 40});
  t.add({"", 4, 90});
  EXPECT_EQ(t.summary(), "warning: 8 unknown command words on 3 lines");
}

}  // namespace
}  // namespace bank
