// The forms that carry a run cut into byte ranges from one process to
// another: the plan (the ranges, one line each) and a range's report (where
// it really began and stopped, and how it ended). Plain text, one field a
// line, so that a person can read them and a shell can pick them apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bank {

// One byte range of the inputs, as one stream: [start, end).
struct byte_range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const byte_range&) const = default;
};

// The plan: range i (from 1) on line i, "I<TAB>START<TAB>END", the first
// from 0, each from where the one before ends, the last to the inputs'
// size. A shell's `read`, GNU parallel's --colsep '\t' and a job array's
// task number all take a line apart.
std::string plan_text(const std::vector<byte_range>& ranges);
// Its line for range i (from 0).
std::string plan_line(std::size_t i, const byte_range& r);
// False with `message` when `text` is not a plan of inputs `size` bytes
// long.
bool parse_plan(std::string_view text, std::uint64_t size, std::vector<byte_range>& ranges,
                std::string& message);

// What a file of the inputs held when a process read it: a range's report
// from other inputs, or from the same inputs changed since, is no use. Not
// its time of last change: a copy on another machine has its own, and is
// as good as the file where its bytes are the same.
struct input_identity {
  std::uint64_t size = 0;
  // A hash of its first and last 4 KiB and of 64 bytes at each of 62
  // places between, evenly spread: a change of size or in any of those
  // bytes tells another file, or this one changed.
  std::uint64_t sampled = 0;
  bool operator==(const input_identity&) const = default;
};

// How a range ended.
enum class range_ending {
  boundary,     // a batch ended at or past the range's end: the next begins at `stopped`
  goodbye,      // the closing count of 0, or the input's end where a count was due
  failed,       // bad input, or reading failed, at `stopped`: run it again to say why
  not_a_start,  // its start is no place a batch can begin (not right after a word "end")
};

// A range's report.
struct range_report {
  std::vector<input_identity> inputs;
  byte_range range;              // as it was asked for
  range_ending ending = range_ending::boundary;
  std::uint64_t stopped = 0;     // where the next batch begins, or where it ended
  std::uint64_t output = 0;      // bytes written to standard output
  // The place of `stopped`: its input (counted from the first of all),
  // its line and where that line starts. The line is counted from the
  // range's start as line 1 while it is in the input the range began in;
  // in a later input it is that input's own.
  std::uint64_t input = 0;
  std::uint64_t line = 1;
  std::uint64_t line_start = 0;
  std::string message;  // what stopped a failed range, lines counted as above
};

std::string report_text(const range_report& r);
// False with `message` when `text` is not a whole report.
bool parse_report(std::string_view text, range_report& r, std::string& message);

}  // namespace bank
