// Guesses at where batches end: what a short look decides, which place a
// cut takes, and how much it reads whatever the input; and the plan that
// hands out segments from the guesses, run on the conductor's own loop
// without threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compare.h"
#include "console/cli/cli.h"
#include "console/run/driver.h"
#include "console/threads/conductor.h"
#include "console/threads/cuts.h"
#include "console/threads/file_view.h"
#include "console/threads/plan.h"
#include "console/threads/serial_crew.h"
#include "sources.h"

namespace bank {
namespace {

using threads::batch_start;
using threads::cut_plan;

// An input held in memory, of which `known` bytes have been read.
class text_input final : public peekable {
 public:
  explicit text_input(std::string text) : text_(std::move(text)), known_(text_.size()) {}
  text_input(std::string text, std::size_t known) : text_(std::move(text)), known_(known) {}
  void read_to(std::size_t known) { known_ = known; }  // more of a stream has come
  std::uint64_t known() const override { return known_; }
  bool complete() const override { return known_ == text_.size(); }
  std::ptrdiff_t peek(std::uint64_t at, char* buf, std::size_t size) override {
    if (at >= known_) return 0;
    const std::size_t n = std::min<std::size_t>(size, known_ - static_cast<std::size_t>(at));
    std::memcpy(buf, text_.data() + at, n);
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string text_;
  std::size_t known_;
};

struct look_case {
  const char* name;
  const char* text;
  bool whole;
  std::uint64_t room;
  verdict want;
};

TEST(Cuts, LookDecidesByGrammar) {
  const look_case cases[] = {
      {"a batch that ends", "2\na 1\nb 2\ndeposit a 5\ntransfer a b 1\nend\n", false, 1000,
       verdict::batch},
      {"the closing zero", "0\n", false, 1000, verdict::batch},
      {"nothing left at the end", "  \n", true, 3, verdict::batch},
      {"nothing read yet", "", false, 1000, verdict::unknown},
      {"no count", "deposit a 5\nend\n", false, 1000, verdict::impossible},
      {"a negative count", "-1\nend\n", false, 1000, verdict::impossible},
      {"a count glued to a word", "2x a 1\n", false, 1000, verdict::impossible},
      {"more accounts than the input holds", "100 a 1\n", false, 399, verdict::impossible},
      {"accounts that run past the look", "3\na 1\nb 2\n", false, 1000, verdict::unknown},
      {"commands that run past the look", "1\na 1\ndeposit a 5\nwithdraw a", false, 1000,
       verdict::unknown},
      {"a word cut by the look's end", "1\na 1\nen", false, 1000, verdict::unknown},
      {"a word the input's end closes", "1\na 1\nend", true, 9, verdict::batch},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(look_at(c.text, c.whole, c.room), c.want) << c.name;
  }
}

TEST(Cuts, CutTakesThePlaceWhereABatchIsSeen) {
  const std::string first = "1\nend 99999\ndeposit end 99999\nend\n";  // an account named end
  const std::string second = "1\nb 2\nwithdraw b 1\nend\n";
  const std::string input = first + second + "0\n";
  std::uint64_t scanned = 0;
  std::string buf;
  text_input in(input);
  // After the account's name, and after "deposit end", the look sees a
  // count of 99999 accounts that can't fit; the batch's own end is the cut.
  EXPECT_EQ(next_cut(in, 1, input.size(), scanned, buf), first.size() - 1);
  // From a place past that, the next batch's end.
  EXPECT_EQ(next_cut(in, first.size(), input.size(), scanned, buf),
            first.size() + second.size() - 1);
  // "weekend" and "endless" are no word end; nothing else within the window.
  text_input words("2\nweekend 1\nendless 2\ndeposit weekend 1\n");
  EXPECT_EQ(next_cut(words, 0, 1000, scanned, buf), no_cut);
  // A cut is taken only within the window.
  EXPECT_EQ(next_cut(in, 1, 5, scanned, buf), no_cut);
}

TEST(Cuts, UndecidedLooksGiveTheFirstOfThem) {
  // Both places after an "end" run past what has been read: the first is
  // taken, as the best there is.
  const std::string input = "1\nend 1\ndeposit end 1\ndeposit end 1";
  text_input in(input + " 2\nend\n", input.size());
  std::uint64_t scanned = 0;
  std::string buf;
  EXPECT_EQ(next_cut(in, 1, input.size(), scanned, buf), std::string("1\nend").size());
}

// Whatever the input, a cut reads the window once (and a few bytes where
// blocks overlap) and at most sixteen looks: places after "end" that never
// decide cost a bounded look each, never a scan to the input's end.
TEST(Cuts, WorkIsBoundedByTheWindowAndTheLooks) {
  // Places whose look decides at once (a batch, no count, a negative
  // count), places decided only by a whole look (a count too large, after
  // a hundred zeros), and places whose count runs past every look.
  for (const std::string& unit :
       {std::string("end 7 "), std::string("end\n"), std::string("end -1 "),
        "end " + std::string(100, '0') + "9999999 ", "end " + std::string(5000, '0') + "1 "}) {
    SCOPED_TRACE(unit.substr(0, 8));
    std::string input;
    while (input.size() < 1 << 20) input += unit;
    text_input in(input);
    for (const std::uint64_t window : {std::uint64_t{4096}, std::uint64_t{1} << 18}) {
      std::uint64_t scanned = 0;
      std::string buf;
      next_cut(in, 0, window, scanned, buf);
      // The window, the four bytes each block shares with the one before,
      // and the looks.
      EXPECT_LE(scanned, window + 8 + window / 1024 + 16 * look);
    }
  }
}


// An input of batches, and where each ends: right after its word "end".
struct batches {
  std::string text;
  std::vector<std::uint64_t> ends;
};

void end_batch(batches& b) {
  b.text += "end";
  b.ends.push_back(b.text.size());
  b.text += '\n';
}

// Batches of up to 30 accounts and 60 commands, no name near "end": every
// guess should be right.
batches honest(std::size_t size) {
  std::minstd_rand rng(7);
  batches b;
  while (b.text.size() < size) {
    const auto n = static_cast<unsigned>(1 + rng() % 30);
    b.text += std::to_string(n) + "\n";
    for (unsigned i = 0; i < n; ++i) b.text += "n" + std::to_string(i) + " " + std::to_string(rng() % 999) + "\n";
    for (auto c = static_cast<unsigned>(rng() % 60); c > 0; --c) {
      const std::string a = "n" + std::to_string(rng() % n);
      b.text += c % 3 == 0 ? "transfer " + a + " n0 1.5\n" : c % 3 == 1 ? "deposit " + a + " 7\n" : "withdraw " + a + " 2\n";
    }
    end_batch(b);
  }
  b.text += "0\n";
  return b;
}

// A thousand accounts named end, each with a balance that a guess right
// after the name reads as a count of 400000: most guesses are wrong.
batches named_end(std::size_t size) {
  batches b;
  while (b.text.size() < size) {
    b.text += "1000";
    for (int i = 0; i < 1000; ++i) b.text += " end 400000";
    b.text += ' ';
    end_batch(b);
  }
  b.text += "0\n";
  return b;
}

// Batches each with a word of `word` bytes, far longer than a segment:
// most guesses find no cut in their window.
batches long_words(std::size_t size, std::size_t word) {
  batches b;
  for (int k = 0; b.text.size() < size; ++k) {
    b.text += "1\na 0\ndeposit " + std::string(1, static_cast<char>('b' + k % 20)) +
              std::string(word - 1, 'w') + " 1\n";
    end_batch(b);
  }
  b.text += "0\n";
  return b;
}

struct replay {
  std::uint64_t heads = 0;
  std::uint64_t started = 0;  // segments handed out, heads and guesses dropped
  std::uint64_t wrong = 0;
  std::uint64_t most_queued = 0;
  bool failed = false;  // the input ended the run with a message
};

// One thread's output, status and message on `text`.
struct answered {
  int status = 0;
  std::string out;
  std::string message;
};
answered one_thread(const std::string& text) {
  test::chunked_source src{text};
  test::string_sink sink;
  answered a;
  {
    console io(src, sink);
    a.status = run(io);
    if (a.status != exit_ok) a.message = error_message(io);
  }
  a.out = std::move(sink.data);
  return a;
}

// The conductor's own loop on a serial crew: each segment runs on this
// thread when the loop would wait for it, so the guesses, the checks and
// the segments dropped come in one order at every run. The output, the
// status and the message (its line and column counted from the start) must
// be one thread's, which checks the books kept at every head.
replay run_plan(const std::string& text, unsigned jobs, std::uint64_t segment) {
  const answered one = one_thread(text);
  test::string_input file(text);
  test::string_sink sink;
  threads::serial_crew serial;
  const command_checks checks;
  parallel_outcome p;
  {
    writer out(sink);
    threads::file_view view(file.source);
    p = threads::conductor(view, nullptr, out, jobs, segment, nullptr, checks, false).run(&serial);
  }
  EXPECT_TRUE(p.started);
  EXPECT_TRUE(p.finished || p.failed) << "the threads gave up";
  EXPECT_EQ(p.failed, one.status != exit_ok);
  if (p.failed) {
    EXPECT_EQ(p.message, one.message);
  }
  EXPECT_PRED_FORMAT2(test::same_output, one.out, sink.data);
  replay r;
  r.heads = p.segments;
  r.started = serial.posted();
  r.wrong = p.wrong;
  r.most_queued = serial.most_waiting();
  r.failed = p.failed;
  return r;
}
replay run_plan(const batches& in, unsigned jobs, std::uint64_t segment) {
  return run_plan(in.text, jobs, segment);
}

TEST(Plan, RightGuessesRunAheadAndWasteNothing) {
  const batches in = honest(std::size_t{1} << 20);
  for (const unsigned jobs : {1u, 4u, 15u}) {
    SCOPED_TRACE(jobs);
    const replay r = run_plan(in, jobs, 16384);
    EXPECT_EQ(r.wrong, 0u);
    EXPECT_EQ(r.started, r.heads) << "a segment was started and not used";
    EXPECT_GE(r.heads, in.text.size() / 16384 / 2);
    // As many segments as jobs, and one more waiting for a worker.
    EXPECT_EQ(r.most_queued, jobs + 1);
  }
}

// Where guesses keep failing, each failure pauses guessing for twice as
// many segments' bytes as the one before, up to max_pause: the wrong
// guesses grow with the input by one in max_pause segments' bytes, and
// each costs the queue it drops, at most three segments per job. Counted
// at n and 4n.
TEST(Plan, WrongGuessesPauseGuessing) {
  constexpr unsigned jobs = 4;
  for (const std::size_t size : {std::size_t{8} << 20, std::size_t{32} << 20}) {
    SCOPED_TRACE(size);
    const batches in = named_end(size);
    const replay r = run_plan(in, jobs, 16384);
    SCOPED_TRACE(::testing::Message() << r.heads << " heads, " << r.wrong << " wrong, " << r.started << " started");
    const std::uint64_t doublings = 7;  // 1, 2, 4, ... max_pause
    EXPECT_GT(r.wrong, doublings) << "the shape tests nothing";
    EXPECT_LE(r.wrong, doublings + 1 + size / (cut_plan::max_pause * 16384));
    EXPECT_LE(r.started - r.heads, r.wrong * 3 * jobs);
  }
}

// The books the loop keeps (where the next batch starts, on which line)
// show in a message: a fault late in the input, after right guesses and
// after wrong ones, or a closing 0 in the middle, ends the run as one
// thread ends it (run_plan compares the output, the status and the
// message's line and column).
TEST(Plan, TheLoopsBooksPlaceALateFault) {
  const batches right = honest(std::size_t{1} << 19);
  const batches wrong = named_end(std::size_t{2} << 20);
  std::string late_amount = right.text;
  late_amount.insert(late_amount.rfind("end\n0\n"), "deposit n0 x\n");
  std::string late_word = wrong.text;
  late_word.insert(late_word.size() - 2, "x ");
  const std::string zero_inside = right.text.substr(0, right.ends[40] + 1) + "0\n" + right.text;
  const std::vector<const std::string*> texts = {&late_amount, &late_word, &zero_inside};
  for (const std::string* text : texts) {
    for (const unsigned jobs : {2u, 4u}) {
      SCOPED_TRACE(::testing::Message() << text->size() << " bytes, " << jobs << " jobs");
      const replay r = run_plan(*text, jobs, 16384);
      EXPECT_GT(r.heads, 1u);
      EXPECT_EQ(r.failed, text != &zero_inside) << "the shape tests nothing";
    }
  }
}

TEST(Plan, AWrongGuessQueuesFewerUntilHeadsComeRight) {
  const std::string input = "1\nend 1\ndeposit end 1\nend\n0\n";
  text_input in(input);
  cut_plan plan(in, 8, 8, {});
  EXPECT_EQ(plan.ahead(), 24u);
  EXPECT_EQ(plan.wrong(3), 3u) << "the rerun stops where the wrong head would have";
  EXPECT_EQ(plan.ahead(), 6u);
  EXPECT_EQ(plan.wrong(0), 1u) << "the rerun reads at least a byte";
  EXPECT_EQ(plan.ahead(), 2u) << "never fewer than two";
  for (int i = 0; i < 30; ++i) plan.head_taken();
  EXPECT_EQ(plan.ahead(), 24u);
}

// After each wrong guess, the segment from the checked start runs as far
// as twice as many segments as the pause before (up to max_pause), with no
// guess after it; then guessing goes on.
TEST(Plan, APauseRunsAsOneSegmentTwiceAsLongEachTime) {
  const batches in = honest(std::size_t{1} << 20);
  text_input view(in.text);
  constexpr std::uint64_t segment = 4096;
  cut_plan plan(view, 4, segment, {});
  EXPECT_EQ(plan.stop_of(0), segment);
  for (std::uint64_t k = 0, want = 1; k < 9; ++k, want = std::min(2 * want, cut_plan::max_pause)) {
    plan.wrong(0);
    EXPECT_EQ(plan.next(), no_cut) << "the rerun is the head";
    plan.none_queued();
    const std::uint64_t at = plan.next();
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(plan.stop_of(at), want * segment) << "pause " << k;
    plan.started(at);
    EXPECT_EQ(plan.next(), no_cut) << "no guess after a pause's segment";
    EXPECT_EQ(plan.stop_of(at), segment) << "the pause is over";
  }
}

// Batches longer than a segment: a guess finds no cut in its window, and
// the next segment starts at the checked start once the head is done. Such
// segments run as far as twice as many segments each time, so that a run
// of long batches costs a few hand-overs, not one for every batch; none of
// it is wasted, and batches that fit segments run ahead as before. Counted
// at n and 4n.
TEST(Plan, LongBatchesRunInLongerSegments) {
  constexpr std::uint64_t segment = 4096;
  for (const std::size_t size : {std::size_t{4} << 20, std::size_t{16} << 20}) {
    SCOPED_TRACE(size);
    const batches in = long_words(size, 50000);
    const replay r = run_plan(in, 4, segment);
    SCOPED_TRACE(::testing::Message() << r.heads << " heads for " << in.ends.size() << " batches");
    EXPECT_EQ(r.wrong, 0u);
    EXPECT_EQ(r.started, r.heads) << "a segment was started and not used";
    EXPECT_LE(r.heads, in.ends.size() / 3);
  }
  // Heads from the checked start over long batches, then short ones: the
  // segments grow over the long batches, and once a guess finds a cut, a
  // segment from the checked start is one segment long again.
  batches in = long_words(std::size_t{1} << 20, 50000);
  in.text.resize(in.text.size() - 2);  // the closing 0 goes after the short batches
  const std::uint64_t long_part = in.text.size();
  const batches rest = honest(std::size_t{1} << 20);
  in.text += rest.text;
  for (const std::uint64_t e : rest.ends) in.ends.push_back(long_part + e);
  text_input view(in.text);
  cut_plan plan(view, 4, segment, {});
  std::uint64_t longest = 0;
  for (std::uint64_t at = 0; at < long_part;) {
    const std::uint64_t stop = plan.stop_of(at);
    longest = std::max(longest, stop - at);
    plan.started(at);
    at = *std::lower_bound(in.ends.begin(), in.ends.end(), stop);
    plan.confirm({at, 0, 1, 0});
    plan.none_queued();
  }
  EXPECT_GE(longest, cut_plan::max_pause * segment) << "segments over long batches grew";
  for (int k = 0; k < 3; ++k) {
    const std::uint64_t at = plan.resume().at;
    const std::uint64_t stop = plan.stop_of(at);
    plan.started(at);
    const std::uint64_t guess = plan.next();
    ASSERT_NE(guess, no_cut) << "short batches: a cut";
    plan.confirm({*std::lower_bound(in.ends.begin(), in.ends.end(), stop), 0, 1, 0});
    plan.none_queued();
    if (k > 0) {
      EXPECT_EQ(stop, at + segment) << "the head after a cut was found";
    }
  }
}

// A stream's next guess waits until the stream holds a segment and two
// looks past the last stop, and the window keeps what it will look at.
TEST(Plan, AStreamsGuessWaitsForItsInput) {
  batches b = honest(std::size_t{1} << 16);
  b.text.pop_back();  // more to come
  text_input in(b.text, 100);
  constexpr std::uint64_t segment = 4096;
  cut_plan plan(in, 2, segment, {});
  EXPECT_EQ(plan.next(), 0u);
  plan.started(0);
  EXPECT_EQ(plan.next(), no_cut);
  EXPECT_LE(plan.keep_from(), segment - 4);
  in.read_to(segment + segment + 2 * look - 1);
  EXPECT_EQ(plan.next(), no_cut);
  in.read_to(segment + segment + 2 * look);
  const std::uint64_t guess = plan.next();
  EXPECT_NE(std::find(b.ends.begin(), b.ends.end(), guess), b.ends.end()) << guess;
  EXPECT_GE(guess, segment);
  EXPECT_EQ(plan.keep_from(), guess);
}

}  // namespace
}  // namespace bank
