// Reply lines: whole lines of fixed text, and the money commands' replies
// (verb, amount as read, outcome), written into the writer's buffer.
#pragma once

#include <cstring>
#include <string_view>

#include "console/text/format.h"
#include "console/text/writer.h"

namespace bank {

// The longest reply or balance line is well below this.
inline constexpr std::size_t max_line = 128;

inline char* put_text(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// A whole line of fixed text; `text` ends in '\n'.
inline void put_line(writer& out, std::string_view text) {
  out.commit(put_text(out.reserve(text.size()), text));
}

// A reply's outcome text, which begins with ": ", with room behind it: the
// whole block is copied, so that an outcome chosen at run time costs one
// fixed-size copy, not a call.
struct outcome {
  char text[24];
  std::size_t size;
};

inline constexpr outcome make_outcome(std::string_view s) {
  outcome o{};
  for (std::size_t i = 0; i < s.size(); ++i) o.text[i] = s[i];
  o.size = s.size();
  return o;
}

// A money command's reply: the verb with its space, the amount as read, and
// the outcome.
inline void reply(writer& out, std::string_view verb, const amount& sum, const outcome& result) {
  static_assert(max_amount_chars + 10 + sizeof result.text + 1 <= max_line,
                "a reply fits its room");
  char* p = out.reserve(max_line);
  p = put_text(p, verb);
  p = format_amount(p, sum);
  std::memcpy(p, result.text, sizeof result.text);
  p += result.size;
  *p++ = '\n';
  out.commit(p);
}

}  // namespace bank
