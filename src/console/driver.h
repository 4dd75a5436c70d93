// The batch loop.
#pragma once

#include "console/console.h"
#include "console/lookahead.h"

namespace bank {

// Exit statuses.
inline constexpr int exit_ok = 0;         // the input ended with a count of 0
inline constexpr int exit_bad_input = 1;  // the input was cut short or malformed
inline constexpr int exit_no_output = 2;  // standard output could not be written

// Runs batches from io.in until a count of 0 (or the end of the input where
// a count is due), writing every line to io.out and flushing it. Returns the
// exit status; when it is not exit_ok, error_message() says why. Batches of
// `lookahead_from` accounts or more look ahead in the input to warm the
// caches; the output never depends on it.
int run(console& io, std::size_t lookahead_from = lookahead::default_min_accounts);

// The message for a run that did not end with exit_ok, without "bank: ".
std::string error_message(const console& io);

// The message for standard output failing with errno `err`, without "bank: ".
std::string write_error(int err);

// Writes "bank: MESSAGE" as a line to standard error.
void report(std::string_view message);

// run() over standard input and output, with the message on standard error.
int run_stdio();

}  // namespace bank
