// The whole batch loop in-process: the sample cases under every way of
// splitting the input, a random workload against a plain model, and output
// that cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compare.h"
#include "console/cli/cli.h"
#include "console/run/driver.h"
#include "console/threads/parallel.h"
#include "model.h"
#include "sources.h"

namespace bank {
namespace {

using test::chunked_source;
using test::read_file;
using test::same_output;
using test::string_sink;

struct outcome {
  std::string out;
  int status;
  std::string message;
};

// Look-ahead thresholds: the program's own, every batch, no batch.
constexpr std::size_t lookahead_default = lookahead::default_min_accounts;
constexpr std::size_t lookahead_always = 1;
constexpr std::size_t lookahead_never = SIZE_MAX;

outcome run_on(const std::string& input, std::size_t capacity, std::size_t chunk,
               std::size_t lookahead_from = lookahead_default) {
  chunked_source src{input, chunk};
  string_sink sink;
  outcome o;
  {
    console io(src, sink, capacity);
    io.ahead = lookahead(lookahead_from);
    o.status = run(io);
    if (o.status != exit_ok) o.message = "bank: " + error_message(io) + "\n";
  }
  o.out = sink.data;
  return o;
}

// The end-to-end cases again, in-process, with the input cut into pieces of
// every small size and looking ahead in every batch: the output must depend
// on neither.
TEST(Driver, CasesUnderSplitReads) {
  int cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(BANK_CASES_DIR)) {
    if (entry.path().extension() != ".in") continue;
    ++cases;
    auto base = entry.path();
    base.replace_extension();
    const std::string input = read_file(entry.path());
    const std::string out = read_file(base.string() + ".out");
    const std::string err = read_file(base.string() + ".err");
    const int status = std::atoi(read_file(base.string() + ".status", "0").c_str());
    const struct {
      std::size_t capacity, chunk, lookahead_from;
    } splits[] = {{65536, std::string::npos, lookahead_default},
                  {65536, std::string::npos, lookahead_always},
                  {1, 1, lookahead_default},
                  {2, 1, lookahead_always},
                  {5, 3, lookahead_default},
                  {16, 7, lookahead_always},
                  {64, 1, lookahead_default}};
    for (const auto& [capacity, chunk, lookahead_from] : splits) {
      SCOPED_TRACE(::testing::Message() << base.filename() << " capacity " << capacity << " chunk "
                                        << chunk << " look-ahead from " << lookahead_from);
      const outcome o = run_on(input, capacity, chunk, lookahead_from);
      EXPECT_PRED_FORMAT2(same_output, out, o.out);
      EXPECT_EQ(o.status, status);
      EXPECT_EQ(o.message, err);
    }
  }
  EXPECT_GT(cases, 10);
}

// Random batches with repeated names, many creates, every command and
// outcome, and words that are no command, against the model. Balances stay
// far below the size where cent rounding needs more than 32 bits. Some
// primary accounts start at 0 or -0, the balance line's cache's blind spot.
// Every input runs with the look-ahead at its own threshold, in every batch
// and in none: warming the caches must never change a result. The last round
// mixes batches above the threshold with small ones, with numbers glued to
// the next word so that the look-ahead guesses wrong, in a small buffer that
// refills often.
TEST(Driver, AgreesWithPlainModel) {
  const std::uint64_t seed = 42;
  std::mt19937_64 rng(seed);
  auto amount = [&] {
    char buf[32];
    // Now and then seven decimals that round up to the next whole number
    // when printed with six.
    if (rng() % 40 == 0) {
      std::snprintf(buf, sizeof buf, "%s%d.%s", rng() % 4 == 0 ? "-" : "",
                    static_cast<int>(rng() % 100), rng() % 2 ? "9999999" : "99999995");
      return std::string(buf);
    }
    const double v = static_cast<double>(rng() % 10000) / std::pow(10.0, rng() % 4);
    std::snprintf(buf, sizeof buf, "%s%.*f", rng() % 10 == 0 ? "-" : "", static_cast<int>(rng() % 4),
                  v);
    return std::string(buf);
  };
  // Now and then a command's amount in a word that ends in a digit but not
  // where the amount does: the rest is a word where a command is due, which
  // the look-ahead may not guess.
  auto money = [&] {
    const char* const tails[] = {".3", "-5", "+1", "..2", "e+x1"};
    return rng() % 50 == 0 ? amount() + tails[rng() % std::size(tails)] : amount();
  };
  const char* const strangers[] = {"balance", "Deposit", "END", "close", "transfer1", "ende"};
  for (int round_no = 0; round_no < 5; ++round_no) {
    const bool large = round_no == 4;
    const std::uint64_t pool = round_no == 3 ? 3000 : large ? 40000 : 20;
    auto name = [&] { return "n" + std::to_string(rng() % pool) + static_cast<char>('a' + rng() % 3); };
    std::string input;
    for (int b = 0; b < (large ? 5 : 10); ++b) {
      const bool big = large && b % 2 == 1;  // above the look-ahead's threshold
      std::vector<std::string> t;
      const int count = big ? static_cast<int>(lookahead_default) + 4000 : 1 + static_cast<int>(rng() % 8);
      t.push_back(std::to_string(count));
      for (int k = 0; k < count; ++k) {
        t.push_back(name());
        // Even rounds start at +0, where nothing was shown before.
        const auto r = b == 0 && round_no % 2 == 0 ? 0 : rng() % 8;
        t.push_back(k == 0 && r == 0 ? "0" : k == 0 && r == 1 ? "-0" : amount());
      }
      for (int c = 0; c < (big ? 25000 : 2000); ++c) {
        switch (rng() % 7) {
          case 0:
            t.insert(t.end(), {"create", name()});
            break;
          case 1:
            t.insert(t.end(), {"deposit", name(), money()});
            break;
          case 2:
            t.insert(t.end(), {"withdraw", name(), money()});
            break;
          case 3:
          case 4: {
            const std::string from = name();
            t.insert(t.end(), {"transfer", from, rng() % 8 ? name() : from, money()});
            break;
          }
          case 5:
            t.push_back(strangers[rng() % std::size(strangers)]);
            break;
          default:
            t.push_back(name());  // a name where a command word is due
        }
      }
      t.push_back("end");
      for (std::size_t k = 0; k < t.size(); ++k) {
        // A number ends where it cannot go on, so it may touch the next word.
        const bool number = t[k][0] == '-' || (t[k][0] >= '0' && t[k][0] <= '9');
        const bool glue = number && k + 1 < t.size() && t[k + 1][0] != 'e' &&
                          t[k + 1][0] != 'E' && t[k + 1][0] != '-' &&
                          (t[k + 1][0] < '0' || t[k + 1][0] > '9') && rng() % 4 == 0;
        input += t[k];
        // Mostly one byte between words, which the buffered path guesses.
        const char* const gaps[] = {" ", " ", " ", "\n", "\n", "  ", "\t", "\r\n", " \n\n\t"};
        if (!glue) input += gaps[rng() % std::size(gaps)];
      }
    }
    input += "0\n";
    const std::string want = test::model::run(input).out;
    for (const std::size_t lookahead_from : {lookahead_default, lookahead_always, lookahead_never}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round_no << ", "
                                        << input.size() << " bytes of input, look-ahead from "
                                        << lookahead_from);
      const outcome o = run_on(input, 4096, 1000, lookahead_from);
      EXPECT_EQ(o.status, exit_ok) << o.message;
      EXPECT_PRED_FORMAT2(same_output, want, o.out);
    }
  }
}

// Input cut short anywhere or spoiled anywhere: the same lines up to the
// fault and the same status as the model, whether commands are read a piece
// at a time or run whole from a buffer that holds all the input.
TEST(Driver, AgreesWithModelOnBadInput) {
  const std::string sample = read_file(std::string(BANK_CASES_DIR) + "/worked.in") +
                             read_file(std::string(BANK_CASES_DIR) + "/transfer.in");
  auto check = [](const std::string& input) {
    const test::model::result want = test::model::run(input);
    const struct {
      std::size_t capacity, chunk, lookahead_from;
    } ways[] = {{64, 7, lookahead_default},
                {64, 7, lookahead_always},
                {65536, std::string::npos, lookahead_default}};
    for (const auto& [capacity, chunk, lookahead_from] : ways) {
      const outcome o = run_on(input, capacity, chunk, lookahead_from);
      ASSERT_EQ(o.status, want.status) << input;
      ASSERT_PRED_FORMAT2(same_output, want.out, o.out) << input;
    }
  };
  for (std::size_t cut = 0; cut <= sample.size(); ++cut) check(sample.substr(0, cut));
  const char spoilers[] = {'x', '.', 'e', 'E', '-', '+', '0', '9', ' ', '\n', '\0', '\xff'};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string input = sample;
    for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k)
      input[rng() % input.size()] = spoilers[rng() % std::size(spoilers)];
    check(input);
  }
}

// Every byte is classified about once and passed over by the look-ahead a
// few times at most, whatever the input: here a batch large enough to look
// ahead, a long word that grows the buffer, then amounts glued to the next
// word, so that what looks like one command to a plain word scan is two, and
// words that run to the end of the buffer at every refill.
TEST(Driver, EachByteIsScannedAFewTimes) {
  std::string input = std::to_string(lookahead_default) + "\n";
  for (std::size_t i = 0; i < lookahead_default; ++i) input += "a" + std::to_string(i) + " 1\n";
  input += "create " + std::string(300000, 'w') + "\n";
  for (int i = 0; i < 100000; ++i) input += "deposit a" + std::to_string(i % 1000) + " 1x ";
  // Long names among short commands: one lies across the end of the buffer
  // at nearly every refill, and the look-ahead must not pass over it again
  // at every command until the reader gets there.
  for (int i = 0; i < 60; ++i) {
    for (int k = 0; k < 40; ++k) input += "deposit a" + std::to_string(k) + " 1 ";
    input += "deposit " + std::string(50000, static_cast<char>('p' + i % 5)) + " 1\n";
  }
  input += "end 0\n";
  const std::string want = test::model::run(input).out;
  for (const std::size_t chunk : {std::string::npos, std::size_t{4093}}) {
    chunked_source src{input, chunk};
    string_sink sink;
    console io(src, sink);
    ASSERT_EQ(run(io), exit_ok);
    EXPECT_PRED_FORMAT2(same_output, want, sink.data) << "chunk " << chunk;
    EXPECT_LE(io.in.classified(), 2 * input.size()) << "chunk " << chunk;
    EXPECT_GT(io.ahead.scanned_bytes(), input.size() / 4) << "chunk " << chunk;
    EXPECT_LE(io.ahead.scanned_bytes(), 2 * input.size()) << "chunk " << chunk;
  }
}

// A message names the input (FILE) that holds the offending byte and the
// line and column in it, wherever the inputs' edges fall: the position
// found in one input, mapped onto the pieces, must be the one reported
// when the same bytes come as two or three inputs. Empty inputs lie
// between, and the pieces end anywhere, inside tokens and right after line
// feeds.
TEST(Driver, PositionsInLaterInputs) {
  const std::string sample = read_file(std::string(BANK_CASES_DIR) + "/worked.in");
  const char spoilers[] = {'x', '.', '-', 'e', '\n', ' '};
  std::mt19937_64 rng(17);
  int checked = 0;
  int batches_ended = 0;  // of them, inputs that end inside a batch
  for (int i = 0; i < 300; ++i) {
    std::string input = sample.substr(0, 1 + rng() % sample.size());
    if (rng() % 4) input[rng() % input.size()] = spoilers[rng() % std::size(spoilers)];
    const outcome whole = run_on(input, 65536, std::string::npos);
    // "bank: -:LINE:COLUMN: what", as an offset in the input.
    unsigned long line = 0;
    unsigned long column = 0;
    int text_at = 0;
    if (whole.status == exit_ok ||
        std::sscanf(whole.message.c_str(), "bank: -:%lu:%lu: %n", &line, &column, &text_at) != 2)
      continue;
    std::size_t at = 0;
    for (unsigned long l = 1; l < line; ++l) at = input.find('\n', at) + 1;
    at += column - 1;
    ASSERT_LE(at, input.size()) << whole.message;
    const std::string what = whole.message.substr(static_cast<std::size_t>(text_at));
    for (int split = 0; split < 20; ++split) {
      // Two or three pieces, and now and then an empty one.
      std::vector<std::size_t> cuts = {rng() % (input.size() + 1)};
      if (split % 2) cuts.push_back(rng() % (input.size() + 1));
      if (split % 5 == 0) cuts.push_back(cuts[0]);
      std::sort(cuts.begin(), cuts.end());
      test::files_source src;
      std::size_t from = 0;
      cuts.push_back(input.size());
      for (const std::size_t cut : cuts) {
        src.data.push_back(input.substr(from, cut - from));
        src.names.push_back("f" + std::to_string(src.names.size() + 1));
        from = cut;
      }
      src.chunk = 1 + rng() % 8;
      // The piece that holds `at`: the last that starts at or before it.
      std::size_t piece = 0;
      std::size_t start = 0;
      for (std::size_t k = 0, s0 = 0; k < src.data.size(); s0 += src.data[k].size(), ++k) {
        if (s0 <= at) {
          piece = k;
          start = s0;
        }
      }
      // The line of `offset` in the piece that holds it, the piece's
      // first line as 1.
      const auto line_in_piece = [&](std::size_t offset, std::size_t piece_start) {
        return std::count(input.begin() + static_cast<std::ptrdiff_t>(piece_start),
                          input.begin() + static_cast<std::ptrdiff_t>(offset), '\n') + 1;
      };
      const std::size_t nl = at == 0 ? std::string::npos : input.rfind('\n', at - 1);
      const std::size_t line_start = nl == std::string::npos || nl < start ? start : nl + 1;
      std::string want = "bank: " + src.names[piece] + ":" +
                         std::to_string(line_in_piece(line_start, start)) + ":" +
                         std::to_string(at - line_start + 1) + ": ";
      if (what.starts_with("input ended inside the batch")) {
        // Its batch began on the line of its count, perhaps in an earlier
        // piece, which the message then names.
        const std::size_t count_at = test::model::run(input).batch_at;
        std::size_t count_piece = 0;
        std::size_t count_start = 0;
        for (std::size_t k = 0, s0 = 0; k < src.data.size(); s0 += src.data[k].size(), ++k) {
          if (s0 <= count_at && count_at < s0 + src.data[k].size()) {
            count_piece = k;
            count_start = s0;
          }
        }
        want += "input ended inside the batch that began on line " +
                std::to_string(line_in_piece(count_at, count_start));
        if (count_piece != piece) want += " of " + src.names[count_piece];
        want += " (no \"end\")\n";
        ++batches_ended;
      } else {
        want += what;
      }
      string_sink sink;
      std::string message;
      {
        console io(src, sink, 1 + rng() % 32, src.names[0]);
        ASSERT_EQ(run(io), whole.status);
        message = "bank: " + error_message(io) + "\n";
      }
      ASSERT_EQ(message, want) << input << "\ncut at " << ::testing::PrintToString(cuts);
      ASSERT_EQ(sink.data, whole.out);
      ++checked;
    }
  }
  EXPECT_GT(checked, 2000);
  EXPECT_GT(batches_ended, 100);
}

// Words of a command stay readable when whitespace far longer than the
// buffer separates them, before, between and after the names, in buffers of
// several sizes: the reader keeps the words and drops the whitespace.
TEST(Driver, WordsHeldAcrossLongGaps) {
  const std::string gap(70000, ' ');
  const std::string longname(5000, 'x');
  const struct {
    std::string input;
    const char* out;  // the lines, where the model's are not enough
  } cases[] = {
      {"2 a1 5 b2 0" + gap + "transfer a1 b2" + gap + "1 end 0",
       "transfer 1.000000: interbank\nzustatek 4.000000\nend\n\ngoodbye\n"},
      {"2 a1 5 b2 0 transfer" + gap + "a1" + gap + "b2" + gap + "2.5 end 0",
       "transfer 2.500000: interbank\nzustatek 2.500000\nend\n\ngoodbye\n"},
      {"2 " + longname + "1 5 b1 0 transfer " + longname + "1" + gap + "b1" + gap + "1 end 0",
       "transfer 1.000000: ok\nzustatek 4.000000\nend\n\ngoodbye\n"},
      {"1 a1 5 deposit" + gap + "a1" + gap + "1.5" + gap + "withdraw a1" + gap + "2 create" + gap +
           "c3 transfer a1" + gap + "c3" + gap + "1 deposit c3 " + gap + "7 end 0",
       nullptr},
      {"1 a1 5" + gap + "create b1" + gap + "transfer b1 a1" + gap + "0 transfer a1" + gap + "a1" +
           gap + "1 transfer a1 q9" + gap + "1 end 0",
       nullptr},
  };
  for (const auto& c : cases) {
    const std::string want = c.out != nullptr ? c.out : test::model::run(c.input).out;
    if (c.out != nullptr) {
      ASSERT_PRED_FORMAT2(same_output, want, test::model::run(c.input).out);
    }
    for (const auto& [capacity, chunk] : {std::pair{std::size_t{65536}, std::string::npos},
                                          std::pair{std::size_t{4096}, std::size_t{1000}},
                                          std::pair{std::size_t{64}, std::size_t{7}}}) {
      SCOPED_TRACE(::testing::Message() << "capacity " << capacity << " chunk " << chunk);
      const outcome o = run_on(c.input, capacity, chunk);
      EXPECT_EQ(o.status, exit_ok) << o.message;
      EXPECT_PRED_FORMAT2(same_output, want, o.out);
    }
  }
}

// At the look-ahead's own threshold, amounts glued to a word that ends in a
// digit ("1-1" is the amount 1, then the word -1) put its guesses out of
// step with the reader: a hash it computed for one name must never serve
// another.
TEST(Driver, LookaheadOutOfStepAtItsThreshold) {
  char line[64];
  std::string input = std::to_string(lookahead_default) + "\n";
  for (std::size_t k = 0; k < lookahead_default; ++k) {
    std::snprintf(line, sizeof line, "k%05zu 1\n", k);
    input += line;
  }
  std::string want;
  for (int n = 0; n < 160; ++n) {
    std::snprintf(line, sizeof line, n % 2 ? "deposit k%05d 1-1\n" : "withdraw k%05d 1.5-2\n", n);
    input += line;
    want += n % 2 ? "deposit 1.000000: ok\nzustatek 1.000000\nzustatek 1.000000\n"
                  : "withdraw 1.500000: insufficient funds\nzustatek 1.000000\nzustatek 1.000000\n";
  }
  input += "deposit k00000 3 end 0\n";
  want += "deposit 3.000000: ok\nzustatek 4.000000\nend\n\ngoodbye\n";
  ASSERT_PRED_FORMAT2(same_output, want, test::model::run(input).out);
  for (const auto& [capacity, chunk] : {std::pair{std::size_t{65536}, std::string::npos},
                                        std::pair{std::size_t{4096}, std::size_t{1000}}}) {
    SCOPED_TRACE(::testing::Message() << "capacity " << capacity << " chunk " << chunk);
    const outcome o = run_on(input, capacity, chunk);
    EXPECT_EQ(o.status, exit_ok) << o.message;
    EXPECT_PRED_FORMAT2(same_output, want, o.out);
  }
}

// Hashes computed ahead belong to the index they were computed for: here a
// batch's index outgrows its small hash while the look-ahead has already
// hashed the names of the commands to come, in every batch.
TEST(Driver, HashesComputedAheadFollowTheIndex) {
  std::string input;
  for (int batch = 0; batch < 3; ++batch) {
    input += "1 p1 100\n";
    for (int k = 0; k < 60; ++k) {
      const std::string name = "n" + std::to_string(k) + "x" + std::to_string(batch);
      input += "create " + name + "\ndeposit " + name + " 2\ntransfer " + name + " p1 1\n";
      if (k > 0) input += "withdraw n" + std::to_string(k - 1) + "x" + std::to_string(batch) + " 1\n";
    }
    input += "end\n";
  }
  input += "0\n";
  const std::string want = test::model::run(input).out;
  ASSERT_EQ(want.find("no such account"), std::string::npos);
  for (const std::size_t lookahead_from : {lookahead_always, lookahead_never}) {
    const outcome o = run_on(input, 65536, std::string::npos, lookahead_from);
    EXPECT_EQ(o.status, exit_ok) << o.message;
    EXPECT_PRED_FORMAT2(same_output, want, o.out) << "look-ahead from " << lookahead_from;
  }
}

// Up to 124 of `words` drawn at random, glued or apart, closed by "end 0"
// two times in three.
template <std::size_t N>
std::string random_words(std::mt19937_64& rng, const char* const (&words)[N]) {
  std::string input;
  const auto n = 5 + rng() % 120;
  for (std::size_t k = 0; k < n; ++k) {
    input += words[rng() % N];
    input += rng() % 7 ? " " : rng() % 2 ? "\n" : "";
  }
  if (rng() % 3) input += " end 0";
  return input;
}

// The input on several threads, cut into segments of `segment` bytes, by
// the program's own entry point for regular files.
// What a run on threads came to: its status, the message it gave, and the
// output it wrote to `sink`.
outcome threads_outcome(int status, const std::string& message, const string_sink& sink) {
  outcome o{};
  o.status = status;
  if (status != exit_ok) o.message = "bank: " + message + "\n";
  o.out = sink.data;
  return o;
}

outcome run_threaded(const std::string& input, unsigned jobs, std::uint64_t segment) {
  test::string_file src_file(input);
  const random_source src{&src_file, input.size()};
  string_sink sink;
  std::string message;
  const int status =
      run_seekable(src, jobs, segment, sink, "-", nullptr, message);
  return threads_outcome(status, message, sink);
}

// Threads change nothing: on many random inputs with glued tokens, accounts
// named end, words end inside amounts and faults in every position, cut into
// segments of every small size, the output, the status and the message are
// those of one thread.
TEST(Driver, ThreadsChangeNothing) {
  std::mt19937_64 rng(99);
  const char* const words[] = {"1", "2", "3", "0", "end", "end", "create", "deposit", "withdraw",
                               "transfer", "a1", "end", "b2", "5", "25end", "7.5", "-3",
                               "0\n", "x", "1e2", "end0", "3end"};
  for (int i = 0; i < 1500; ++i) {
    const std::string input = random_words(rng, words);
    const outcome one = run_on(input, 65536, std::string::npos);
    for (const unsigned jobs : {2u, 3u}) {
      const std::uint64_t segment = 1 + rng() % 40;
      const outcome many = run_threaded(input, jobs, segment);
      ASSERT_EQ(many.status, one.status) << input << "\njobs " << jobs << " segment " << segment;
      ASSERT_PRED_FORMAT2(same_output, one.out, many.out) << input;
      ASSERT_EQ(many.message, one.message) << input;
    }
  }
  // And the sample cases, in segments small enough to cut every batch.
  for (const auto& entry : std::filesystem::directory_iterator(BANK_CASES_DIR)) {
    if (entry.path().extension() != ".in") continue;
    const std::string input = read_file(entry.path());
    const outcome one = run_on(input, 65536, std::string::npos);
    for (const std::uint64_t segment : {1u, 7u, 64u}) {
      const outcome many = run_threaded(input, 2, segment);
      ASSERT_EQ(many.status, one.status) << entry.path();
      ASSERT_PRED_FORMAT2(same_output, one.out, many.out) << entry.path();
      ASSERT_EQ(many.message, one.message) << entry.path();
    }
  }
}

// `input` read in order as one stream, 4 KiB at a time, on `jobs` threads
// in segments of `segment` bytes; what was written is in `written`.
parallel_outcome run_streamed(const std::string& input, std::string& written, unsigned jobs,
                              std::uint64_t segment) {
  test::files_source pieces{{input}, {"-"}, 4096};
  const stream_source stream{&pieces, "-"};
  string_sink streamed;
  writer out(streamed);
  const parallel_outcome q = run_parallel(stream, out, jobs, segment);
  written = std::move(streamed.data);
  return q;
}

// Inputs read in order (a pipe, several files), each piece an input of its
// own, read `chunk` bytes at a time, on one thread and on threads.
test::files_source pieces_source(const std::vector<std::string>& pieces, std::size_t chunk,
                                 std::uint64_t fail_after, std::size_t fail_open) {
  test::files_source src{pieces, {}, chunk};
  for (std::size_t i = 0; i < pieces.size(); ++i) src.names.push_back("f" + std::to_string(i + 1));
  src.fail_after = fail_after;
  src.fail_open = fail_open;
  return src;
}

outcome run_pieces(const std::vector<std::string>& pieces, std::size_t chunk,
                   std::uint64_t fail_after = UINT64_MAX, std::size_t fail_open = SIZE_MAX) {
  test::files_source src = pieces_source(pieces, chunk, fail_after, fail_open);
  string_sink sink;
  outcome o{};
  {
    console io(src, sink, 65536, "f1");
    o.status = run(io);
    if (o.status != exit_ok) o.message = "bank: " + error_message(io) + "\n";
  }
  o.out = sink.data;
  return o;
}

outcome run_pieces_threaded(const std::vector<std::string>& pieces, std::size_t chunk,
                            unsigned jobs, std::uint64_t segment,
                            std::uint64_t fail_after = UINT64_MAX,
                            std::size_t fail_open = SIZE_MAX, stream_switch when = {0, 0, 0, 1}) {
  test::files_source src = pieces_source(pieces, chunk, fail_after, fail_open);
  const stream_source in{&src, "f1"};
  string_sink sink;
  std::string message;
  const int status = run_streamed(in, jobs, segment, sink, message, when);
  EXPECT_FALSE(src.read_after_end);
  return threads_outcome(status, message, sink);
}

// The same over inputs read in order: random inputs cut into one to three
// files (empty ones too, tokens glued across them), read in chunks of every
// small size, now and then failing to read or to open the next file: the
// lines, the status and the message (which file, which line, which column)
// are those of one thread.
TEST(Driver, StreamsOnThreadsChangeNothing) {
  std::mt19937_64 rng(7);
  const char* const words[] = {"1", "2", "3", "0", "end", "end", "create", "deposit", "withdraw",
                               "transfer", "a1", "end", "b2", "5", "25end", "7.5", "-3",
                               "0\n", "x", "1e2", "end0", "3end", "\n", "\xef\xbb\xbf"};
  for (int i = 0; i < 1500; ++i) {
    const std::string input = random_words(rng, words);
    std::vector<std::size_t> cuts;
    for (auto k = rng() % 3; k > 0; --k) cuts.push_back(rng() % (input.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(input.size());
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
      pieces.push_back(input.substr(from, cut - from));
      from = cut;
    }
    const std::size_t chunk = rng() % 4 ? 1 + rng() % 50 : std::string::npos;
    const std::uint64_t fail_after = rng() % 8 == 0 ? rng() % (input.size() + 1) : UINT64_MAX;
    const std::size_t fail_open = rng() % 8 == 0 ? rng() % (pieces.size() + 1) : SIZE_MAX;
    const outcome one = run_pieces(pieces, chunk, fail_after, fail_open);
    for (const unsigned jobs : {2u, 3u}) {
      const std::uint64_t segment = 1 + rng() % 40;
      // One thread first, up to a batch that ends anywhere in the input;
      // or sooner, where enough of it is read ahead, looked at every few
      // bytes from anywhere on.
      stream_switch when{0, UINT64_MAX, 0, 1};
      if (rng() % 2) when.alone = rng() % (input.size() + 2);
      if (rng() % 2) when = {when.alone, rng() % (input.size() + 2), rng() % 64, 1 + rng() % 40};
      const outcome many =
          run_pieces_threaded(pieces, chunk, jobs, segment, fail_after, fail_open, when);
      SCOPED_TRACE(::testing::Message() << input << "\npieces " << pieces.size() << " chunk "
                                        << chunk << " jobs " << jobs << " segment " << segment
                                        << " alone " << when.alone << " early " << when.early
                                        << " ready " << when.ready << " check " << when.check
                                        << " fail after " << fail_after << " open " << fail_open);
      ASSERT_EQ(many.status, one.status);
      ASSERT_PRED_FORMAT2(same_output, one.out, many.out);
      ASSERT_EQ(many.message, one.message);
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(BANK_CASES_DIR)) {
    if (entry.path().extension() != ".in") continue;
    const std::string input = read_file(entry.path());
    const std::vector<std::string> pieces = {input.substr(0, input.size() / 3),
                                             input.substr(input.size() / 3)};
    const outcome one = run_pieces(pieces, 5);
    for (const std::uint64_t segment : {1u, 7u, 64u}) {
      const outcome many =
          run_pieces_threaded(pieces, 5, 2, segment, UINT64_MAX, SIZE_MAX, {segment * 3, UINT64_MAX, 0, 1});
      ASSERT_EQ(many.status, one.status) << entry.path();
      ASSERT_PRED_FORMAT2(same_output, one.out, many.out) << entry.path();
      ASSERT_EQ(many.message, one.message) << entry.path();
    }
  }
}

// Threads take over from one thread at every place of a few inputs, each
// cut in two at every place: at an input's end, after the last byte, with
// the word "end" glued to the input's end.
TEST(Driver, StreamsTakenOverAnywhere) {
  const std::string inputs[] = {
      "1\na 1\nend",
      "1 a 1 end 1 b 2 end",
      "2\na 1\nb 2\ntransfer a b 1\nend\n1\nc 3\ndeposit c x\nend\n0\n",
  };
  for (const std::string& input : inputs) {
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      const std::vector<std::string> pieces = {input.substr(0, cut), input.substr(cut)};
      const outcome one = run_pieces(pieces, std::string::npos);
      for (std::uint64_t alone = 0; alone <= input.size() + 1; ++alone) {
        const outcome many =
            run_pieces_threaded(pieces, std::string::npos, 2, 7, UINT64_MAX, SIZE_MAX,
                                {alone, UINT64_MAX, 0, 1});
        SCOPED_TRACE(::testing::Message() << input << "\ncut " << cut << " alone " << alone);
        ASSERT_EQ(many.status, one.status);
        ASSERT_PRED_FORMAT2(same_output, one.out, many.out);
        ASSERT_EQ(many.message, one.message);
      }
    }
  }
}

// Guesses that read a fake count keep no more than they must: a guess right
// after an account named end reads its balance as a count of millions, and
// the pairs after it as accounts. A segment not at the head keeps at most
// list_hold bytes of them (and what one buffer of input adds), and its
// held output stays in the budget, at n and at 4n: nothing grows with the
// input. The output is one thread's.
TEST(Driver, WrongGuessesKeepBoundedMemory) {
  std::string unit = "1000";
  for (int i = 0; i < 1000; ++i) unit += " end 400000";
  unit += " end\n";
  constexpr std::uint64_t segment = std::uint64_t{1} << 20;
  constexpr unsigned jobs = 4;
  // Four bytes of input at the least ("a 1 ") for each record a buffer adds.
  const std::uint64_t records_bound = list_hold + reader::default_capacity / 4 * 64;
  const std::uint64_t output_bound = held_output_budget(jobs, segment) + segment_hold(segment) +
                                     (jobs + 1) * output_buffer;
  for (const std::size_t size : {std::size_t{8} << 20, std::size_t{32} << 20}) {
    std::string input;
    while (input.size() < size) input += unit;
    input += "0\n";
    const outcome one = run_on(input, 65536, std::string::npos);
    test::string_file src_file(input);
  const random_source src{&src_file, input.size()};
    string_sink sink;
    writer out(sink);
    const parallel_outcome p = run_parallel(src, out, jobs, segment);
    out.flush();
    SCOPED_TRACE(::testing::Message() << (size >> 20) << " MiB, " << p.wrong << " wrong guesses");
    EXPECT_TRUE(p.finished);
    EXPECT_PRED_FORMAT2(same_output, one.out, sink.data);
    EXPECT_GT(p.wrong, 0u) << "no guess was wrong: the shape tests nothing";
    EXPECT_LE(p.peak_records, records_bound);
    EXPECT_LE(p.peak_output, output_bound);
  }
}

// The threads' work is linear in the input whatever its shape: segments
// started at wrong guesses read a bounded distance, and each guess at a cut
// reads a bounded window. Counted in bytes at two sizes: a quadratic cost
// shows as a ratio far above 4. The shapes: a guess right after an account
// named end, from where a huge count and valid pairs run to the end; batches
// closed by a glued "1eend", so that no cut is ever found; and an honest
// input of many batches.
TEST(Driver, ThreadsDoLinearWork) {
  auto repeat = [](const std::string& unit, const std::string& head, std::size_t size) {
    std::string s = head;
    while (s.size() < size) s += unit;
    return s + "0\n";
  };
  constexpr std::uint64_t segment = std::uint64_t{1} << 16;
  const std::size_t n = std::size_t{1} << 21;
  const struct {
    const char* name;
    std::string unit;
    std::string head;
    bool few_wrong;  // guesses are looked at before they run: most are right
  } shapes[] = {
      // Batch ends of changing lengths, so that cuts land at every phase.
      {"account named end", "1 end 2000000000  end\n1 end 2000000000     end\n1 end 7 end\n", "", true},
      {"account named end, a count that fits", "1 end 1000  end\n1 end 1000      end\n1 end 7 end\n", "",
       true},
      {"glued 1eend", "deposit acct01 1eend\n2 acct01 5 acct02 7\n", "2 acct01 5 acct02 7\n", false},
      {"honest", "2 legend 5 b2 7\ndeposit legend 1.5\ntransfer legend b2 2\nend\n", "", true},
      // Accounts named end with amounts of 1: a guess right after one looks
      // like a batch of one account that ends at once, so most guesses are
      // wrong, and each costs a bounded amount.
      // Long batches of accounts named end with a balance that reads as a
      // count the rest of the file could hold: the look decides nothing,
      // and a segment from a wrong guess never ends a batch nor writes.
      {"accounts named end, balances that read as counts", "400 " + [] {
         std::string pairs;
         for (int i = 0; i < 400; ++i) pairs += "end 400000 ";
         return pairs;
       }() + "end\n", "", false},
      {"accounts named end, amounts of 1", "40 " + [] {
         std::string pairs;
         for (int i = 0; i < 40; ++i) pairs += "end 1 ";
         return pairs;
       }() + "deposit end 1\nend\n", "", false},
  };
  for (const auto& shape : shapes) {
    std::uint64_t parsed[2];
    std::uint64_t streamed_parsed[2];
    for (const std::size_t scale : {std::size_t{1}, std::size_t{4}}) {
      const std::string input = repeat(shape.unit, shape.head, n * scale);
      SCOPED_TRACE(::testing::Message() << shape.name << ", " << input.size() << " bytes");
      test::string_file src_file(input);
  const random_source src{&src_file, input.size()};
      string_sink sink;
      writer out(sink);
      const parallel_outcome p = run_parallel(src, out, 2, segment);
      // "goodbye" where the input is whole; the glued shape never ends a batch.
      const outcome one = run_on(input, 65536, std::string::npos);
      if (p.finished) {
        EXPECT_PRED_FORMAT2(same_output, one.out, sink.data);
      }
      const std::uint64_t size = input.size();
      EXPECT_LE(p.parsed, 3 * size + 8 * segment);
      // The input, a buffer beyond each segment's end, and at most two
      // segments for each guess that was wrong or left over.
      EXPECT_LE(p.parsed, size + (p.segments + 4 * (p.wrong + 3 * 2)) * segment) << p.wrong << " wrong";
      // Each segment written spans a segment's size at least, but the last
      // (below); where guesses are right, no more than about one (a pause
      // runs as one segment as far as its segments would).
      if (shape.few_wrong) {
        EXPECT_GT(p.segments, size / segment / 2);
      }
      // Where guesses keep failing, guessing pauses for longer each time:
      // a handful of wrong guesses in a run of a hundred segments.
      EXPECT_LE(p.wrong, 12u);
      EXPECT_LE(p.segments, size / segment + 1);
      if (shape.few_wrong) {
        EXPECT_LE(p.wrong, 1u);
      }
      EXPECT_LE(p.scanned, 2 * size + 8 * segment);
      parsed[scale == 1 ? 0 : 1] = p.parsed;

      // The same read in order, through the window: the same bounds, and
      // the window holds a few segments for each job, whatever the size.
      std::string streamed;
      const parallel_outcome q = run_streamed(input, streamed, 2, segment);
      if (q.finished) {
        EXPECT_PRED_FORMAT2(same_output, one.out, streamed);
      } else {
        EXPECT_EQ("bank: " + q.message + "\n", one.message);
        EXPECT_PRED_FORMAT2(same_output, one.out, streamed);
      }
      EXPECT_LE(q.parsed, 3 * size + 8 * segment);
      EXPECT_LE(q.parsed, size + (q.segments + 4 * (q.wrong + 3 * 2)) * segment) << q.wrong << " wrong";
      EXPECT_LE(q.wrong, 12u);
      EXPECT_LE(q.scanned, 2 * size + 8 * segment);
      EXPECT_LE(q.peak_window, window_size(2, segment) + 2 * window_chunk);
      streamed_parsed[scale == 1 ? 0 : 1] = q.parsed;
    }
    EXPECT_LE(parsed[1], 5 * parsed[0]) << shape.name;
    EXPECT_LE(streamed_parsed[1], 5 * streamed_parsed[0]) << shape.name;
  }
}

// A stream's batch far longer than the window, full of accounts named end
// after which a guess looks right: the head reads past the guesses made in
// its batch, which still hold the window's start, and once it waits for
// input with the window full they go. The window stays within its
// segments for each job and a chunk or two, whatever the batch's length,
// and the output is one thread's.
TEST(Driver, AStreamsLongBatchDropsTheGuessesInItsWay) {
  constexpr std::uint64_t segment = std::uint64_t{1} << 14;
  for (const int pairs : {100000, 400000}) {
    std::string input = std::to_string(pairs);
    for (int i = 0; i < pairs; ++i) input += " end 1";
    input += " end\n1 a 1 end\n";
    SCOPED_TRACE(::testing::Message() << input.size() << " bytes");
    std::string streamed;
    const parallel_outcome q = run_streamed(input, streamed, 2, segment);
    ASSERT_TRUE(q.finished);
    EXPECT_PRED_FORMAT2(same_output, run_on(input, 65536, std::string::npos).out, streamed);
    EXPECT_GT(q.wrong + q.scanned, 0u) << "no guess was made: the shape tests nothing";
    EXPECT_LE(q.peak_window, window_size(2, segment) + 2 * window_chunk);
  }
}

// A segment not yet confirmed reads at most a segment past its own end,
// then waits for the head, however long the head takes. Here the head
// cannot read at all until every other reader has stood still for a while,
// on an input where a segment from a wrong guess never ends a batch: how
// far the input was read meanwhile is the bound. Its accounts lie far
// apart, so that the records such a segment keeps before its turn would
// not stop it for megabytes.
TEST(Driver, UnconfirmedSegmentsWaitForTheHead) {
  constexpr std::uint64_t segment = std::uint64_t{1} << 16;
  const std::string gap(100, ' ');
  std::string input;
  while (input.size() < (std::size_t{1} << 22)) {
    input += "400 ";
    for (int i = 0; i < 400; ++i) input += "end" + gap + "400000 ";
    input += "end\n";
  }
  input += "0\n";
  struct held_source final : file_reader {
    explicit held_source(const std::string* d) : data(d) {}
    const std::string* data;
    std::mutex m;
    std::condition_variable moved;
    std::uint64_t furthest = 0;  // the end of the furthest read so far
    std::uint64_t reads = 0;
    bool released = false;
    std::uint64_t furthest_while_held = 0;

    std::ptrdiff_t read_at(std::uint64_t at, char* buf, std::size_t size) override {
      std::unique_lock<std::mutex> lock(m);
      if (at < segment && !released) {
        // The head's first read: held until the others have stood still
        // for 200 ms (or 20 s have passed, when something never stops).
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
          const std::uint64_t before = reads;
          moved.wait_for(lock, std::chrono::milliseconds(200));
          if (reads == before || std::chrono::steady_clock::now() > give_up) break;
        }
        furthest_while_held = furthest;
        released = true;
      }
      const std::ptrdiff_t n = test::string_file(*data).read_at(at, buf, size);
      if (n > 0) furthest = std::max(furthest, at + static_cast<std::uint64_t>(n));
      ++reads;
      moved.notify_all();
      return n;
    }
  } held(&input);
  const random_source src{&held, input.size()};
  string_sink sink;
  writer out(sink);
  const parallel_outcome p = run_parallel(src, out, 2, segment);
  ASSERT_TRUE(p.finished);
  EXPECT_PRED_FORMAT2(same_output, run_on(input, 65536, std::string::npos).out, sink.data);
  EXPECT_TRUE(held.released);
  // Six segments started at most, each read to a segment past its end, and
  // a guess after each that looks a segment ahead: far below the 64
  // segments of the input.
  EXPECT_LE(held.furthest_while_held, 20 * segment) << held.furthest_while_held / segment << " segments";
}

// A slow reader of our output: segments that run ahead of it hold their
// output, a head that waits for its held output to be written holds no
// more than the others, and all of them together hold at most the budget,
// as a file and as a stream. Each batch here writes 27 times its input (a
// short word writes a long balance line). The reader takes 64 KiB every
// 2 ms, far slower than the segments write, then fails, which ends the run.
TEST(Driver, HeldOutputIsBoundedForASlowReader) {
  std::string batch = "1\na 1e37\n";
  for (int i = 0; i < 16384; ++i) batch += "x\n";
  batch += "end\n";
  const struct {
    const char* name;
    std::uint64_t segment;
    std::size_t writes;  // enough for the first head's output and a while more
  } shapes[] = {
      // 3.5 MiB of output a segment, three times its hold: the six
      // segments that may be in flight would hold 21 MiB.
      {"small segments", std::uint64_t{128} << 10, 100},
      // 14 MiB a segment: the segment after the first holds its hold, then
      // heads on while that is written.
      {"large segments", std::uint64_t{512} << 10, 320},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // The budget, what a head holds while its held output is written, and
    // the buffer each of the two jobs is filling.
    const std::uint64_t bound =
        held_output_budget(2, shape.segment) + segment_hold(shape.segment) + 2 * output_buffer;
    std::string input;
    while (input.size() < 16 * shape.segment) input += batch;
    input += "0\n";
    {
      test::string_file src_file(input);
  const random_source src{&src_file, input.size()};
      test::slow_sink reader(shape.writes, 2);
      writer out(reader);
      const parallel_outcome p = run_parallel(src, out, 2, shape.segment);
      EXPECT_TRUE(p.finished);  // writing failed
      EXPECT_EQ(reader.writes_left, 0u);
      EXPECT_LE(p.peak_output, bound) << p.peak_output / output_buffer << " buffers";
    }
    {
      test::files_source pieces{{input}, {"-"}, 65536};
      const stream_source stream{&pieces, "-"};
      test::slow_sink reader(shape.writes, 2);
      writer out(reader);
      const parallel_outcome q = run_parallel(stream, out, 2, shape.segment);
      EXPECT_EQ(reader.writes_left, 0u);
      EXPECT_LE(q.peak_output, bound) << q.peak_output / output_buffer << " buffers";
    }
  }
}

// A fault near the end of a file costs the threads' run and a run on one
// thread of the batches from the segment where it lies, not of the whole
// file again: all reads together stay near one pass over the input. The
// lines, the message (its line and column counted over the whole file) and
// the status are those of one thread.
TEST(Driver, ThreadsRerunFromTheFailingSegment) {
  struct counted final : file_reader {
    explicit counted(const std::string* text) : data(text) {}
    const std::string* data;
    std::atomic<std::uint64_t> read{0};  // the threads read at once
    std::ptrdiff_t read_at(std::uint64_t at, char* buf, std::size_t size) override {
      const std::ptrdiff_t n = test::string_file(*data).read_at(at, buf, size);
      if (n > 0) read.fetch_add(static_cast<std::uint64_t>(n));
      return n;
    }
  };
  std::string input;
  for (int i = 0; input.size() < (std::size_t{8} << 20); ++i)
    input += "2 a1 5\nb2 7\ndeposit a1 1.5\ntransfer a1 b2 2\nend\n";
  constexpr std::uint64_t segment = std::uint64_t{1} << 20;
  for (const std::size_t from_end : {std::size_t{3}, std::size_t{1000}, std::size_t{3} << 20}) {
    std::string bad = input + "1 a1 1\nwithdraw a1 0.5\ndeposit a1 x\nend\n0\n";
    const std::size_t at = bad.size() - from_end;
    bad[at] = bad[at] == '\n' ? '\n' : '?';
    bad.insert(at, " deposit a1 ?");
    SCOPED_TRACE(from_end);
    const outcome one = run_on(bad, 65536, std::string::npos);
    ASSERT_NE(one.status, exit_ok);
    counted file{&bad};
    const random_source src{&file, bad.size()};
    string_sink sink;
    std::string message;
    const int status = run_seekable(src, 2, segment, sink, "-", nullptr, message);
    EXPECT_EQ(status, one.status);
    EXPECT_EQ("bank: " + message + "\n", one.message);
    EXPECT_PRED_FORMAT2(same_output, one.out, sink.data);
    EXPECT_LE(file.read, bad.size() + bad.size() / 4 + 3 * segment);
  }
}

// A file cut short while the threads read it ends the run with a message
// that names it and status 2, never as if it had ended there, and the lines
// already written are those of one thread on the whole file. Here the file
// shrinks to `left` bytes after its size was taken, wherever `left` falls.
TEST(Driver, ThreadsNoticeAFileThatShrank) {
  struct shrunk final : file_reader {
    shrunk(const std::string* text, std::size_t most) : data(text), left(most) {}
    const std::string* data;
    std::size_t left;
    std::ptrdiff_t read_at(std::uint64_t at, char* buf, std::size_t size) override {
      if (at >= left) return 0;
      const std::size_t n = std::min<std::size_t>(size, left - static_cast<std::size_t>(at));
      std::memcpy(buf, data->data() + at, n);
      return static_cast<std::ptrdiff_t>(n);
    }
  };
  std::string input;
  for (int i = 0; i < 20000; ++i) input += "1 a1 5 deposit a1 1 end\n";
  input += "0\n";
  const std::string whole = run_on(input, 65536, std::string::npos).out;
  for (const std::size_t left : {std::size_t{0}, std::size_t{1000}, input.size() / 3, input.size() / 2 + 7,
                                 input.size() - 2}) {
    SCOPED_TRACE(left);
    shrunk file(&input, left);
    const random_source src{&file, input.size()};
    string_sink sink;
    std::string message;
    const int status = run_seekable(src, 2, 4096, sink, "t.txt", nullptr, message);
    EXPECT_EQ(status, exit_trouble);
    EXPECT_EQ(message, "t.txt: file shrank while being read");
    EXPECT_EQ(whole.compare(0, sink.data.size(), sink.data), 0) << "not a prefix of the whole output";
    EXPECT_EQ(sink.data.find("goodbye"), std::string::npos);
  }
}

// Output that cannot be written ends the run with its own status, after
// reading has stopped, instead of reporting success.
TEST(Driver, OutputFailure) {
  struct full_disk final : byte_sink {
    std::ptrdiff_t write(const char*, std::size_t) override {
      errno = ENOSPC;
      return -1;
    }
  };
  std::string input = "1\na1 5\n";
  for (int i = 0; i < 100000; ++i) input += "deposit a1 1\n";
  input += "end\n0\n";
  chunked_source src{input, 4096};
  full_disk disk;
  console io(src, disk, 4096);
  EXPECT_EQ(run(io), exit_trouble);
  EXPECT_EQ(error_message(io), "write error: No space left on device");
  EXPECT_LT(src.pos, input.size());
}

}  // namespace
}  // namespace bank
