// The console: one token reader on the input, one line writer on the output.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "console/format.h"
#include "console/lookahead.h"
#include "console/reader.h"
#include "console/writer.h"

namespace bank {

struct console {
  // Over file descriptors, usually standard input and output.
  console(int in_fd, int out_fd) : out(out_fd), in(in_fd, &out) {}
  // Over any source and sink: files, tests and the fuzzer.
  console(reader::read_fn read, void* read_ctx, writer::write_fn write, void* write_ctx,
          std::size_t in_capacity = reader::default_capacity, reader::next_fn next = nullptr,
          std::string in_name = "-")
      : out(write, write_ctx), in(read, read_ctx, &out, in_capacity, next, std::move(in_name)) {}

  writer out;  // before `in`, which flushes it
  reader in;
  lookahead ahead;
  bool out_of_memory = false;  // the run ended for want of memory
};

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
