// The output buffer: what reaches the sink, in which writes, and skipping.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "console/writer.h"

namespace bank {
namespace {

struct sink {
  std::vector<std::string> writes;
  std::size_t fail_after = SIZE_MAX;  // writes that succeed before one fails

  static std::ptrdiff_t write(void* ctx, const char* data, std::size_t size) {
    auto* self = static_cast<sink*>(ctx);
    if (self->writes.size() == self->fail_after) {
      errno = EPIPE;
      return -1;
    }
    self->writes.emplace_back(data, size);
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
    writer out(sink::write, &s, 16);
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
  writer out(sink::write, &s, 16);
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
  struct nothing {
    int calls = 0;
    static std::ptrdiff_t write(void* ctx, const char*, std::size_t) {
      if (++static_cast<nothing*>(ctx)->calls > 1000) return 1;  // a hung writer ends the test
      errno = EINTR;
      return 0;
    }
  };
  nothing n;
  writer out(nothing::write, &n, 16);
  out.put("line\n");
  EXPECT_FALSE(out.flush());
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(n.calls, 1);
}

}  // namespace
}  // namespace bank
