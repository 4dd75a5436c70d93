// The output buffer: what reaches the sink, in which writes, and skipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "console/text/writer.h"

namespace bank {
namespace {

struct sink final : byte_sink {
  std::vector<std::string> writes;
  std::size_t fail_after = SIZE_MAX;  // writes that succeed before one fails

  std::ptrdiff_t write(const char* data, std::size_t size) override {
    if (writes.size() == fail_after) {
      errno = EPIPE;
      return -1;
    }
    writes.emplace_back(data, size);
    return static_cast<std::ptrdiff_t>(size);
  }
  std::string all() const {
    std::string s;
    for (const auto& w : writes) s += w;
    return s;
  }
};

// Pieces smaller than the buffer gather into full writes; a piece as long
// as the buffer goes out in one write of its own after what was gathered;
// skipping drops bytes whichever way they leave.
TEST(Writer, PiecesAndBlocks) {
  const struct {
    std::vector<std::string> puts;
    std::uint64_t skip;
    std::vector<std::string> writes;  // what the sink receives, in order
  } cases[] = {
      {{"abc", "def"}, 0, {"abcdef"}},
      {{"abcdefg", "hijklmn", "opq"}, 0, {"abcdefghijklmn", "opq"}},
      // Half the buffer or more: written as it is, after what was buffered.
      {{"abcdefgh", "ijklmnop", "q"}, 0, {"abcdefgh", "ijklmnop", "q"}},
      {{"a", "bcdefghi", "j"}, 0, {"a", "bcdefghi", "j"}},
      {{"ab", std::string(16, 'x'), "cd"}, 0, {"ab", std::string(16, 'x'), "cd"}},
      {{std::string(40, 'y')}, 0, {std::string(40, 'y')}},
      {{"ab", std::string(16, 'x'), "cd"}, 5, {std::string(13, 'x'), "cd"}},
      {{"abc", "def"}, 6, {}},
  };
  for (const auto& c : cases) {
    sink s;
    writer out(s, 16);
    out.skip(c.skip);
    for (const auto& p : c.puts) out.put(p);
    EXPECT_TRUE(out.flush());
    std::vector<std::string> got;
    for (const auto& w : s.writes)
      if (!w.empty()) got.push_back(w);
    EXPECT_EQ(got, c.writes) << c.puts.size() << " pieces, skip " << c.skip;
  }
}

// After a failed write nothing more goes out, and the failure is kept.
TEST(Writer, FailureIsFinal) {
  sink s;
  s.fail_after = 1;
  writer out(s, 16);
  out.put(std::string(20, 'a'));
  EXPECT_FALSE(out.failed());
  out.put(std::string(20, 'b'));
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(out.error(), EPIPE);
  out.put("c");
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(s.all(), std::string(20, 'a'));
}

// A write that takes nothing is a failure, even when errno still says a
// call was interrupted: retrying it could go on for ever.
TEST(Writer, WriteThatTakesNothingFails) {
  struct nothing final : byte_sink {
    int calls = 0;
    std::ptrdiff_t write(const char*, std::size_t) override {
      if (++calls > 1000) return 1;  // a hung writer ends the test
      errno = EINTR;
      return 0;
    }
  };
  nothing n;
  writer out(n, 16);
  out.put("line\n");
  EXPECT_FALSE(out.flush());
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(n.calls, 1);
}

// A handing writer fills buffers that are its caller's: it asks for the
// first, hands each full one over for the next, and gives back the one it
// holds when it goes. What was handed over is the output, in order, and
// every buffer comes back, whether the receiver keeps, returns or refuses
// them.
TEST(Writer, HandsOverBuffersItDoesNotOwn) {
  struct blocks final : buffer_sink {
    std::vector<std::unique_ptr<char[]>> made;
    std::vector<char*> out;  // given to the writer, not back yet
    std::string received;
    bool give_same = false;  // return the full buffer to be filled again
    int refuse_at = -1;      // this handing fails
    int handed = 0;
    bool none = false;       // no first buffer

    char* fresh() {
      made.push_back(std::make_unique<char[]>(8));
      out.push_back(made.back().get());
      return out.back();
    }
    char* first() override { return none ? nullptr : fresh(); }
    char* handoff(char* full, std::size_t size, int& error) override {
      EXPECT_NE(std::find(out.begin(), out.end(), full), out.end());
      if (handed++ == refuse_at) {
        error = EPIPE;
        return full;
      }
      received.append(full, size);
      if (give_same) return full;
      std::erase(out, full);
      return fresh();
    }
    void release(char* buffer) override { EXPECT_EQ(std::erase(out, buffer), 1u); }
  };
  std::string text;
  for (int i = 0; i < 40; ++i) text += std::to_string(i * 7919) + "\n";
  for (const bool same : {false, true}) {
    for (const int refuse : {-1, 0, 3}) {
      blocks b;
      b.give_same = same;
      b.refuse_at = refuse;
      {
        writer w = writer::handing(8);
        w.attach(b);
        for (std::size_t at = 0; at < text.size(); at += 3) w.put(text.substr(at, 3));
        w.flush();
        EXPECT_EQ(w.failed(), refuse >= 0);
      }
      EXPECT_TRUE(b.out.empty()) << "a buffer was not given back";
      const std::size_t kept = refuse < 0 ? text.size() : static_cast<std::size_t>(refuse) * 8;
      EXPECT_EQ(b.received, text.substr(0, kept)) << same << " " << refuse;
    }
  }
  // One writer, its sink changed from piece to piece, as a worker's is:
  // each sink gets its own bytes and every buffer of its own back; a sink
  // with no first buffer leaves the writer as it was, detached.
  writer w = writer::handing(8);
  blocks none;
  none.none = true;
  EXPECT_THROW(w.attach(none), std::bad_alloc);
  blocks first;
  blocks second;
  for (blocks* sink : {&first, &second, &first}) {
    w.attach(*sink);
    w.put(sink == &second ? "second piece\n" : "first\n");
    EXPECT_TRUE(w.flush());
    w.detach();
    EXPECT_TRUE(sink->out.empty()) << "a buffer was not given back";
  }
  EXPECT_EQ(first.received, "first\nfirst\n");
  EXPECT_EQ(second.received, "second piece\n");
}

// The hand-over's rules hold in the build users run, not only in a debug
// one: a writer attached twice would lose the buffer it holds.
TEST(Writer, AttachedTwiceIsAFaultInEveryBuild) {
  struct pool final : buffer_sink {
    char buffers[2][8];
    int given = 0;
    char* first() override { return buffers[given++ % 2]; }
    char* handoff(char* full, std::size_t, int&) override { return full; }
    void release(char*) override {}
  };
  EXPECT_DEATH(
      {
        pool p;
        writer w = writer::handing(8);
        w.attach(p);
        w.attach(p);
      },
      "bank: internal error: .*writer.cpp:[0-9]+: handing_ && hand_ == nullptr && buf_ == nullptr");
}

}  // namespace
}  // namespace bank
