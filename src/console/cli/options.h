// The command line, parsed by the C library's getopt_long as GNU tools parse
// theirs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bank {

struct options {
  // What the command line asks for. Options are acted on in order: the
  // first --help, --version or usage error decides, and what follows it is
  // not looked at (`bank --help --frobnicate` prints the help).
  enum class action { run, help, version, usage_error };
  action act = action::run;
  bool progress = false;
  // Words in command position that are no command: warned of (--warn), or
  // the end of the run (--strict, which decides where both are given).
  bool warn = false;
  bool strict = false;
  unsigned jobs = 0;               // 0 (also -j 0): as many as the machine gives us
  // --size: the bytes the inputs hold, for the meter of a pipe; 0 when not
  // given (the sizes of the files, or none).
  std::uint64_t size = 0;
  bool jobs_given = false;         // -j was given
  // A run cut into ranges (cluster.h): --plan=N, the number of ranges;
  // --range=START:END with --report=FILE; --join=PLAN. At most one of
  // them, with none of the options above.
  std::uint64_t plan = 0;  // 0: not asked for
  bool range = false;
  std::uint64_t range_start = 0;
  std::uint64_t range_end = 0;
  std::string report;
  std::string join;
  std::vector<std::string> files;  // "-" is standard input; none means it alone
  // A usage error of our own, without "bank: ". getopt_long reports its own
  // (an unknown option, a missing argument) on standard error itself, and
  // leaves this empty.
  std::string error;
};

// Options may follow operands, unless POSIXLY_CORRECT is set; "--" ends the
// options, and a lone "-" is an operand. Long options may be cut to any
// unambiguous prefix. A number of jobs is 0 (the default) or more; numbers
// too large for an unsigned int are taken as its largest value. A size is a
// number of bytes, with K, M, G, T, P or E for powers of 1024 (KiB, MiB...
// too) and KB, MB... for powers of 1000, as in GNU tools.
options parse_options(int argc, const char* const* argv);

}  // namespace bank
