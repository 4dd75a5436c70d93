// The token reader: words, counts and amounts over refills, and its errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include "console/text/reader.h"
#include "console/text/spare_buffers.h"
#include "console/text/space.h"
#include "console/text/writer.h"
#include "shadow.h"
#include "sources.h"

namespace bank {
namespace {

using test::chunked_source;
using test::string_sink;

std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> words;
  std::string w;
  for (const char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

std::vector<std::string> read_all(const std::string& input, std::size_t capacity,
                                  std::size_t chunk) {
  chunked_source src{input, chunk};
  reader in(src, nullptr, capacity);
  std::vector<std::string> words;
  std::string_view w;
  while (in.read_word(w)) words.emplace_back(w);
  EXPECT_EQ(in.state(), reader::stop::end_of_input);
  return words;
}

// Words come out whole whatever the buffer size and however the input
// arrives, including words longer than the buffer.
TEST(Reader, WordsAcrossRefills) {
  const std::string inputs[] = {
      "",
      " \n\t ",
      "a",
      "a b c",
      "alpha\nbeta\tgamma\vdelta\fepsilon\rzeta  eta",
      "  leading and trailing  \n",
      std::string(1000, 'x') + " y " + std::string(333, 'z'),
      std::string("nul\0byte \x01\x7f\xff ok", 15),
  };
  for (const auto& input : inputs) {
    for (const std::size_t capacity : {1u, 2u, 3u, 7u, 64u, 65536u}) {
      for (const std::size_t chunk : {1u, 2u, 3u, 5u, 4096u}) {
        SCOPED_TRACE(::testing::Message() << "capacity " << capacity << " chunk " << chunk);
        EXPECT_EQ(read_all(input, capacity, chunk), split(input));
      }
    }
  }
}

// The word cursor takes words from one load of the bitmap while they lie
// within it and searches again where they do not: from every offset of a
// buffer of words of 1 to 130 bytes between runs of mixed whitespace, each
// word it gives is the one word_after gives, up to the view's end, in the
// view of whole tokens and in the whole buffer.
TEST(Reader, WordCursorFindsWhatWordAfterFinds) {
  std::mt19937 rng(7);
  const char blanks[] = {' ', '\t', '\n', '\v', '\f', '\r'};
  std::string input;
  while (input.size() < 20000) {
    const std::size_t gap = 1 + rng() % 4;
    for (std::size_t i = 0; i < gap; ++i) input += blanks[rng() % 6];
    const std::size_t size = rng() % 4 == 0 ? 1 + rng() % 130 : 1 + rng() % 12;
    for (std::size_t i = 0; i < size; ++i) input += static_cast<char>('a' + rng() % 26);
  }
  input += "tail";  // a word the input ends in: past the view of whole tokens
  chunked_source src{input, std::string::npos};
  reader in(src, nullptr, 65536);
  in.begin_command();
  std::string_view first_word;
  ASSERT_TRUE(in.read_word(first_word));
  for (const reader::view v : {in.tokens(), in.buffered()}) {
    ASSERT_GT(v.end, 19000u);
    for (std::size_t at = v.pos; at <= v.end; ++at) {
      reader::view::word_cursor c = v.words_from(at);
      std::size_t expected = at;
      for (int k = 0; k < 6; ++k) {
        std::size_t first;
        std::size_t last;
        std::size_t want_first;
        std::size_t want_last;
        v.word_after(expected, want_first, want_last);
        v.next_word(c, first, last);
        ASSERT_EQ(first, want_first) << "from " << at << ", word " << k;
        if (want_first >= v.end) break;
        ASSERT_EQ(last, want_last) << "from " << at << ", word " << k;
        expected = last;
      }
    }
  }
}

// Exactly the six whitespace bytes separate words; every other byte,
// NUL and other control bytes included, belongs to a word.
TEST(Reader, EveryByteValue) {
  for (int b = 0; b < 256; ++b) {
    const std::string input = std::string("a") + static_cast<char>(b) + "b";
    EXPECT_EQ(read_all(input, 64, 4096), split(input)) << "byte " << b;
  }
}

// The block classifier must agree with the byte table, next to bytes just
// below and above the whitespace range, control bytes that are no
// whitespace, and bytes with the high bit set; and find every line feed.
TEST(Space, MasksMatchByteTable) {
  const char alphabet[] = {'a', '!', ' ', '\t', '\n', '\v', '\f', '\r', '\x00', '\x01', '\x08',
                           '\x0e', '\x1f', '\x20', '\x21', '\x7f', '\x80', '\x89', '\x8d',
                           '\xa0', '\xa1', '\xff'};
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    char block[64];
    for (char& c : block) c = rng() % 3 ? 'x' : alphabet[rng() % sizeof alphabet];
    std::uint64_t space = 0;
    std::uint64_t newline = 0;
    for (int k = 0; k < 64; ++k) {
      space |= std::uint64_t{is_space(block[k])} << k;
      newline |= std::uint64_t{block[k] == '\n'} << k;
    }
    const block_masks m = classify_block(block);
    ASSERT_EQ(m.space, space) << i;
    ASSERT_EQ(m.newline, newline) << i;
  }
  for (int b = 0; b < 256; ++b) {
    char block[64];
    std::memset(block, b, sizeof block);
    EXPECT_EQ(classify_block(block).space, is_space(static_cast<char>(b)) ? ~std::uint64_t{0} : 0) << b;
  }
}

TEST(Reader, LongWord) {
  const std::string word(1 << 20, 'w');
  const auto words = read_all("a " + word + " b", 16, 1000);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[1], word);
}

// A word of n bytes costs about n bytes of work: the buffer doubles as it
// grows, so a 16 MiB word takes a refill per buffer's worth of reading and a
// few dozen to grow, each byte is classified about once, and the buffer is
// back to its size once the word is behind.
TEST(Reader, LongWordCostsLinearWork) {
  const std::uint64_t size = std::uint64_t{16} << 20;
  test::pattern_source src{"a ", 'w', size, " b"};
  reader in(src, nullptr);
  std::string_view w;
  ASSERT_TRUE(in.read_word(w) && in.read_word(w));
  EXPECT_EQ(w.size(), size);
  EXPECT_LE(src.reads, size / reader::default_capacity + 64);
  EXPECT_LE(in.classified(), 3 * size);
  ASSERT_TRUE(in.read_word(w));
  EXPECT_EQ(w, "b");
  EXPECT_FALSE(in.read_word(w));
  EXPECT_EQ(in.capacity(), reader::default_capacity);
}

// A reader restarted on the next piece of an input keeps a buffer grown
// for long words, up to token_buffer::most_kept: words as long there cost
// no growing again. The kept size goes at the first fill that leaves
// little, and a larger buffer goes back to its size at the restart.
TEST(Reader, RestartKeepsABufferGrownForLongWords) {
  const std::uint64_t kept = token_buffer::most_kept / 2 + 1;
  test::pattern_source first{"a ", 'w', kept, " b"};
  reader in(first, nullptr);
  std::string_view w;
  ASSERT_TRUE(in.read_word(w) && in.read_word(w));
  ASSERT_EQ(w.size(), kept);
  const std::uint64_t grew = in.growths();
  ASSERT_GT(grew, 0u);
  ASSERT_EQ(in.capacity(), token_buffer::most_kept);

  test::pattern_source second{"c ", 'v', kept, " d"};
  in.restart(second, "second", 0, 0);
  ASSERT_TRUE(in.read_word(w) && in.read_word(w));
  EXPECT_EQ(w.size(), kept);
  EXPECT_EQ(in.growths(), grew);  // the buffer had the room

  // Short words: the size goes once a fill drops what was read.
  test::pattern_source third{"", ' ', 4 * reader::default_capacity, "e f"};
  in.restart(third, "third", 0, 0);
  ASSERT_TRUE(in.read_word(w));
  EXPECT_EQ(w, "e");
  EXPECT_EQ(in.capacity(), reader::default_capacity);

  // Past most_kept, a restart gives the memory back at once.
  test::pattern_source fourth{"", 'x', token_buffer::most_kept + 1, " g"};
  in.restart(fourth, "fourth", 0, 0);
  ASSERT_TRUE(in.read_word(w));
  ASSERT_GT(in.capacity(), token_buffer::most_kept);
  test::pattern_source fifth{"h", ' ', 0, ""};
  in.restart(fifth, "fifth", 0, 0);
  EXPECT_EQ(in.capacity(), reader::default_capacity);
  ASSERT_TRUE(in.read_word(w));
  EXPECT_EQ(w, "h");
}

// Minor page faults of this thread so far: pages it touched for the first
// time.
long thread_page_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// Readers that share spare memory, restarted on one piece of an input after
// another as the threads' workers are, each with a word past most_kept:
// each grows its buffer once, for its first word, and takes that memory
// back for every piece after (the next piece most likely has words as
// long), so the pieces after cost no mapping and touch no fresh page; on
// its own, a reader grows again for every piece.
TEST(Reader, SharedSparesGrowForLongWordsOnce) {
  constexpr std::uint64_t size = std::uint64_t{5} << 20;  // past most_kept
  [[maybe_unused]] constexpr long word_pages = static_cast<long>(size / 4096);
  spare_buffers spares(std::size_t{48} << 20);
  test::pattern_source first{"", ' ', 0, ""};
  reader one(first, nullptr);
  reader two(first, nullptr);
  one.share(&spares);
  two.share(&spares);
  reader* readers[] = {&one, &two};
  long faults_after_first = 0;
  std::uint64_t growths_after_first = 0;
  for (int piece = 0; piece < 8; ++piece) {
    SCOPED_TRACE(piece);
    reader& in = *readers[piece % 2];
    // The word at the buffer's start, where the piece before left line
    // feeds in that memory: the bitmaps move with the data, and the lines
    // counted for messages are this piece's.
    const char name = static_cast<char>('a' + piece);
    constexpr std::size_t lines = std::size_t{100} << 10;
    test::pattern_source src{std::string(1, name), 'w', size - 1, std::string(lines, '\n') + "end"};
    in.restart(src, "piece", 0, 0);
    std::string_view w;
    ASSERT_TRUE(in.read_word(w));
    EXPECT_EQ(w.size(), size);
    EXPECT_EQ(w.front(), name);
    ASSERT_TRUE(in.read_word(w));
    EXPECT_EQ(w, "end");
    std::uint64_t line = 0;
    std::uint64_t line_start = 0;
    in.line_of_position(line, line_start);
    EXPECT_EQ(line, 1 + lines);
    EXPECT_EQ(line_start, size + lines);
    if (piece == 1) {
      faults_after_first = thread_page_faults();
      growths_after_first = one.growths() + two.growths();
      EXPECT_GT(growths_after_first, 0u);
    }
  }
  EXPECT_EQ(one.growths() + two.growths(), growths_after_first) << "a buffer grew again";
  EXPECT_GE(spares.lends(), 6u);
  // Six more pieces of 5 MiB: fresh pages would be 7,680 faults and more.
  // A sanitizer's shadow memory faults in pages of its own for what is
  // touched, which would swamp the count.
#ifndef BANK_SHADOW
  EXPECT_LT(thread_page_faults() - faults_after_first, word_pages / 4);
#else
  (void)faults_after_first;
#endif
  EXPECT_LE(spares.held(), std::size_t{48} << 20);

  // Unshared, the same pieces grow the buffer every time.
  reader alone(first, nullptr);
  std::uint64_t grew = 0;
  for (int piece = 0; piece < 3; ++piece) {
    test::pattern_source src{"a", 'w', size - 1, " end"};
    alone.restart(src, "piece", 0, 0);
    std::string_view w;
    ASSERT_TRUE(alone.read_word(w) && alone.read_word(w));
    EXPECT_GT(alone.growths(), grew);
    grew = alone.growths();
  }
}

// What the spares keep and lend stays within their bound, whatever the
// readers: memory given back past it is freed, a reader takes the smallest
// piece that is large enough, and memory of a reader that goes is off the
// books.
TEST(Reader, SharedSparesKeepNoMoreThanTheirBound) {
  constexpr std::uint64_t size = std::uint64_t{5} << 20;  // a buffer of 8 MiB, 6.25 of it resident
  constexpr std::size_t bound = std::size_t{14} << 20;    // room for two such
  spare_buffers spares(bound);
  test::pattern_source empty{"", ' ', 0, ""};
  std::vector<std::unique_ptr<reader>> readers;
  for (int i = 0; i < 6; ++i) {
    readers.push_back(std::make_unique<reader>(empty, nullptr));
    readers.back()->share(&spares);
  }
  auto read_long_word = [&](reader& in) {
    test::pattern_source src{"", 'w', size, " x"};
    in.restart(src, "piece", 0, 0);
    std::string_view w;
    ASSERT_TRUE(in.read_word(w));
    EXPECT_EQ(w.size(), size);
  };
  auto give_back = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      readers[i]->restart(empty, "none", 0, 0);
      EXPECT_EQ(readers[i]->capacity(), reader::default_capacity);
    }
  };
  // Five grow at once and rest, waiting for their next piece: two keep
  // their memory, on the books; the others give it back at once.
  for (std::size_t i = 0; i < 5; ++i) read_long_word(*readers[i]);
  int keeping = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    readers[i]->rest();
    keeping += readers[i]->capacity() > token_buffer::most_kept ? 1 : 0;
    EXPECT_LE(spares.held(), bound);
  }
  EXPECT_EQ(keeping, 2);
  // Then they give it back: two are kept.
  give_back(0, 5);
  EXPECT_LE(spares.held(), bound);
  EXPECT_GT(spares.held(), bound / 2) << "nothing was kept";
  // Again: the first two take what was kept, the other three grow, and
  // what they give back while the two still have theirs is freed, since
  // the two count against the bound.
  for (std::size_t i = 0; i < 5; ++i) read_long_word(*readers[i]);
  EXPECT_EQ(readers[0]->growths() + readers[1]->growths(), 14u) << "they grew again";
  give_back(2, 5);
  EXPECT_LE(spares.held(), bound);
  const std::uint64_t grew = readers[5]->growths();
  read_long_word(*readers[5]);
  EXPECT_GT(readers[5]->growths(), grew) << "more was kept than the bound allows";
  give_back(0, 6);
  EXPECT_LE(spares.held(), bound);

  // The smallest that will do: a word of 9 MiB grows a buffer of 16 MiB,
  // which the spares cannot keep beside an 8 MiB one in a bound of 14 MiB;
  // under a larger bound, a word of 5 MiB takes the 8 MiB one, not it.
  spare_buffers roomy(std::size_t{48} << 20);
  reader big(empty, nullptr);
  reader small(empty, nullptr);
  big.share(&roomy);
  small.share(&roomy);
  test::pattern_source nine{"", 'w', std::uint64_t{9} << 20, " x"};
  test::pattern_source five{"", 'w', size, " x"};
  big.restart(nine, "nine", 0, 0);
  small.restart(five, "five", 0, 0);
  std::string_view w;
  ASSERT_TRUE(big.read_word(w) && small.read_word(w));
  ASSERT_EQ(big.capacity(), std::size_t{16} << 20);
  ASSERT_EQ(small.capacity(), std::size_t{8} << 20);
  big.restart(empty, "none", 0, 0);
  small.restart(empty, "none", 0, 0);
  test::pattern_source again{"", 'w', size, " x"};
  small.restart(again, "again", 0, 0);
  ASSERT_TRUE(small.read_word(w));
  EXPECT_EQ(small.capacity(), std::size_t{8} << 20);
  EXPECT_EQ(small.growths(), 7u) << "it grew again instead of taking its memory back";
  // A reader that goes gives its memory to nobody: off the books.
  { reader gone(empty, nullptr);
    gone.share(&roomy);
    test::pattern_source src{"", 'w', std::uint64_t{12} << 20, " x"};
    gone.restart(src, "gone", 0, 0);
    ASSERT_TRUE(gone.read_word(w));
    EXPECT_EQ(gone.capacity(), std::size_t{16} << 20) << "it took the 16 MiB memory";
    EXPECT_EQ(gone.growths(), 0u);
  }
  small.restart(empty, "none", 0, 0);
  EXPECT_LT(roomy.held(), std::size_t{16} << 20) << "memory of a reader that went is still counted";
  roomy.release();
  EXPECT_EQ(roomy.held(), 0u);
}

// The words of a command stay readable across whitespace far longer than
// the buffer, and the whitespace is not kept for them: the buffer does not
// grow.
TEST(Reader, GapsBetweenWordsAreNotHeld) {
  test::pattern_source src{"transfer a1 b1", ' ', std::uint64_t{8} << 20, "5 x"};
  reader in(src, nullptr);
  in.begin_command();
  std::string_view command;
  reader::word from;
  reader::word to;
  float amount = 0;
  ASSERT_TRUE(in.read_word(command) && in.read_word(from) && in.read_word(to) &&
              in.read_amount(amount));
  EXPECT_EQ(in.text(from), "a1");
  EXPECT_EQ(in.text(to), "b1");
  EXPECT_EQ(amount, 5.0f);
  EXPECT_EQ(in.capacity(), reader::default_capacity);
}

// A script of reads and what each must give.
struct step {
  char kind;             // 'w' word, 'c' count, 'a' amount
  const char* expected;  // the word, or the number as printf("%g") shows it
};

struct script_case {
  const char* input;
  std::vector<step> steps;
};

std::string run_step(reader& in, char kind) {
  std::string_view w;
  std::int32_t n;
  float f;
  char buf[64];
  switch (kind) {
    case 'w':
      return in.read_word(w) ? std::string(w) : "<fail>";
    case 'c':
      return in.read_count(n) ? std::to_string(n) : "<fail>";
    default:
      if (!in.read_amount(f)) return "<fail>";
      std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
      return buf;
  }
}

// A number ends where it cannot go on; the rest of the word is the next token.
TEST(Reader, GluedTokens) {
  const script_case cases[] = {
      {"3abc", {{'c', "3"}, {'w', "abc"}}},
      {"25abc", {{'a', "25"}, {'w', "abc"}}},
      {"25eend", {{'a', "25"}, {'w', "end"}}},
      {"7e+x", {{'a', "7"}, {'w', "x"}}},
      {"1.5e1x2", {{'a', "15"}, {'w', "x2"}}},
      {"1.2.3 4", {{'a', "1.2"}, {'a', "0.3"}, {'a', "4"}}},
      {"+2-3", {{'a', "2"}, {'a', "-3"}}},
      {"\t\r\n-0\f5.", {{'a', "-0"}, {'a', "5"}}},
      {".5e-1e", {{'a', "0.05"}, {'w', "e"}}},
  };
  for (const auto& c : cases) {
    for (const std::size_t capacity : {1u, 4u, 65536u}) {
      chunked_source src{c.input, 1};
      reader in(src, nullptr, capacity);
      for (const auto& s : c.steps) EXPECT_EQ(run_step(in, s.kind), s.expected) << c.input;
    }
  }
}

struct failure_case {
  const char* input;
  std::vector<char> reads;  // all but the last succeed
  reader::stop state;
  const char* message;
};

// Where and why reading stopped, with line and column in the input.
TEST(Reader, Failures) {
  using stop = reader::stop;
  const failure_case cases[] = {
      {"", {'w'}, stop::end_of_input, "-:1:1: expected a word, found end of input"},
      {"a\n\n  ", {'w', 'a'}, stop::end_of_input,
       "-:3:3: expected an amount, found end of input"},
      {"x", {'c'}, stop::bad_input, "-:1:1: expected an account count, found \"x\""},
      {"\n  -7", {'c'}, stop::bad_input, "-:2:3: negative account count: \"-7\""},
      {"-2147483648", {'c'}, stop::bad_input,
       "-:1:1: negative account count: \"-2147483648\""},
      {"-2147483649", {'c'}, stop::bad_input,
       "-:1:1: account count out of range: \"-2147483649\""},
      {"2147483648", {'c'}, stop::bad_input,
       "-:1:1: account count out of range: \"2147483648\""},
      {"1 99999999999x", {'c', 'c'}, stop::bad_input,
       "-:1:3: account count out of range: \"99999999999\""},
      {"a\tb\n c\r\n .e1", {'w', 'w', 'w', 'a'}, stop::bad_input,
       "-:3:2: expected an amount, found \".e1\""},
      {"1e38 4e38", {'a', 'a'}, stop::bad_input, "-:1:6: amount out of range: \"4e38\""},
      {"-", {'a'}, stop::bad_input, "-:1:1: expected an amount, found \"-\""},
      {"\x1b[2J", {'a'}, stop::bad_input, "-:1:1: expected an amount, found \"\\x1b[2J\""},
  };
  for (const auto& c : cases) {
    for (const std::size_t capacity : {1u, 3u, 65536u}) {
      SCOPED_TRACE(::testing::Message() << c.input << " capacity " << capacity);
      chunked_source src{c.input, 2};
      reader in(src, nullptr, capacity);
      for (std::size_t i = 0; i + 1 < c.reads.size(); ++i)
        EXPECT_NE(run_step(in, c.reads[i]), "<fail>");
      EXPECT_EQ(run_step(in, c.reads.back()), "<fail>");
      EXPECT_EQ(in.state(), c.state);
      EXPECT_EQ(in.message(), c.message);
      // Failure is final.
      EXPECT_EQ(run_step(in, 'w'), "<fail>");
    }
  }
}

// Line and column stay right after many refills have dropped what was read.
TEST(Reader, PositionAfterManyRefills) {
  std::string input;
  for (int i = 0; i < 50000; ++i) input += "word " + std::to_string(i) + (i % 7 ? " " : "\n");
  input += "word bad";
  const auto lines = std::count(input.begin(), input.end(), '\n') + 1;
  const std::size_t column = input.size() - 3 - input.rfind('\n');
  // Small buffers count lines a few bytes at a time, large ones in blocks.
  for (const std::size_t capacity : {8u, 100u, 5000u, 65536u}) {
    chunked_source src{input, capacity == 8 ? std::size_t{13} : std::size_t{4000}};
    reader in(src, nullptr, capacity);
    std::string_view w;
    float f;
    while (in.read_word(w) && in.read_amount(f)) {
    }
    EXPECT_EQ(in.message(), "-:" + std::to_string(lines) + ":" + std::to_string(column) +
                                ": expected an amount, found \"bad\"")
        << "capacity " << capacity;
  }
}

// Lines are counted across runs of whitespace of any length, line feeds
// alone or among other whitespace, and across block and buffer boundaries:
// the line and column of a bad amount after the run are those counted in
// the input text.
TEST(Reader, PositionAfterLongWhitespaceRuns) {
  const char* const units[] = {"\n", "\r\n", "\n \t", " \v\f\n\r"};
  for (const char* unit : units) {
    for (const std::size_t n : {1u, 63u, 64u, 65u, 3000u, 100000u}) {
      std::string input = "1 a 0";
      for (std::size_t i = 0; i < n; ++i) input += unit;
      input += "deposit a x end 0";
      const std::size_t at = input.find('x');
      const auto before = input.begin() + static_cast<std::ptrdiff_t>(at);
      const auto line = std::count(input.begin(), before, '\n') + 1;
      const std::size_t column = at - input.rfind('\n', at);
      const std::string want = "-:" + std::to_string(line) + ":" + std::to_string(column) +
                               ": expected an amount, found \"x\"";
      const struct {
        std::size_t capacity, chunk;
      } buffers[] = {{64, 7}, {2048, 2048}, {65536, std::string::npos}};
      for (const auto& b : buffers) {
        SCOPED_TRACE(::testing::Message() << n << " of " << ::testing::PrintToString(unit)
                                          << ", capacity " << b.capacity);
        chunked_source src{input, b.chunk};
        reader in(src, nullptr, b.capacity);
        for (const char kind : {'c', 'w', 'a', 'w', 'w'}) ASSERT_NE(run_step(in, kind), "<fail>");
        EXPECT_EQ(run_step(in, 'a'), "<fail>");
        EXPECT_EQ(in.message(), want);
      }
    }
  }
}

// A count past 32 bits is out of range, whatever its sign and however it
// wraps: -21474836480 is no negative count, 4294967297 no count of 1.
TEST(Reader, CountsPastThirtyTwoBits) {
  for (const char* digits : {"21474836480", "21474836489", "4294967296", "4294967297",
                             "2147483648000", "18446744073709551616", "18446744073709551617",
                             "99999999999999999999999999999999999999999999"}) {
    for (const char* sign : {"", "+", "-"}) {
      const std::string text = std::string(sign) + digits;
      // Quoted as messages quote: cut after 40 bytes.
      const std::string quoted =
          text.size() > 40 ? "\"" + text.substr(0, 40) + "\"..." : "\"" + text + "\"";
      for (const std::size_t capacity : {1u, 3u, 65536u}) {
        SCOPED_TRACE(::testing::Message() << text << " capacity " << capacity);
        chunked_source src{" " + text + " a 1", 2};
        reader in(src, nullptr, capacity);
        EXPECT_EQ(run_step(in, 'c'), "<fail>");
        EXPECT_EQ(in.message(), "-:1:2: account count out of range: " + quoted);
      }
    }
  }
}

// A number ends where it cannot go on, and nothing after it is read or held:
// a count of 0 glued to a gigabyte of NUL bytes ends the run after one
// buffer, and a number of 10^9 digits passes through a buffer that never
// grows.
TEST(Reader, NumbersHoldNoMoreThanTheBuffer) {
  {
    test::pattern_source src{"1 a1 1 end 0", '\0', 1'000'000'000, ""};
    reader in(src, nullptr);
    std::int32_t n;
    std::string_view w;
    float f;
    ASSERT_TRUE(in.read_count(n) && in.read_word(w) && in.read_amount(f) && in.read_word(w));
    ASSERT_TRUE(in.read_count(n));
    EXPECT_EQ(n, 0);
    EXPECT_LE(src.pos, reader::default_capacity);
  }
  {
    // 0.000...0001 times 10^1000000001 is exactly 1.
    test::pattern_source src{"deposit 0.", '0', 1'000'000'000, "1e1000000001 next"};
    reader in(src, nullptr);
    std::string_view w;
    float f = 0;
    ASSERT_TRUE(in.read_word(w));
    ASSERT_TRUE(in.read_amount(f));
    EXPECT_EQ(f, 1.0f);
    ASSERT_TRUE(in.read_word(w));
    EXPECT_EQ(w, "next");
    EXPECT_EQ(in.capacity(), reader::default_capacity);
    EXPECT_EQ(src.pos, src.size());
  }
}

// A word of the current command stays readable after the reads that follow
// it, whatever they drop or move, until the next command begins.
TEST(Reader, WordsLastTheCommand) {
  for (const std::size_t capacity : {1u, 64u, 65536u}) {
    const std::string long_name(5000, 'n');
    chunked_source src{"transfer " + long_name + " b2 \n\n  12.5 x", 3};
    reader in(src, nullptr, capacity);
    in.begin_command();
    std::string_view command;
    reader::word from;
    reader::word to;
    float amount;
    ASSERT_TRUE(in.read_word(command) && in.read_word(from) && in.read_word(to) &&
                in.read_amount(amount));
    EXPECT_EQ(in.text(from), long_name);
    EXPECT_EQ(in.text(to), "b2");
    EXPECT_EQ(amount, 12.5f);
  }
}

TEST(Reader, FlushesOutputBeforeEachRead) {
  struct probe final : byte_source {
    string_sink sink;
    std::vector<std::string> seen;  // output already written at each read
    std::string data = "one two";
    std::size_t pos = 0;
    std::ptrdiff_t read(char* buf, std::size_t) override {
      seen.push_back(sink.data);
      if (pos == data.size()) return 0;
      buf[0] = data[pos++];
      return 1;
    }
  } p;
  writer out(p.sink);
  reader in(p, &out, 64);
  out.put("first\n");
  std::string_view w;
  ASSERT_TRUE(in.read_word(w));
  ASSERT_EQ(p.seen.front(), "first\n");
  out.put("second\n");
  ASSERT_TRUE(in.read_word(w));
  EXPECT_EQ(w, "two");
  EXPECT_EQ(p.seen.back(), "first\nsecond\n");
}

TEST(Reader, InterruptedReadsAreRetried) {
  struct flaky final : byte_source {
    int calls = 0;
    std::ptrdiff_t read(char* buf, std::size_t) override {
      if (++calls % 2) {
        errno = EINTR;
        return -1;
      }
      if (calls > 4) return 0;
      buf[0] = 'a';
      buf[1] = ' ';
      return 2;
    }
  } f;
  reader in(f, nullptr, 64);
  std::string_view w;
  EXPECT_TRUE(in.read_word(w));
  EXPECT_TRUE(in.read_word(w));
  EXPECT_FALSE(in.read_word(w));
  EXPECT_EQ(in.state(), reader::stop::end_of_input);
}

TEST(Reader, ReadErrorStopsReading) {
  struct broken final : byte_source {
    int calls = 0;
    std::ptrdiff_t read(char* buf, std::size_t) override {
      if (++calls == 1) {
        std::memcpy(buf, "ab\ncd", 5);
        return 5;
      }
      errno = EIO;
      return -1;
    }
  } b;
  reader in(b, nullptr, 64);
  std::string_view w;
  ASSERT_TRUE(in.read_word(w));
  // "cd" may be cut short by the failure, so it is not handed out.
  EXPECT_FALSE(in.read_word(w));
  EXPECT_EQ(in.state(), reader::stop::read_error);
  EXPECT_EQ(in.message(), "-: Input/output error");
  EXPECT_EQ(b.calls, 2);
}

}  // namespace
}  // namespace bank
