#include <csignal>
#include <string_view>

#include "console/driver.h"
#include "console/usage.h"

int main(int argc, char** argv) {
  // A reader that goes away ends us quietly, as it does any filter, even when
  // whoever started us ignored SIGPIPE.
  std::signal(SIGPIPE, SIG_DFL);
  // Only these two are options; any other argument is ignored, as it always was.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return bank::print(bank::help_text);
    if (arg == "--version") return bank::print("bank " BANK_VERSION "\n");
  }
  return bank::run_stdio();
}
