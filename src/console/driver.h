// The batch loop.
#pragma once

#include "console/console.h"

namespace bank {

// Exit statuses.
inline constexpr int exit_ok = 0;         // the input ended with a count of 0
inline constexpr int exit_bad_input = 1;  // the input was cut short or malformed
inline constexpr int exit_no_output = 2;  // standard output could not be written
inline constexpr int exit_out_of_memory = 2;  // memory ran out

// Runs batches from io.in until a count of 0 (or the end of the input where
// a count is due), writing every line to io.out and flushing it. Returns the
// exit status; when it is not exit_ok, error_message() says why.
int run(console& io);

// The message for a run that did not end with exit_ok, without "bank: ".
std::string error_message(const console& io);

// The message for standard output failing with errno `err`, without "bank: ".
std::string write_error(int err);

// Writes "bank: MESSAGE" as a line to standard error.
void report(std::string_view message);

// run() over standard input and output, with the message on standard error.
int run_stdio();

}  // namespace bank
