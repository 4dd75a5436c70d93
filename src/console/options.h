// The command line, parsed as GNU tools parse theirs.
#pragma once

#include <string>
#include <vector>

namespace bank {

struct options {
  bool help = false;
  bool version = false;
  bool progress = false;
  unsigned jobs = 0;               // 0: as many as the machine gives us
  std::vector<std::string> files;  // "-" is standard input; none means it alone
  std::string error;               // a usage error, without "bank: "
};

// Options and files may come in any order; "--" ends the options, and a
// lone "-" is a file. Long options may be cut to any unambiguous prefix.
options parse_options(int argc, const char* const* argv);

}  // namespace bank
