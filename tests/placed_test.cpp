// Output placed in a regular file: parts written one after another from an
// offset, whatever each write takes of them.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "console/threads/scribes.h"
#include "sources.h"

namespace bank::threads {
namespace {

// A file whose k-th write takes what `takes[k]` says: that many bytes at
// most (0: none), or fails (-EINTR, -ENOSPC); past the list, all it is given.
struct scripted_file {
  std::string data;
  std::vector<long> takes;
  std::size_t calls = 0;

  static std::ptrdiff_t write_at(void* ctx, const iovec* parts, int count, std::uint64_t at) {
    auto* self = static_cast<scripted_file*>(ctx);
    const long take = self->calls < self->takes.size() ? self->takes[self->calls] : LONG_MAX;
    ++self->calls;
    if (take < 0) {
      errno = static_cast<int>(-take);
      return -1;
    }
    const std::string went = test::taken(parts, count, static_cast<std::size_t>(take));
    if (went.empty()) return 0;
    if (self->data.size() < at + went.size()) self->data.resize(at + went.size(), '.');
    self->data.replace(at, went.size(), went);
    return static_cast<std::ptrdiff_t>(went.size());
  }
  static std::uint64_t offset(void*) { return 0; }
  static void finish(void*, std::uint64_t) {}
};

TEST(Placed, PartsLandWhereTheyGoByEdgeClass) {
  struct edge {
    const char* name;
    std::vector<std::string> parts;
    std::vector<long> takes;
    std::string file;  // after the write, from offset 0; the base is 2, the write at 3
    int error;         // 0: the write succeeds
    std::size_t calls;
  };
  const std::vector<edge> edges = {
      {"all in one write", {"abc", "de", "f"}, {}, ".....abcdef", 0, 1},
      {"a write ends inside a part", {"abc", "de", "f"}, {2}, ".....abcdef", 0, 2},
      {"a write ends at a part's end", {"abc", "de", "f"}, {3, 2}, ".....abcdef", 0, 3},
      {"a byte a write", {"abc", "de"}, {1, 1, 1, 1, 1}, ".....abcde", 0, 5},
      {"empty parts first and between", {"", "ab", "", "c"}, {1}, ".....abc", 0, 2},
      {"only empty parts", {"", ""}, {}, "", 0, 0},
      {"interrupted, then written", {"abc"}, {-EINTR, 2}, ".....abc", 0, 3},
      {"a write that takes nothing fails", {"abc"}, {0}, "", EIO, 1},
      {"a failure after a part", {"abc", "de"}, {4, -ENOSPC}, ".....abcd", ENOSPC, 2},
  };
  for (const edge& e : edges) {
    SCOPED_TRACE(e.name);
    scripted_file file{"", e.takes};
    const placed_output to{scripted_file::write_at, scripted_file::offset, scripted_file::finish, &file};
    placed_writer out(to, 2);
    std::vector<std::string> texts = e.parts;
    std::vector<iovec> parts;
    for (std::string& t : texts) parts.push_back({t.data(), t.size()});
    EXPECT_EQ(out.write(parts.data(), parts.size(), 3), e.error == 0);
    EXPECT_EQ(out.error(), e.error);
    EXPECT_EQ(file.data, e.file);
    EXPECT_EQ(file.calls, e.calls);
    // Once a write failed, later ones write nothing and say so.
    if (e.error != 0) {
      EXPECT_FALSE(out.write("xyz", 3, 0));
      EXPECT_EQ(file.calls, e.calls);
    }
  }
}

}  // namespace
}  // namespace bank::threads
