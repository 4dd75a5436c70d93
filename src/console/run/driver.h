// The batch loop: batches read from a console until one of the endings.
#pragma once

#include <cstdint>

#include "console/run/console.h"

namespace bank {

// How a run of batches ended.
enum class run_ending {
  goodbye,   // a count of 0, or the end of the input where a count is due
  failed,    // the input, the output or memory failed; the console says which
  boundary,  // a batch ended at or after the offset it was told to stop at
};

// Runs batches until one of the endings, writing "goodbye" at the first.
// Stops between batches once io.in.position() reaches `stop_after`.
run_ending run_batches(console& io, std::uint64_t stop_after);

// The message for a run that ended `failed`, without "bank: ".
std::string error_message(const console& io);

// The message for standard output failing with errno `err`, without "bank: ".
std::string write_error(int err);

}  // namespace bank
