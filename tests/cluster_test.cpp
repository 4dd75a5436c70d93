// A run cut into ranges: the plan's cuts (batch starts, found by reading
// only around each cut), and the plan's and a report's forms, read back as
// written and refused whole where they are not whole.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console/cli/cluster.h"
#include "console/cli/range_report.h"

namespace bank {
namespace {

// An input held in memory; counts the bytes read.
class text_input final : public peekable {
 public:
  explicit text_input(std::string text) : text_(std::move(text)) {}
  std::uint64_t known() const override { return text_.size(); }
  bool complete() const override { return true; }
  std::ptrdiff_t peek(std::uint64_t at, char* buf, std::size_t size) override {
    if (at >= text_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(size, text_.size() - static_cast<std::size_t>(at));
    std::memcpy(buf, text_.data() + at, n);
    read += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  std::uint64_t read = 0;

 private:
  std::string text_;
};

// Batches of a few accounts and commands (no account named end), and
// where each batch after the first begins: right after its word "end".
std::string batches(std::size_t size, std::set<std::uint64_t>& starts) {
  std::mt19937_64 rng(5);
  std::string s;
  for (int b = 0; s.size() < size; ++b) {
    s += "2\na" + std::to_string(b) + " 5\nb 3\n";
    for (auto k = rng() % 40; k > 0; --k) s += rng() % 2 ? "deposit b 1.5\n" : "transfer b a1 2\n";
    s += "end";
    starts.insert(s.size());
    s += "\n";
  }
  return s + "0\n";
}

TEST(Cluster, PlanCutsAtBatchStartsReadingOnlyAroundEachCut) {
  std::set<std::uint64_t> starts;
  const std::string input = batches(std::size_t{8} << 20, starts);
  for (const std::uint64_t n : {1u, 2u, 7u, 64u, 1000u}) {
    SCOPED_TRACE(n);
    text_input in(input);
    std::uint64_t scanned = 0;
    const std::vector<byte_range> plan = plan_ranges(in, n, scanned);
    ASSERT_EQ(plan.size(), n);
    EXPECT_EQ(plan.front().start, 0u);
    EXPECT_EQ(plan.back().end, input.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_LE(plan[i].start, plan[i].end);
      if (i == 0) continue;
      EXPECT_EQ(plan[i].start, plan[i - 1].end);
      EXPECT_TRUE(starts.count(plan[i].start)) << "range " << i + 1 << " starts at no batch";
      // Each cut at or after its even place, and near it.
      const std::uint64_t even = input.size() * i / n;
      EXPECT_GE(plan[i].start, even);
      EXPECT_LT(plan[i].start, even + 4096);
    }
    EXPECT_EQ(scanned, in.read);
    // The batches are short: each cut reads a few blocks near it, not
    // the range.
    EXPECT_LE(in.read, (n - 1) * (64u << 10) + 0u) << "bytes read for " << n << " cuts";
  }
}

// Where no batch ends near an even cut (one batch of 6 MiB), the plan
// reads at most plan_reach past it, and the cut goes: an empty range.
TEST(Cluster, PlanReadsABoundedReachWhereNoBatchEnds) {
  std::string input = "1\nbig 0\n";
  while (input.size() < (std::size_t{6} << 20)) input += "deposit big 1\n";
  input += "end\n0\n";
  text_input in(input);
  std::uint64_t scanned = 0;
  const std::vector<byte_range> plan = plan_ranges(in, 4, scanned);
  ASSERT_EQ(plan.size(), 4u);
  for (std::size_t i = 0; i + 1 < plan.size(); ++i) EXPECT_EQ(plan[i].end, 0u) << i;
  EXPECT_EQ(plan.back(), (byte_range{0, input.size()}));
  EXPECT_LE(in.read, 3 * (plan_reach + 8 * 4096));
  EXPECT_GE(in.read, 3 * plan_reach);  // it did look that far
}

TEST(Cluster, PlanReadsBackAsWrittenAndOnlyAsAPlanOfItsInput) {
  const std::vector<byte_range> plan = {{0, 10}, {10, 10}, {10, 99}};
  std::vector<byte_range> back;
  std::string message;
  ASSERT_TRUE(parse_plan(plan_text(plan), 99, back, message)) << message;
  EXPECT_EQ(back, plan);
  EXPECT_EQ(plan_text(plan), "1\t0\t10\n2\t10\t10\n3\t10\t99\n");
  const struct {
    const char* text;
    const char* why;
  } bad[] = {
      {"", "it holds no range"},
      {"1\t0\t99", "its last line is cut short"},
      {"1\t0\t98\n", "its ranges end at 98, the inputs at 99"},
      {"1\t0\t100\n", "its ranges end at 100, the inputs at 99"},
      {"2\t0\t99\n", "line 1 is not range 1 from 0"},
      {"1\t0\t10\n3\t10\t99\n", "line 2 is not range 2 from 10"},
      {"1\t0\t10\n2\t11\t99\n", "line 2 is not range 2 from 10"},
      {"1\t0\t10\n2\t10\t9\n", "line 2 is not range 2 from 10"},
      {"1 0 99\n", "line 1 is not a range (INDEX<TAB>START<TAB>END)"},
      {"1\t0\t99\t\n", "line 1 is not a range (INDEX<TAB>START<TAB>END)"},
      {"1\t-0\t99\n", "line 1 is not a range (INDEX<TAB>START<TAB>END)"},
      {"1\t0\t99999999999999999999999\n", "line 1 is not a range (INDEX<TAB>START<TAB>END)"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    EXPECT_FALSE(parse_plan(b.text, 99, back, message));
    EXPECT_EQ(message, b.why);
  }
}

TEST(Cluster, ReportReadsBackAsWrittenAndNotInPart) {
  range_report r;
  r.inputs = {{1000, 17000000001234567891u}, {0, 5}};
  r.range = {10, 500};
  r.ending = range_ending::failed;
  r.stopped = 300;
  r.output = 4321;
  r.input = 1;
  r.line = 7;
  r.line_start = 290;
  r.message = "b.txt:7:11: expected an amount, found \"x\"";
  for (const range_ending e :
       {range_ending::boundary, range_ending::goodbye, range_ending::failed, range_ending::not_a_start}) {
    r.ending = e;
    const std::string text = report_text(r);
    range_report back;
    std::string message;
    ASSERT_TRUE(parse_report(text, back, message)) << message;
    EXPECT_EQ(back.inputs, r.inputs);
    EXPECT_EQ(back.range, r.range);
    EXPECT_EQ(back.ending, r.ending);
    EXPECT_EQ(back.stopped, r.stopped);
    EXPECT_EQ(back.output, r.output);
    EXPECT_EQ(back.input, r.input);
    EXPECT_EQ(back.line, r.line);
    EXPECT_EQ(back.line_start, r.line_start);
    EXPECT_EQ(back.message, e == range_ending::failed ? r.message : "");
    // Cut short anywhere, it is no report.
    for (std::size_t n = 0; n < text.size(); ++n)
      EXPECT_FALSE(parse_report(text.substr(0, n), back, message)) << "cut at " << n;
    // Nor with a field out of place, or something after its end.
    EXPECT_FALSE(parse_report(text + "x\n", back, message));
    std::string swapped = text;
    const std::size_t out = swapped.find("output ");
    const std::size_t stop = swapped.find("stopped ");
    std::swap(swapped[out], swapped[stop]);
    EXPECT_FALSE(parse_report(swapped, back, message));
  }
}

}  // namespace
}  // namespace bank
