// The program as a process: the inputs the command line names, threads or
// one, standard output, messages on standard error and the exit status.
// Calls the batch driver and the parallel runner; neither calls it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/run/console.h"
#include "console/run/driver.h"

namespace bank {

// Exit statuses, one meaning each.
inline constexpr int exit_ok = 0;         // the run ended normally
inline constexpr int exit_bad_input = 1;  // the input's content was malformed or cut short
inline constexpr int exit_trouble = 2;    // a usage error, an input that cannot be opened or
                                          // read, output that cannot be written, no memory

// Runs batches from io.in until a count of 0 (or the end of the input where
// a count is due), writing every line to io.out and flushing it. Returns the
// exit status; when it is not exit_ok, error_message() says why.
int run(console& io);
// The exit status of a run of batches that came to `e` (goodbye or
// failed), once what it answered is flushed.
int run_status(console& io, run_ending e);

// Writes "bank: MESSAGE" as a line to standard error.
void report(std::string_view message);
// Writes LINE to standard error as it is.
void report_line(std::string_view line);

struct options;
struct random_source;
class progress;

// An input that can be read at any offset (a regular file) on `jobs`
// threads, in segments of `segment` bytes, writing to `out`. Bad input
// ends the run where the threads meet it, with the lines and the message of
// one thread. Where no thread or memory can be had, one thread takes over
// from the start of the batch where the threads stopped, skipping the
// output already written there. An input that ends
// before its size ends the run with "NAME: file shrank while being read".
// `name` names the input in messages; `message` gets the message (without
// "bank: ") when the status is not exit_ok.
// Words that are no command are dealt with as `checks` says.
// `free_writes`: `out` takes writes at no cost and never waits (the null
// device), so threads need not hand every buffer to a thread that writes.
int run_seekable(const random_source& in, unsigned jobs, std::uint64_t segment,
                 byte_sink& out, const std::string& name,
                 progress* meter, std::string& message, const command_checks& checks = {},
                 bool free_writes = false);

struct stream_source;
struct stream_switch;

// Inputs read in order (pipes, terminals, several files), writing to
// `out`: on one thread up to the first batch that ends `when.alone` bytes
// in or later (or sooner, from `when.early` on, where the input holds
// `when.ready` bytes ahead), then on `jobs` threads, in segments of
// `segment` bytes (on one thread still where no thread can be had). The
// lines, the status and the message are those of one thread.
int run_streamed(const stream_source& in, unsigned jobs, std::uint64_t segment,
                 byte_sink& out, std::string& message, const stream_switch& when, const command_checks& checks = {},
                 bool free_writes = false);

class inputs;

// run() over `in`, opened and checked, on threads where they pay, writing
// to `out`, showing how far the input has come on `meter` when there is
// one. `message` gets the message when the status is not exit_ok.
// Warnings (--warn) go to `checks.warnings`; --strict and --warn set `checks.unknown`.
int run_opened(const options& o, inputs& in, progress* meter, byte_sink& out,
               std::string& message, command_checks checks = {}, bool free_writes = false);

// run() over the inputs the options name and standard output, with the
// message on standard error.
int run_main(const options& o);

}  // namespace bank
