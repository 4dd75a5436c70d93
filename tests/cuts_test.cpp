// Guesses at where batches end: what a short look decides, which place a
// cut takes, and how much it reads whatever the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "console/threads/cuts.h"

namespace bank {
namespace {

// An input held in memory, of which `known` bytes have been read.
class text_input final : public peekable {
 public:
  explicit text_input(std::string text) : text_(std::move(text)), known_(text_.size()) {}
  text_input(std::string text, std::size_t known) : text_(std::move(text)), known_(known) {}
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

}  // namespace
}  // namespace bank
