// Guesses at where batches end, to cut an input into segments that threads
// can run at once. A cut is a place right after a word "end" from which a
// short look sees a batch start and end. Only a guess: an account may be
// named end, so every cut is checked later by running the input up to it.
// The guesses are bounded: a cut looks at a few places, each for at most
// `look` bytes, within the window it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bank {

// What the guesses read: bytes at an input offset, without waiting.
class peekable {
 public:
  virtual ~peekable() = default;
  // Bytes that can be read without waiting: a file's size, or what a stream
  // has read so far; complete() when that is all there is.
  virtual std::uint64_t known() const = 0;
  virtual bool complete() const = 0;
  // Up to `size` bytes at `at`, of those known; never waits. -1 when they
  // are no longer (or not) at hand.
  virtual std::ptrdiff_t peek(std::uint64_t at, char* buf, std::size_t size) = 0;
};

inline constexpr std::uint64_t no_cut = UINT64_MAX;

// What a short look at the input from a guessed cut says of it.
enum class verdict {
  batch,       // a batch (or the closing 0) starts there and ends soon after
  impossible,  // no batch can start there and end: a count larger than the
               // rest of the input could hold, or no count at all
  unknown,     // the look ended first
};

// Bytes looked at from each guessed cut.
inline constexpr std::size_t look = 4096;

// Runs the batch grammar over whitespace-separated words of `text` (the
// input from a guessed cut on; `whole` when the input ends with it, `room`
// the bytes left in the input from there), without lookups or numbers
// beyond the count: a guess right after an account named end gives a count
// of accounts that runs on, while a guess right after the word that ends a
// batch soon reaches the next batch's end. Only a preference among guesses,
// which are all checked anyway: glued tokens it reads otherwise than the
// reader only cost time.
verdict look_at(std::string_view text, bool whole, std::uint64_t room);

// The look from `at`: a few bytes first, since most places are decided by
// their count alone, then the rest of the look where they are not.
// `scanned` counts the bytes read.
verdict look_at(peekable& in, std::uint64_t at, std::uint64_t& scanned);

// A place in [from, from + window] right after a word "end": a guess at
// where a batch ends. Of the first few such places, the first where a batch
// is seen to start and end, else the first not found impossible; no_cut
// when there is none. `scanned` counts the bytes read; `buf` is scratch,
// kept by the caller from guess to guess.
std::uint64_t next_cut(peekable& in, std::uint64_t from, std::uint64_t window,
                       std::uint64_t& scanned, std::string& buf);

}  // namespace bank
