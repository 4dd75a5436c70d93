/*
 * Holds the two texts that --help and --version ask for and writes either to standard output. main
 * picks the text from the parsed options, hands it to print and returns print's result as the exit
 * status, so a text that could not be written does not end as success. Neither path opens an input
 * or runs a batch.
 */
#include "console/cli/usage.h"

#include <unistd.h>

#include "console/cli/cli.h"
#include "console/run/driver.h"
#include "console/text/writer.h"

namespace bank {

// One string: the compiler joins the adjacent literals, so a line of help needs its own \n, and a
// comma between two literals would break the definition. The option list repeats by hand what
// long_options and the parse functions in options.cpp accept, so a change there has to be made
// here as well. The printf example doubles its backslashes so that the user sees \n and can paste
// the command into a shell; its figures follow from the input, 100 less 30 leaving 70.000000.
const std::string_view help_text =
    "Usage: bank [OPTION]... [FILE]...\n"
    "Keep bank accounts in memory: read batches of account commands from the\n"
    "FILEs, in order, as one stream (standard input when there is none, or for\n"
    "a FILE of -), and answer each command on standard output.\n"
    "\n"
    "Options:\n"
    "  -j, --jobs=N    run batches on up to N threads; by default, or with N\n"
    "                    of 0, on the processors that are idle as bank starts\n"
    "                    (small input runs on one); 1: one thread; output,\n"
    "                    messages and status are the same for every N\n"
    "      --warn      warn on standard error where a command is due and a word\n"
    "                    that is no command stands, once for it and the words\n"
    "                    like it after it on its line ('bank: FILE:LINE:COL:\n"
    "                    warning: unknown command \"WORD\"'), and sum them up at\n"
    "                    the end; output and status unchanged\n"
    "      --strict    end the run at the first such word, before its balance\n"
    "                    line, as malformed input ends it (status 1); with\n"
    "                    --warn too, --strict decides\n"
    "      --progress  show a progress meter on standard error, when it is a\n"
    "                    terminal: bytes read, percent, time elapsed, speed,\n"
    "                    time left; redrawn at least once a second, also while\n"
    "                    waiting for input; not drawn while standard input is\n"
    "                    a terminal being read, nor when standard output is\n"
    "                    the same terminal\n"
    "      --size=BYTES  the input's size, for the meter's percent and time\n"
    "                    left on a pipe (K, M, G: powers of 1024; KB, MB, GB:\n"
    "                    of 1000)\n"
    "\n"
    "A run cut into ranges, for other processes or machines to run at once:\n"
    "      --plan=N    print N byte ranges of the FILEs, one per line:\n"
    "                    INDEX<TAB>START<TAB>END\n"
    "      --range=START:END  run the batches that begin in the range; with\n"
    "                    --report=FILE, write where it stopped to FILE\n"
    "      --join=PLAN  write what one run writes, from the ranges' outputs\n"
    "                    in PLAN.I.out and reports in PLAN.I.report, running\n"
    "                    here any range that began at a wrong guess or failed\n"
    "\n"
    "  -h, --help      display this help and exit\n"
    "      --version   output version information and exit\n"
    "\n"
    "A batch is an account count, that many NAME BALANCE pairs, then commands\n"
    "up to the word end. A count of 0 ends the run; FILEs after it are not\n"
    "read. Tokens are separated by whitespace. The first account is the\n"
    "primary one; an account's bank is the last character of its name.\n"
    "\n"
    "Commands and their reply lines:\n"
    "  create NAME              create: ok | create: already exists\n"
    "  deposit NAME AMOUNT      deposit AMOUNT: ok | no such account\n"
    "  withdraw NAME AMOUNT     withdraw AMOUNT: ok | insufficient funds\n"
    "                           | no such account\n"
    "  transfer FROM TO AMOUNT  transfer AMOUNT: ok | interbank | same account\n"
    "                           | no such account | insufficient funds\n"
    "Every command word but end is followed by the balance line\n"
    "'zustatek BALANCE' (zustatek: Czech for balance), the primary account's\n"
    "balance after the command; end prints 'end' and an empty line, the final\n"
    "count of 0 prints 'goodbye'.\n"
    "\n"
    "Exit status: 0 when the run ended normally (a count of 0, or the end of\n"
    "the input where a count is due); 1 when the input was malformed or cut\n"
    "short, or held an unknown command under --strict; 2 on a usage error,\n"
    "an input that cannot be opened or read, output that cannot be written,\n"
    "or memory running out.\n"
    "\n"
    "Examples:\n"
    "  bank jan.txt feb.txt > out.txt  answer two files' commands, in order\n"
    "  zcat cmds.gz | bank             answer the commands of a pipe\n"
    "  printf '1\\nalice1 100\\nwithdraw alice1 30\\nend\\n0\\n' | bank\n"
    "  withdraw 30.000000: ok\n"
    "  zustatek 70.000000\n"
    "  end\n"
    "\n"
    "  goodbye\n"
    "\n"
    "Full documentation: man bank\n";

// BANK_VERSION has to be a macro for a string literal, since it is joined to its neighbours at
// compile time; a bare 1.2 there would not compile. The lines after it are fixed text.
const std::string_view version_text =
    "bank " BANK_VERSION "\n"
    "Copyright (C) 2026 The bank developers.\n"
    "License: MIT <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

int print(std::string_view text) {
  writer out(STDOUT_FILENO);
  out.put(text);
  // Success is decided here and not at put, whose result is not looked at: text may still be
  // waiting in the writer until flush, and returning without asking would lose a failure from the
  // status. With standard output on a full disk, this is where exit_ok gives way to exit_trouble.
  if (out.flush()) return exit_ok;
  // A pipe whose reader has gone does not normally get this far: main has put SIGPIPE back to its
  // default, which ends the process during the write.
  report(write_error(out.error()));
  return exit_trouble;
}

}  // namespace bank
