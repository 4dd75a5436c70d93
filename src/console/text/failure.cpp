#include "console/text/failure.h"

#include <algorithm>

namespace bank {

std::string quote(const char* text, std::size_t shown, std::uint64_t size) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string s = "\"";
  for (std::size_t i = 0; i < std::min(shown, quote_limit); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      s += "\\x";
      s += hex[c >> 4];
      s += hex[c & 15];
    } else {
      s += static_cast<char>(c);
    }
  }
  s += '"';
  if (size > quote_limit) s += "...";
  return s;
}

std::string input_failure::message_from(std::uint64_t first_line,
                                         std::uint64_t first_line_start) const {
  if (!placed) return text;
  std::uint64_t l = line;
  std::uint64_t c = column;
  if (first_input) {
    // Lines counted from the stream's start, which is on `first_line`.
    if (line == 1) c = at - first_line_start + 1;
    l = first_line + line - 1;
  }
  std::string m = name + ":" + std::to_string(l) + ":" + std::to_string(c) + ": ";
  if (batch_line == 0) return m + text;
  // A batch with no "end" is found only where the input ends, perhaps far
  // from where the batch began: the count's line is where to look.
  const std::uint64_t began = batch_first_input ? first_line + batch_line - 1 : batch_line;
  m += "input ended inside the batch that began on line " + std::to_string(began);
  if (!batch_input.empty()) m += " of " + batch_input;
  return m + " (no \"end\")";
}

}  // namespace bank
