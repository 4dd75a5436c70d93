// The command line as parsed: every form of each option, operands among
// options, and the usage errors with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/options.h"

namespace bank {
namespace {

struct options_case {
  std::vector<const char*> args;  // after the program's name
  unsigned jobs;
  std::vector<std::string> files;
  std::string error;
  bool help = false;
  bool version = false;
  bool progress = false;
};

TEST(Options, Table) {
  const options_case cases[] = {
      // No option: standard input, as many jobs as there are cores.
      {{}, 0, {}, ""},
      {{"a.txt", "-", "b.txt"}, 0, {"a.txt", "-", "b.txt"}, ""},
      // Jobs: attached, separate, with '=' and without, abbreviated.
      {{"-j3"}, 3, {}, ""},
      {{"-j", "3"}, 3, {}, ""},
      {{"--jobs=3"}, 3, {}, ""},
      {{"--jobs", "3"}, 3, {}, ""},
      {{"--j=4", "x"}, 4, {"x"}, ""},
      {{"--jobs=2", "file"}, 2, {"file"}, ""},
      {{"file", "-j", "5", "other"}, 5, {"file", "other"}, ""},
      {{"-j", "2", "-j", "7"}, 7, {}, ""},  // the last one counts
      {{"-j1024"}, 1024, {}, ""},
      // "--" ends the options; "-" and "" are files.
      {{"--", "-j2", "--help"}, 0, {"-j2", "--help"}, ""},
      {{"-", ""}, 0, {"-", ""}, ""},
      // Flags, bundled short options, abbreviations.
      {{"--help"}, 0, {}, "", true},
      {{"-h"}, 0, {}, "", true},
      {{"-hj2"}, 2, {}, "", true},
      {{"--hel"}, 0, {}, "", true},
      {{"--version"}, 0, {}, "", false, true},
      {{"--progress", "f"}, 0, {"f"}, "", false, false, true},
      {{"--pro"}, 0, {}, "", false, false, true},
      // Usage errors.
      {{"-j0"}, 0, {}, "invalid number of jobs: '0'"},
      {{"-j", "0"}, 0, {}, "invalid number of jobs: '0'"},
      {{"--jobs=0"}, 0, {}, "invalid number of jobs: '0'"},
      {{"--jobs", "0"}, 0, {}, "invalid number of jobs: '0'"},
      {{"--jobs="}, 0, {}, "invalid number of jobs: ''"},
      {{"-j", "-1"}, 0, {}, "invalid number of jobs: '-1'"},
      {{"-j", "2x"}, 0, {}, "invalid number of jobs: '2x'"},
      {{"-j", " 2"}, 0, {}, "invalid number of jobs: ' 2'"},
      {{"-j1025"}, 0, {}, "invalid number of jobs: '1025'"},
      {{"-j99999999999"}, 0, {}, "invalid number of jobs: '99999999999'"},
      {{"-j"}, 0, {}, "option requires an argument -- 'j'"},
      {{"--jobs"}, 0, {}, "option '--jobs' requires an argument"},
      {{"--help=yes"}, 0, {}, "option '--help' doesn't allow an argument"},
      {{"--frobnicate"}, 0, {}, "unrecognized option '--frobnicate'"},
      {{"-x"}, 0, {}, "invalid option -- 'x'"},
      {{"-hx"}, 0, {}, "invalid option -- 'x'", true},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"bank"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args) shown += std::string(" '") + a + "'";
    SCOPED_TRACE("bank" + shown);
    const options o = parse_options(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(o.error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(o.jobs, c.jobs);
    EXPECT_EQ(o.files, c.files);
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.version, c.version);
    EXPECT_EQ(o.progress, c.progress);
  }
}

}  // namespace
}  // namespace bank
