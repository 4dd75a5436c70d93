#include "console/threads/cuts.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "console/text/command.h"
#include "console/text/parse.h"
#include "console/text/space.h"

namespace bank {

verdict look_at(std::string_view text, bool whole, std::uint64_t room) {
  std::size_t p = 0;
  // The next word, only when whitespace (or the input's end) closes it.
  auto next = [&](std::string_view& w) {
    while (p < text.size() && is_space(text[p])) ++p;
    const std::size_t first = p;
    while (p < text.size() && !is_space(text[p])) ++p;
    if (p == first || (p == text.size() && !whole)) return false;
    w = text.substr(first, p - first);
    return true;
  };
  std::string_view w;
  if (!next(w)) return whole ? verdict::batch : verdict::unknown;
  std::int32_t count = 0;
  const parse_result r = parse_count(w.data(), w.data() + w.size(), count);
  if (r.ec != std::errc{} || r.ptr != w.data() + w.size() || count < 0) return verdict::impossible;
  if (count == 0) return verdict::batch;
  // Each account takes two words and their spaces: four bytes at least.
  if (static_cast<std::uint64_t>(count) * 4 > room) return verdict::impossible;
  for (std::int32_t i = 0; i < count; ++i) {
    if (!next(w) || !next(w)) return verdict::unknown;
  }
  for (;;) {
    if (!next(w)) return verdict::unknown;
    const command c = command_of(w);
    if (c == command::end) return verdict::batch;
    const arguments args = arguments_of(c);
    for (int k = 0; k < args.names + (args.amount ? 1 : 0); ++k) {
      if (!next(w)) return verdict::unknown;
    }
  }
}

verdict look_at(peekable& in, std::uint64_t at, std::uint64_t& scanned) {
  char buf[look];
  std::size_t got = 0;
  const std::uint64_t known = in.known();
  const bool complete = in.complete();
  for (const std::size_t want : {std::size_t{64}, look}) {
    const std::ptrdiff_t n = in.peek(at + got, buf + got, want - got);
    if (n < 0) return verdict::unknown;
    got += static_cast<std::size_t>(n);
    scanned += static_cast<std::uint64_t>(n);
    const bool whole = complete && at + got >= known;
    const verdict v = look_at(std::string_view(buf, got), whole, complete ? known - at : UINT64_MAX);
    if (v != verdict::unknown || whole) return v;
  }
  return verdict::unknown;
}

std::uint64_t next_cut(peekable& in, std::uint64_t from, std::uint64_t window,
                       std::uint64_t& scanned, std::string& buf) {
  const std::uint64_t size = in.known();
  const bool complete = in.complete();
  constexpr std::size_t block = std::size_t{1} << 16;
  constexpr int max_unknown = 2;  // places looked at in vain before the first is taken
  constexpr std::uint64_t near_unknown = 2 * look;
  constexpr int max_looks = 16;   // places looked at in all, whatever they say
  int looks = 0;
  buf.resize(block + 4);
  std::size_t reach = 4096;  // the next block's size
  std::uint64_t first_unknown = no_cut;
  int unknown = 0;
  // From four bytes back, so that a word "end" ending at `from` is seen.
  std::uint64_t at = from >= 4 ? from - 4 : 0;
  while (at < size) {
    if (at > from + window) break;
    if (first_unknown != no_cut && at > first_unknown + near_unknown) break;
    // No further than the window's last word "end" and the byte after it;
    // a small block first, since the first "end" is mostly near.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(reach, from + window + 5 - at));
    reach = std::min<std::size_t>(2 * reach, buf.size());
    const std::ptrdiff_t n = in.peek(at, buf.data(), want);
    if (n <= 0) break;
    scanned += static_cast<std::uint64_t>(n);
    const std::string_view text(buf.data(), static_cast<std::size_t>(n));
    const bool last = complete && at + static_cast<std::uint64_t>(n) >= size;
    for (std::size_t i = text.find("end"); i != std::string_view::npos; i = text.find("end", i + 1)) {
      if (i + 3 >= text.size() && !last) break;  // decided in the next block
      const std::uint64_t after = at + i + 3;
      if (after < from) continue;
      if (after > from + window) return first_unknown;
      // A place that the look left undecided is taken, unless another lies
      // near it: a long batch gives one such place to each of its ends, and
      // reading on to the next (a batch further) would cost every guess a
      // batch's bytes, while words "end" close together (accounts named
      // end) are where a second look pays.
      if (first_unknown != no_cut && after > first_unknown + near_unknown) return first_unknown;
      const bool starts = (at + i == 0) || (i > 0 && is_space(text[i - 1]));
      const bool ends = i + 3 < text.size() ? is_space(text[i + 3]) : last;
      if (!starts || !ends) continue;
      if (looks++ == max_looks) return first_unknown;
      switch (look_at(in, after, scanned)) {
        case verdict::batch:
          return after;
        case verdict::impossible:
          break;
        case verdict::unknown:
          if (unknown++ == 0) first_unknown = after;
          if (unknown == max_unknown) return first_unknown;
          break;
      }
    }
    if (last) break;
    at += static_cast<std::uint64_t>(n) - 4;  // blocks overlap by the word and a byte
  }
  return first_unknown;
}

}  // namespace bank
