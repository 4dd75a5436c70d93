// What stopped the reading of an input, and where, as messages say it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bank {

// Why reading stopped.
enum class read_stop {
  none,          // still reading
  end_of_input,  // input ended where a token was expected
  bad_input,     // a token that is not what was expected
  read_error,    // reading failed
  write_error,   // the paired writer failed, so there is no point reading on
};

// What failed and where, for a stream whose lines were counted from a
// place whose line was not known then (restart): message() as it reads
// once the first input's first line is known to be `line`, starting at
// `line_start`.
struct input_failure {
  read_stop why = read_stop::none;
  bool placed = false;       // "INPUT:LINE:COL: text"; else the message as it is
  bool first_input = false;  // in the input the stream began in
  std::string name;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::uint64_t at = 0;  // the input offset the column counts to
  std::string text;      // after the place, or the whole message
  // The input ended inside a batch: the line of the batch's count, which
  // the message names in place of `text` (0: not this failure), and the
  // input that line is in when it is not the failure's own (empty then).
  std::uint64_t batch_line = 0;
  bool batch_first_input = false;  // that line is in the stream's first input
  std::string batch_input;
  std::string message_from(std::uint64_t first_line, std::uint64_t first_line_start) const;
  // The stream offset where the failure's line starts, as message_from
  // counts it: what tells one line of the input from another.
  std::uint64_t line_start_from(std::uint64_t first_line_start) const {
    return first_input && line == 1 ? first_line_start : at - (column - 1);
  }
};

// `text`'s first `shown` bytes (of `size`) in double quotes as messages show
// found text: cut to a sane length, control and non-ASCII bytes escaped, so
// that input cannot drive the user's terminal.
std::string quote(const char* text, std::size_t shown, std::uint64_t size);
// Bytes of a found text shown in a message; the rest is cut.
inline constexpr std::size_t quote_limit = 40;

}  // namespace bank
