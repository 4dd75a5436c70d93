// The command line as parsed: every form of each option, operands among
// options, options acted on in order, POSIXLY_CORRECT, and the usage errors
// with their messages (getopt_long's own on standard error, ours in the
// result).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/cli/options.h"

namespace bank {
namespace {

using action = options::action;

struct options_case {
  std::vector<const char*> args;  // after the program's name
  action act;
  unsigned jobs;
  std::vector<std::string> files;
  std::string error;   // ours, in the result
  std::string stderr_text = "";  // getopt_long's, on standard error
  bool progress = false;
  std::uint64_t size = 0;
};

options parse(const std::vector<const char*>& args, std::string& err) {
  std::vector<const char*> argv = {"/usr/bin/bank"};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::internal::CaptureStderr();
  const options o = parse_options(static_cast<int>(argv.size()), argv.data());
  err = testing::internal::GetCapturedStderr();
  return o;
}

std::string shown(const std::vector<const char*>& args) {
  std::string s = "bank";
  for (const char* a : args) s += std::string(" '") + a + "'";
  return s;
}

TEST(Options, Table) {
  const options_case cases[] = {
      // No option: standard input, as many jobs as there are cores.
      {{}, action::run, 0, {}, ""},
      {{"a.txt", "-", "b.txt"}, action::run, 0, {"a.txt", "-", "b.txt"}, ""},
      // Jobs: attached, separate, with '=' and without, abbreviated.
      {{"-j3"}, action::run, 3, {}, ""},
      {{"-j", "3"}, action::run, 3, {}, ""},
      {{"--jobs=3"}, action::run, 3, {}, ""},
      {{"--jobs", "3"}, action::run, 3, {}, ""},
      {{"--job=4", "x"}, action::run, 4, {"x"}, ""},
      {{"--j=4"}, action::usage_error, 0, {}, "",
       "bank: option '--j=4' is ambiguous; possibilities: '--jobs' '--join'\n"},
      {{"--jobs=2", "file"}, action::run, 2, {"file"}, ""},
      {{"file", "-j", "5", "other"}, action::run, 5, {"file", "other"}, ""},
      {{"-j", "2", "-j", "7"}, action::run, 7, {}, ""},  // the last one counts
      {{"-j1024"}, action::run, 1024, {}, ""},
      // Large numbers are taken; what can help is decided where they are used.
      {{"-j99999"}, action::run, 99999, {}, ""},
      {{"-j99999999999999999999"}, action::run, UINT_MAX, {}, ""},
      // "--" ends the options; "-" and "" are files.
      {{"--", "-j2", "--help"}, action::run, 0, {"-j2", "--help"}, ""},
      {{"-", ""}, action::run, 0, {"-", ""}, ""},
      // Flags, bundled short options, abbreviations.
      {{"--progress", "f"}, action::run, 0, {"f"}, "", "", true},
      {{"--pro"}, action::run, 0, {}, "", "", true},
      // A size, in bytes or in GNU tools' multiples.
      {{"--size=1500"}, action::run, 0, {}, "", "", false, 1500},
      {{"--size", "0"}, action::run, 0, {}, "", "", false, 0},
      {{"--si=2K"}, action::run, 0, {}, "", "", false, 2048},
      {{"--size=2KiB"}, action::run, 0, {}, "", "", false, 2048},
      {{"--size=2kB"}, action::run, 0, {}, "", "", false, 2000},
      {{"--size=20MB", "--progress"}, action::run, 0, {}, "", "", true, 20'000'000},
      {{"--size=3G"}, action::run, 0, {}, "", "", false, 3ull << 30},
      {{"--size=15E"}, action::run, 0, {}, "", "", false, 15ull << 60},
      {{"--size=18446744073709551615"}, action::run, 0, {}, "", "", false, UINT64_MAX},
      {{"--size=16E"}, action::usage_error, 0, {}, "invalid size: '16E'"},
      {{"--size=18446744073709551616"}, action::usage_error, 0, {}, "invalid size: '18446744073709551616'"},
      {{"--size=1.5M"}, action::usage_error, 0, {}, "invalid size: '1.5M'"},
      {{"--size=M"}, action::usage_error, 0, {}, "invalid size: 'M'"},
      {{"--size="}, action::usage_error, 0, {}, "invalid size: ''"},
      {{"--size=-1"}, action::usage_error, 0, {}, "invalid size: '-1'"},
      {{"--size=2X"}, action::usage_error, 0, {}, "invalid size: '2X'"},
      {{"--size=2MiBs"}, action::usage_error, 0, {}, "invalid size: '2MiBs'"},
      {{"--size"}, action::usage_error, 0, {}, "", "bank: option '--size' requires an argument\n"},
      {{"--s=1"}, action::usage_error, 0, {}, "",
       "bank: option '--s=1' is ambiguous; possibilities: '--size' '--strict'\n"},
      {{"--help"}, action::help, 0, {}, ""},
      {{"-h"}, action::help, 0, {}, ""},
      {{"-hj2"}, action::help, 0, {}, ""},
      {{"--hel"}, action::help, 0, {}, ""},
      {{"--version"}, action::version, 0, {}, ""},
      {{"--v"}, action::version, 0, {}, ""},
      // Acted on in order: the first that ends the parse decides.
      {{"--help", "--frobnicate"}, action::help, 0, {}, ""},
      {{"--help", "-j0"}, action::help, 0, {}, ""},
      {{"--version", "--help"}, action::version, 0, {}, ""},
      {{"--help", "--version"}, action::help, 0, {}, ""},
      {{"file", "--version", "-x"}, action::version, 0, {}, ""},
      {{"-j0", "--help"}, action::help, 0, {}, ""},
      {{"-j", "x", "--help"}, action::usage_error, 0, {}, "invalid number of jobs: 'x'"},
      {{"--frobnicate", "--help"}, action::usage_error, 0, {}, "",
       "bank: unrecognized option '--frobnicate'\n"},
      // 0 is the default, as xz -T0 and zstd -T0 take it, also after
      // another number.
      {{"-j0"}, action::run, 0, {}, ""},
      {{"-j", "0"}, action::run, 0, {}, ""},
      {{"--jobs=000"}, action::run, 0, {}, ""},
      {{"--jobs", "0", "f"}, action::run, 0, {"f"}, ""},
      {{"-j", "3", "-j", "0"}, action::run, 0, {}, ""},
      // Our usage errors.
      {{"--jobs="}, action::usage_error, 0, {}, "invalid number of jobs: ''"},
      {{"-j", "-1"}, action::usage_error, 0, {}, "invalid number of jobs: '-1'"},
      {{"-j", "+2"}, action::usage_error, 0, {}, "invalid number of jobs: '+2'"},
      {{"-j", "2x"}, action::usage_error, 0, {}, "invalid number of jobs: '2x'"},
      {{"-j", " 2"}, action::usage_error, 0, {}, "invalid number of jobs: ' 2'"},
      {{"-j", "0x10"}, action::usage_error, 0, {}, "invalid number of jobs: '0x10'"},
      // getopt_long's, which name us "bank" however we were started.
      {{"-j"}, action::usage_error, 0, {}, "", "bank: option requires an argument -- 'j'\n"},
      {{"--jobs"}, action::usage_error, 0, {}, "", "bank: option '--jobs' requires an argument\n"},
      {{"--help=yes"}, action::usage_error, 0, {}, "",
       "bank: option '--help' doesn't allow an argument\n"},
      {{"--frobnicate"}, action::usage_error, 0, {}, "", "bank: unrecognized option '--frobnicate'\n"},
      {{"--jobsx=2"}, action::usage_error, 0, {}, "", "bank: unrecognized option '--jobsx=2'\n"},
      {{"-x"}, action::usage_error, 0, {}, "", "bank: invalid option -- 'x'\n"},
      {{"-xh"}, action::usage_error, 0, {}, "", "bank: invalid option -- 'x'\n"},
      {{"-hx"}, action::help, 0, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    std::string err;
    const options o = parse(c.args, err);
    EXPECT_EQ(o.act, c.act);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(err, c.stderr_text);
    if (c.act != action::run) continue;
    EXPECT_EQ(o.jobs, c.jobs);
    EXPECT_EQ(o.files, c.files);
    EXPECT_EQ(o.progress, c.progress);
    EXPECT_EQ(o.size, c.size);
  }
}

// With POSIXLY_CORRECT the options end at the first operand, as in every
// GNU tool: `bank file -j1` reads a file named -j1.
TEST(Options, PosixlyCorrectEndsOptionsAtTheFirstOperand) {
  ::setenv("POSIXLY_CORRECT", "1", 1);
  std::string err;
  const options strict = parse({"-j2", "file", "-j1", "--help"}, err);
  ::unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(strict.act, action::run);
  EXPECT_EQ(strict.jobs, 2u);
  EXPECT_EQ(strict.files, (std::vector<std::string>{"file", "-j1", "--help"}));
  // And without it, options may follow operands again: the variable is
  // looked at on every parse, not once.
  const options loose = parse({"-j2", "file", "-j1"}, err);
  EXPECT_EQ(loose.jobs, 1u);
  EXPECT_EQ(loose.files, (std::vector<std::string>{"file"}));
}

// The options of a run cut into ranges: what each takes, and what goes
// with what.
TEST(Options, CutRuns) {
  const struct {
    std::vector<const char*> args;
    const char* error;  // empty: parsed
  } cases[] = {
      {{"--plan=4", "f"}, ""},
      {{"--plan", "1000000", "f"}, ""},
      {{"--range=0:0", "f"}, ""},
      {{"--range=10:99", "--report=r", "f", "g"}, ""},
      {{"--join=p", "f"}, ""},
      {{"--plan=0", "f"}, "invalid number of ranges: '0' (1 to 1000000)"},
      {{"--plan=1000001", "f"}, "invalid number of ranges: '1000001' (1 to 1000000)"},
      {{"--plan=-2", "f"}, "invalid number of ranges: '-2' (1 to 1000000)"},
      {{"--range=9:3", "f"}, "invalid range: '9:3' (START:END, byte offsets, START at most END)"},
      {{"--range=9", "f"}, "invalid range: '9' (START:END, byte offsets, START at most END)"},
      {{"--range=:3", "f"}, "invalid range: ':3' (START:END, byte offsets, START at most END)"},
      {{"--range=1:2:3", "f"}, "invalid range: '1:2:3' (START:END, byte offsets, START at most END)"},
      {{"--report=r", "f"}, "--report goes with --range"},
      {{"--plan=2", "--report=r", "f"}, "--report goes with --range"},
      {{"--report=", "--range=0:1"}, "--report needs a file name"},
      {{"--join=", "f"}, "--join needs the plan's file name"},
      {{"--plan=2", "--join=p", "f"}, "--plan, --range and --join go one at a time"},
      {{"--range=0:1", "--join=p", "f"}, "--plan, --range and --join go one at a time"},
      {{"--plan=2", "-j", "2", "f"}, "--plan, --range and --join take none of -j, --warn, --strict, --progress and --size"},
      {{"--range=0:1", "--warn", "f"}, "--plan, --range and --join take none of -j, --warn, --strict, --progress and --size"},
      {{"--join=p", "--progress", "f"}, "--plan, --range and --join take none of -j, --warn, --strict, --progress and --size"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"bank"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const options o = parse_options(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(shown(c.args));
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.act, *c.error ? options::action::usage_error : options::action::run);
  }
  const char* argv[] = {"bank", "--range=10:99", "--report=r", "f", "g"};
  const options o = parse_options(5, argv);
  EXPECT_TRUE(o.range);
  EXPECT_EQ(o.range_start, 10u);
  EXPECT_EQ(o.range_end, 99u);
  EXPECT_EQ(o.report, "r");
  EXPECT_EQ(o.files, (std::vector<std::string>{"f", "g"}));
}

}  // namespace
}  // namespace bank
