#include "console/cli/shell_quote.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <wctype.h>

#include <cstddef>

namespace bank {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A character of UTF-8: its code point and its length, 2 to 4 bytes, or a
// length of 0 when the bytes are not one.
struct utf8_char {
  std::size_t size = 0;
  char32_t value = 0;
};

// The character at s[i], whose first byte is above 0x7f.
utf8_char decode_utf8(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  char32_t min;
  char32_t value;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, min = 0x80, value = c & 0x1fu;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, min = 0x800, value = c & 0x0fu;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, min = 0x10000, value = c & 0x07u;
  } else {
    return {};
  }
  if (s.size() - i < n) return {};
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xc0) != 0x80) return {};
    value = value << 6 | (t & 0x3fu);
  }
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return {};
  return {n, value};
}

// Whether a terminal shows the code point `c` as a character, as ls asks
// iswprint. glibc's UTF-8 locales share one table of classes, so C.UTF-8's
// answers for whichever the user has, and for a process still in the C
// locale; without it, all but the C1 controls count as printable.
bool printable(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) return c >= 0xa0;
  return iswprint_l(static_cast<wint_t>(c), utf8) != 0;
}

// The length of the printable character at name[i], or 0 when the byte
// there is shown escaped.
std::size_t printable_length(std::string_view name, std::size_t i, charset cs) {
  const auto c = static_cast<unsigned char>(name[i]);
  if (c < 0x80) return is_control(c) ? 0 : 1;
  if (cs != charset::utf8) return 0;
  const utf8_char u = decode_utf8(name, i);
  return u.size != 0 && printable(u.value) ? u.size : 0;
}

// Bytes the shell takes as they are, anywhere in a word.
bool is_plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '%' || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' ||
         c == '@' || c == ']' || c == '_';
}

// Whether the shell takes the ASCII byte name[i] as it is where it stands: a
// lone brace, and # or ~ in front, mean something to it too.
bool plain_at(std::string_view name, std::size_t i) {
  const char c = name[i];
  return is_plain(c) || ((c == '#' || c == '~') && i > 0) ||
         ((c == '{' || c == '}') && name.size() > 1);
}

// Whether the ASCII byte name[i] lets a name with a quote in it stand in
// double quotes, as ls has it: a byte plain anywhere, a blank, the quote
// itself, or a # or ~ in front. Any other byte, a # or ~ further on among
// them, keeps the name in single quotes.
bool fits_double_quotes(std::string_view name, std::size_t i) {
  const char c = name[i];
  return is_plain(c) || c == ' ' || c == '\'' || ((c == '#' || c == '~') && i == 0);
}

// What a name asks of its quoting.
struct needs {
  bool quotes = false;           // some byte means something to the shell
  bool escapes = false;          // some byte is no printable character
  bool single_quote = false;     // a ' among them
  bool double_quotable = true;   // every byte may stand in "..."
};

needs survey(std::string_view name, charset cs) {
  needs n;
  n.quotes = name.empty();
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t size = printable_length(name, i, cs);
    if (size == 0) {
      n.escapes = true;
      ++i;
      continue;
    }
    if (size == 1) {
      const char c = name[i];
      n.single_quote = n.single_quote || c == '\'';
      n.double_quotable = n.double_quotable && fits_double_quotes(name, i);
      n.quotes = n.quotes || !plain_at(name, i);
    }
    i += size;
  }
  return n;
}

std::string in_double_quotes(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  out += name;
  out += '"';
  return out;
}

// The byte as $'...' writes it: by the letter C gives it, or in octal.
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

// Runs in single quotes; escaped bytes as $'...'; a quote as \' between
// the two, whichever it ends and starts.
std::string in_single_quotes(std::string_view name, charset cs) {
  std::string out;
  out.reserve(name.size() + 8);
  out += '\'';
  bool in_escapes = false;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t size = printable_length(name, i, cs);
    if (size == 0) {
      if (!in_escapes) out += "'$'";
      escape(out, static_cast<unsigned char>(name[i]));
      in_escapes = true;
      ++i;
      continue;
    }
    if (name[i] == '\'') {
      out += "'\\''";
    } else {
      if (in_escapes) out += "''";
      out.append(name.substr(i, size));
    }
    in_escapes = false;
    i += size;
  }
  out += '\'';
  return out;
}

}  // namespace

charset locale_charset() {
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  return utf8 ? charset::utf8 : charset::ascii;
}

std::string shell_quote(std::string_view name, charset cs) {
  const needs n = survey(name, cs);
  if (!n.quotes && !n.escapes) return std::string(name);
  if (!n.escapes && n.single_quote && n.double_quotable) return in_double_quotes(name);
  return in_single_quotes(name, cs);
}

std::string shell_quote(std::string_view name) { return shell_quote(name, locale_charset()); }

}  // namespace bank
