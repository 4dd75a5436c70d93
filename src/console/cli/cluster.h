// A run cut into byte ranges that other processes, on this machine or on
// others, run at once, and joined into the output of one run:
//
//   bank --plan=N FILE...                      the ranges, one line each
//   bank --range=START:END --report=R FILE...  one range's output, and R
//   bank --join=PLAN FILE...                   the whole output, status and message
//
// The scheme is the threads' (parallel.h): a range starts at a guessed
// batch start, right after a word "end"; its output counts only where the
// range before it, itself from a checked start, stopped exactly there. The
// join checks that, runs again here every range that began anywhere else
// (from where the one before stopped), and every range that failed (to say
// why as one run says it), so that what it writes is byte for byte what
// `bank -j 1 FILE...` writes. Range I's output and report are read from
// PLAN.I.out and PLAN.I.report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/cli/range_report.h"
#include "console/threads/cuts.h"

namespace bank {

struct options;

// How far past an even cut the plan looks for a batch start.
inline constexpr std::uint64_t plan_reach = std::uint64_t{1} << 20;

// `n` ranges of the `in.known()` bytes of `in`: each but the first starts
// at a guessed batch start at or after where an even cut would fall, or,
// where none is found within plan_reach (nor before the next even cut),
// where the one before starts (an empty range). `scanned` counts the bytes
// read: only around each cut, at most plan_reach and a few looks of the
// guesser's (cuts.h) each.
std::vector<byte_range> plan_ranges(peekable& in, std::uint64_t n, std::uint64_t& scanned);

// The three commands, each a whole process's run: the exit status.
int run_plan(const options& o);
int run_range(const options& o);
int run_join(const options& o);

}  // namespace bank
