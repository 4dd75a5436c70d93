// The whole batch loop in-process: the sample cases under every way of
// splitting the input, a random workload against a plain model, and output
// that cannot be written.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "compare.h"
#include "console/driver.h"
#include "console/parallel.h"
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
    console io(chunked_source::read, &src, string_sink::write, &sink, capacity);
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
  input += "end 0\n";
  for (const std::size_t chunk : {std::string::npos, std::size_t{4093}}) {
    chunked_source src{input, chunk};
    string_sink sink;
    console io(chunked_source::read, &src, string_sink::write, &sink);
    ASSERT_EQ(run(io), exit_ok);
    EXPECT_EQ(sink.data.size(), test::model::run(input).out.size());
    EXPECT_LE(io.in.classified(), 2 * input.size()) << "chunk " << chunk;
    EXPECT_GT(io.ahead.scanned_bytes(), input.size() / 2) << "chunk " << chunk;
    EXPECT_LE(io.ahead.scanned_bytes(), 3 * input.size()) << "chunk " << chunk;
  }
}

// The input on several threads, cut into segments of `segment` bytes, and
// run again on one thread, skipping what was written, where that did not
// finish: as the program does with a regular file.
outcome run_threaded(const std::string& input, unsigned jobs, std::uint64_t segment) {
  struct string_at {
    static std::ptrdiff_t read(void* ctx, std::uint64_t at, char* buf, std::size_t size) {
      const auto* s = static_cast<const std::string*>(ctx);
      if (at >= s->size()) return 0;
      const std::size_t n = std::min<std::size_t>(size, s->size() - static_cast<std::size_t>(at));
      std::memcpy(buf, s->data() + at, n);
      return static_cast<std::ptrdiff_t>(n);
    }
  };
  const random_source src{string_at::read, const_cast<std::string*>(&input), input.size()};
  string_sink sink;
  outcome o{};
  writer out(string_sink::write, &sink);
  const parallel_outcome p = run_parallel(src, out, jobs, segment);
  if (p.finished) {
    o.status = exit_ok;
  } else {
    chunked_source again{input, std::string::npos};
    console io(chunked_source::read, &again, string_sink::write, &sink);
    io.out.skip(p.written);
    o.status = run(io);
    if (o.status != exit_ok) o.message = "bank: " + error_message(io) + "\n";
  }
  o.out = sink.data;
  return o;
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
  int cases = 0;
  for (int i = 0; i < 1500; ++i) {
    std::string input;
    const auto n = 5 + rng() % 120;
    for (std::size_t k = 0; k < n; ++k) {
      input += words[rng() % std::size(words)];
      input += rng() % 7 ? " " : rng() % 2 ? "\n" : "";
    }
    if (rng() % 3) input += " end 0";
    const outcome one = run_on(input, 65536, std::string::npos);
    for (const unsigned jobs : {2u, 3u}) {
      const std::uint64_t segment = 1 + rng() % 40;
      const outcome many = run_threaded(input, jobs, segment);
      ASSERT_EQ(many.status, one.status) << input << "\njobs " << jobs << " segment " << segment;
      ASSERT_PRED_FORMAT2(same_output, one.out, many.out) << input;
      ASSERT_EQ(many.message, one.message) << input;
      ++cases;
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
  EXPECT_EQ(cases, 3000);
}

// Output that cannot be written ends the run with its own status, after
// reading has stopped, instead of reporting success.
TEST(Driver, OutputFailure) {
  struct full_disk {
    static std::ptrdiff_t write(void*, const char*, std::size_t) {
      errno = ENOSPC;
      return -1;
    }
  };
  std::string input = "1\na1 5\n";
  for (int i = 0; i < 100000; ++i) input += "deposit a1 1\n";
  input += "end\n0\n";
  chunked_source src{input, 4096};
  console io(chunked_source::read, &src, full_disk::write, nullptr, 4096);
  EXPECT_EQ(run(io), exit_trouble);
  EXPECT_EQ(error_message(io), "<stdout>: write error: No space left on device");
  EXPECT_LT(src.pos, input.size());
}

}  // namespace
}  // namespace bank
