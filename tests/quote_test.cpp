// File names as messages quote them: the forms coreutils uses, by class of
// name, and every quoted name read back by the shell as the name itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "console/shell_quote.h"

namespace bank {
namespace {

TEST(ShellQuote, Classes) {
  const struct {
    std::string name;
    std::string quoted;
  } cases[] = {
      // Plain: as it is.
      {"day1.txt", "day1.txt"},
      {"./a/b-2,c%d+e:f@g]h_i", "./a/b-2,c%d+e:f@g]h_i"},
      {"-", "-"},
      {"x#1~", "x#1~"},  // # and ~ are plain after the first byte
      {"{a}", "{a}"},    // braces only alone
      {"\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt"},  // UTF-8 as it is
      // In single quotes: empty, blanks, the shell's own characters.
      {"", "''"},
      {"a b", "'a b'"},
      {"#1", "'#1'"},
      {"~x", "'~x'"},
      {"{", "'{'"},
      {"a*", "'a*'"},
      {"a?[b]", "'a?[b]'"},
      {"$HOME", "'$HOME'"},
      {"a;b|c&d", "'a;b|c&d'"},
      {"a=b", "'a=b'"},
      {"\"x\"", "'\"x\"'"},
      {"a\\b", "'a\\b'"},
      // A single quote: in double quotes where nothing else is special there.
      {"it's", "\"it's\""},
      {"it's a b", "\"it's a b\""},
      {"it's $5", "'it'\\''s $5'"},
      {"'", "\"'\""},
      // Control bytes and bytes that are no UTF-8: escaped between quoted runs.
      {"a\nb", "'a'$'\\n''b'"},
      {"\n", "''$'\\n'"},
      {"a\n", "'a'$'\\n'"},
      {"a\t\r\nb", "'a'$'\\t\\r\\n''b'"},
      {"\x1b[2J", "''$'\\033''[2J'"},
      {"\x7f", "''$'\\177'"},
      {"a\xff", "'a'$'\\377'"},
      {"\xc3", "''$'\\303'"},          // cut short
      {"\xc0\x80", "''$'\\300\\200'"},  // overlong
      {"\xed\xa0\x80", "''$'\\355\\240\\200'"},  // a surrogate
      {"it's\n", "'it'\\''s'$'\\n'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(shell_quote(c.name), c.quoted);
  }
}

// The shell reads every quoted name back as the name: random names over
// every byte but NUL, with the awkward ones drawn often.
TEST(ShellQuote, ShellReadsTheNameBack) {
  std::mt19937 rng(12345);
  const std::string awkward = " \t\n'\"\\$`!#~*?[]{}=;&|<>()\x1b\x7f\xc3\xa9\xff-./";
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) {
    std::string name;
    const auto size = std::uniform_int_distribution<std::size_t>(0, 12)(rng);
    for (std::size_t k = 0; k < size; ++k) {
      if (rng() % 2 == 0) {
        name += awkward[rng() % awkward.size()];
      } else {
        name += static_cast<char>(1 + rng() % 255);
      }
    }
    names.push_back(name);
  }
  std::string script;
  for (const auto& name : names) script += "printf '%s\\0' " + shell_quote(name) + "\n";
  char path[] = "/tmp/bank-quote-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  close(fd);
  FILE* shell = popen(("bash --norc --noprofile " + std::string(path)).c_str(), "r");
  ASSERT_NE(shell, nullptr);
  std::string got;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, shell)) > 0;) got.append(buf, n);
  EXPECT_EQ(pclose(shell), 0);
  unlink(path);
  std::size_t at = 0;
  for (const auto& name : names) {
    const std::size_t end = got.find('\0', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(got.substr(at, end - at), name) << shell_quote(name);
    at = end + 1;
  }
  EXPECT_EQ(at, got.size());
}

}  // namespace
}  // namespace bank
