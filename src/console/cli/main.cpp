#include <clocale>
#include <csignal>

#include "console/cli/cli.h"
#include "console/cli/cluster.h"
#include "console/cli/options.h"
#include "console/cli/usage.h"

int main(int argc, char** argv) {
  // The user's character set, for the file names in messages alone: nothing
  // on standard output depends on the locale, and no other category is taken.
  std::setlocale(LC_CTYPE, "");
  // A reader that goes away ends us quietly, as it does any filter, even when
  // whoever started us ignored SIGPIPE.
  std::signal(SIGPIPE, SIG_DFL);
  const bank::options o = bank::parse_options(argc, argv);
  switch (o.act) {
    case bank::options::action::usage_error:
      if (!o.error.empty()) bank::report(o.error);
      bank::report_line("Try 'bank --help' for more information.");
      return bank::exit_trouble;
    case bank::options::action::help:
      return bank::print(bank::help_text);
    case bank::options::action::version:
      return bank::print(bank::version_text);
    case bank::options::action::run:
      break;
  }
  if (o.plan != 0) return bank::run_plan(o);
  if (o.range) return bank::run_range(o);
  if (!o.join.empty()) return bank::run_join(o);
  return bank::run_main(o);
}
