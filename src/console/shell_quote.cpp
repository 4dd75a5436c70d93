#include "console/shell_quote.h"

#include <cstddef>

namespace bank {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The length of the UTF-8 sequence at s[i] (2 to 4 bytes), or 0 when the
// bytes there are not one: such bytes are shown escaped.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  unsigned min;
  unsigned value;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, min = 0x80, value = c & 0x1fu;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, min = 0x800, value = c & 0x0fu;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, min = 0x10000, value = c & 0x07u;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xc0) != 0x80) return 0;
    value = value << 6 | (t & 0x3fu);
  }
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  return n;
}

// Bytes the shell takes as they are, anywhere in a word.
bool is_plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '%' || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' ||
         c == '@' || c == ']' || c == '_';
}

// Inside double quotes these keep a meaning of their own.
bool special_in_double_quotes(char c) { return c == '"' || c == '$' || c == '`' || c == '\\' || c == '!'; }

void escape(std::string& out, unsigned char c) {
  static constexpr char letters[] = "abtnvfr";  // \a (7) to \r (13)
  out += '\\';
  if (c >= 7 && c <= 13) {
    out += letters[c - 7];
  } else {
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
  }
}

}  // namespace

std::string shell_quote(std::string_view name) {
  bool plain = !name.empty();
  bool escapes = false;
  bool single_quote = false;
  bool double_quotable = true;
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      const std::size_t n = utf8_length(name, i);
      if (n == 0) {
        escapes = true;
        plain = false;
        ++i;
      } else {
        i += n;
      }
      continue;
    }
    if (is_control(u)) {
      escapes = true;
    } else if (c == '\'') {
      single_quote = true;
    } else if (special_in_double_quotes(c)) {
      double_quotable = false;
    }
    // A lone brace, and # or ~ in front, mean something to the shell too.
    const bool plain_here = is_plain(c) || ((c == '#' || c == '~') && i > 0) ||
                            ((c == '{' || c == '}') && name.size() > 1);
    plain = plain && plain_here;
    ++i;
  }
  if (plain) return std::string(name);
  std::string out;
  if (!escapes && single_quote && double_quotable) {
    out.reserve(name.size() + 2);
    out += '"';
    out += name;
    out += '"';
    return out;
  }
  // Runs in single quotes; a quote as '\''; escaped bytes as $'...'.
  out.reserve(name.size() + 8);
  out += '\'';
  bool in_escapes = false;
  for (std::size_t i = 0; i < name.size();) {
    const auto u = static_cast<unsigned char>(name[i]);
    std::size_t n = 1;
    bool escaped = is_control(u);
    if (u >= 0x80) {
      n = utf8_length(name, i);
      escaped = n == 0;
      if (escaped) n = 1;
    }
    if (escaped != in_escapes) {
      out += escaped ? "'$'" : "''";
      in_escapes = escaped;
    }
    if (escaped) {
      escape(out, u);
    } else if (name[i] == '\'') {
      out += "'\\''";
    } else {
      out.append(name.substr(i, n));
    }
    i += n;
  }
  out += '\'';
  return out;
}

}  // namespace bank
