// File names as messages quote them: as ls --quoting-style=shell-escape
// quotes them in the C locale and in a UTF-8 one, every quoted name read
// back by the shell as the name itself, and the real program following the
// locale it is run in, in its messages alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "console/cli/shell_quote.h"

extern char** environ;

namespace bank {
namespace {

// Each name with what ls (GNU coreutils 9.1) printed for it, listing a file
// of that name with LC_ALL=C and with LC_ALL=C.utf8.
TEST(ShellQuote, AsLsQuotesIt) {
  const struct {
    std::string name;
    std::string in_c;
    std::string in_utf8;
  } cases[] = {
      // Plain: as it is.
      {"day1.txt", "day1.txt", "day1.txt"},
      {"./a/b-2,c%d+e:f@g]h_i", "./a/b-2,c%d+e:f@g]h_i", "./a/b-2,c%d+e:f@g]h_i"},
      {"-", "-", "-"},
      {"x#1~", "x#1~", "x#1~"},  // # and ~ are plain after the first byte
      {"{a}", "{a}", "{a}"},     // braces only alone
      {"{}", "{}", "{}"},
      // In single quotes: empty, blanks, the shell's own characters.
      {"", "''", "''"},
      {"a b", "'a b'", "'a b'"},
      {"#1", "'#1'", "'#1'"},
      {"~x", "'~x'", "'~x'"},
      {"{", "'{'", "'{'"},
      {"}", "'}'", "'}'"},
      {"!", "'!'", "'!'"},
      {"^", "'^'", "'^'"},
      {"a*", "'a*'", "'a*'"},
      {"a?[b]", "'a?[b]'", "'a?[b]'"},
      {"$HOME", "'$HOME'", "'$HOME'"},
      {"a;b|c&d", "'a;b|c&d'", "'a;b|c&d'"},
      {"a=b", "'a=b'", "'a=b'"},
      {"\"x\"", "'\"x\"'", "'\"x\"'"},
      {"a\\b", "'a\\b'", "'a\\b'"},
      // A single quote: in double quotes when every other byte is plain, a
      // blank, or a # or ~ in front; otherwise as '\'' in single quotes.
      {"it's", "\"it's\"", "\"it's\""},
      {"'", "\"'\"", "\"'\""},
      {"it's a b", "\"it's a b\"", "\"it's a b\""},
      {"#it's", "\"#it's\"", "\"#it's\""},
      {"~it's", "\"~it's\"", "\"~it's\""},
      {"it's#", "'it'\\''s#'", "'it'\\''s#'"},
      {"it's!", "'it'\\''s!'", "'it'\\''s!'"},
      {"it's $5", "'it'\\''s $5'", "'it'\\''s $5'"},
      {"it's>", "'it'\\''s>'", "'it'\\''s>'"},
      {"it's{}", "'it'\\''s{}'", "'it'\\''s{}'"},
      // Control bytes: escaped between quoted runs, by letter where C has one.
      {"a\nb", "'a'$'\\n''b'", "'a'$'\\n''b'"},
      {"\n", "''$'\\n'", "''$'\\n'"},
      {"a\n", "'a'$'\\n'", "'a'$'\\n'"},
      {"\a", "''$'\\a'", "''$'\\a'"},
      {"\b", "''$'\\b'", "''$'\\b'"},
      {"\t", "''$'\\t'", "''$'\\t'"},
      {"\v", "''$'\\v'", "''$'\\v'"},
      {"\f", "''$'\\f'", "''$'\\f'"},
      {"\r", "''$'\\r'", "''$'\\r'"},
      {"\x1b[2J", "''$'\\033''[2J'", "''$'\\033''[2J'"},
      {"\x01", "''$'\\001'", "''$'\\001'"},
      {"\x7f", "''$'\\177'", "''$'\\177'"},
      {"\n'", "''$'\\n'\\'''", "''$'\\n'\\'''"},  // the quote right after $'...'
      // Printable UTF-8: as it is in UTF-8, escaped byte by byte in C.
      {"caf\xc3\xa9", "'caf'$'\\303\\251'", "caf\xc3\xa9"},
      {"\xc3\xa9t\xc3\xa9.txt", "''$'\\303\\251''t'$'\\303\\251''.txt'", "\xc3\xa9t\xc3\xa9.txt"},
      {"caf\xc3\xa9 b", "'caf'$'\\303\\251'' b'", "'caf\xc3\xa9 b'"},
      {"\xc3\xa9'", "''$'\\303\\251'\\'''", "\"\xc3\xa9'\""},
      {"\xc3\xa9'x>", "''$'\\303\\251'\\''x>'", "'\xc3\xa9'\\''x>'"},
      {"\xf0\x9f\x98\x80", "''$'\\360\\237\\230\\200'", "\xf0\x9f\x98\x80"},
      {"\xc2\xa0", "''$'\\302\\240'", "\xc2\xa0"},  // a no-break space
      // UTF-8 that is no printable character: C1 controls, the line
      // separator, a noncharacter.
      {"\xc2\x80", "''$'\\302\\200'", "''$'\\302\\200'"},
      {"\xc2\x9b[2J", "''$'\\302\\233''[2J'", "''$'\\302\\233''[2J'"},
      {"\xe2\x80\xa8", "''$'\\342\\200\\250'", "''$'\\342\\200\\250'"},
      {"\xef\xbf\xbe", "''$'\\357\\277\\276'", "''$'\\357\\277\\276'"},
      // Bytes that are no UTF-8.
      {"a\xff", "'a'$'\\377'", "'a'$'\\377'"},
      {"\xc3", "''$'\\303'", "''$'\\303'"},                                // cut short
      {"\xe2\x82" "a", "''$'\\342\\202''a'", "''$'\\342\\202''a'"},        // cut short
      {"\xc0\x80", "''$'\\300\\200'", "''$'\\300\\200'"},                  // overlong
      {"\xed\xa0\x80", "''$'\\355\\240\\200'", "''$'\\355\\240\\200'"},    // a surrogate
      {"\xf4\x90\x80\x80", "''$'\\364\\220\\200\\200'", "''$'\\364\\220\\200\\200'"},  // past U+10FFFF
      // A quote, and an escaped byte at the end: ls 9.1 writes these as
      // '''it'\''s'$'\n' and '\340'\'''$'\341', the second of which the shell
      // reads as another name. Here they are quoted as every other name of
      // their kind is.
      {"it's\n", "'it'\\''s'$'\\n'", "'it'\\''s'$'\\n'"},
      {"\xe0'\xe1", "''$'\\340'\\'''$'\\341'", "''$'\\340'\\'''$'\\341'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in_utf8);
    EXPECT_EQ(shell_quote(c.name, charset::ascii), c.in_c);
    EXPECT_EQ(shell_quote(c.name, charset::utf8), c.in_utf8);
  }
}

// Runs `script` with bash and returns what it wrote.
std::string bash_output(const std::string& script) {
  char path[] = "/tmp/bank-quote-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
    return {};
  }
  EXPECT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  close(fd);
  FILE* shell = popen(("bash --norc --noprofile " + std::string(path)).c_str(), "r");
  std::string got;
  if (shell == nullptr) {
    ADD_FAILURE() << "popen: " << std::strerror(errno);
  } else {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, shell)) > 0;) got.append(buf, n);
    EXPECT_EQ(pclose(shell), 0);
  }
  unlink(path);
  return got;
}

// The shell reads every quoted name back as the name, in either charset:
// random names over every byte but NUL, with the awkward ones drawn often.
TEST(ShellQuote, ShellReadsTheNameBack) {
  std::mt19937 rng(12345);
  const std::string awkward =
      " \t\n'\"\\$`!#~*?[]{}=;&|<>()^\x1b\x7f\xc3\xa9\xff\xc2\x80\xe2\x80\xa8-./";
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
  for (const charset cs : {charset::ascii, charset::utf8}) {
    std::string script;
    for (const auto& name : names) script += "printf '%s\\0' " + shell_quote(name, cs) + "\n";
    const std::string got = bash_output(script);
    std::size_t at = 0;
    for (const auto& name : names) {
      const std::size_t end = got.find('\0', at);
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(got.substr(at, end - at), name) << shell_quote(name, cs);
      at = end + 1;
    }
    EXPECT_EQ(at, got.size());
  }
}

struct ran {
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The real bank run in an empty directory of its own with LC_ALL=`locale`,
// `input` on its standard input and `args` after its name.
ran run_bank(const std::string& locale, const std::string& input,
             const std::vector<std::string>& args = {}) {
  std::string dir = ::testing::TempDir() + "bank-quote-XXXXXX";
  EXPECT_NE(mkdtemp(dir.data()), nullptr);
  const std::string in = dir + "/.in", out = dir + "/.out", err = dir + "/.err";
  std::ofstream(in, std::ios::binary) << input;
  std::vector<std::string> env{"LC_ALL=" + locale};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{BANK_EXE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i < 0 || o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(i, STDIN_FILENO);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    execve(BANK_EXE, argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  ran r{slurp(out), slurp(err)};
  for (const auto& path : {in, out, err}) std::remove(path.c_str());
  rmdir(dir.c_str());
  return r;
}

// A missing file is named in the charset of the locale bank is run in;
// what it writes on standard output is the same in any locale.
TEST(ShellQuote, BankFollowsTheLocale) {
  const struct {
    std::string locale;
    std::string name;
    std::string message;
  } cases[] = {
      {"C", "caf\xc3\xa9", "bank: 'caf'$'\\303\\251': No such file or directory\n"},
      {"C.utf8", "caf\xc3\xa9", "bank: caf\xc3\xa9: No such file or directory\n"},
      {"C", "caf\xe9", "bank: 'caf'$'\\351': No such file or directory\n"},
      {"C.utf8", "caf\xe9", "bank: 'caf'$'\\351': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale + " " + c.message);
    const ran r = run_bank(c.locale, "", {c.name});
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  const std::string input = "1\ncaf\xc3\xa9 5\ndeposit caf\xc3\xa9 1\nend\n0\n";
  const ran in_c = run_bank("C", input);
  const ran in_utf8 = run_bank("C.utf8", input);
  EXPECT_EQ(in_c.out, "deposit 1.000000: ok\nzustatek 6.000000\nend\n\ngoodbye\n");
  EXPECT_EQ(in_utf8.out, in_c.out);
  EXPECT_EQ(in_c.err, "");
  EXPECT_EQ(in_utf8.err, "");
}

}  // namespace
}  // namespace bank
