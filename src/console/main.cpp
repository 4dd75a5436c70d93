#include <csignal>

#include "console/driver.h"
#include "console/options.h"
#include "console/usage.h"

int main(int argc, char** argv) {
  // A reader that goes away ends us quietly, as it does any filter, even when
  // whoever started us ignored SIGPIPE.
  std::signal(SIGPIPE, SIG_DFL);
  const bank::options o = bank::parse_options(argc, argv);
  if (!o.error.empty()) {
    bank::report(o.error);
    bank::report_line("Try 'bank --help' for more information.");
    return bank::exit_trouble;
  }
  if (o.help) return bank::print(bank::help_text);
  if (o.version) return bank::print("bank " BANK_VERSION "\n");
  return bank::run_main(o);
}
