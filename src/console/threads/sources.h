// What a run on threads reads (a file at any offset, or a stream in order),
// where it takes a stream over from one thread, and what it came to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/text/reader.h"
#include "console/text/source.h"

namespace bank {

// A file read at any offset: what a run on threads reads of a regular
// file, each segment where it lies.
class file_reader {
 public:
  // Reads up to `size` bytes at offset `at`; returns how many, 0 at the end,
  // or -1 with errno.
  virtual std::ptrdiff_t read_at(std::uint64_t at, char* buf, std::size_t size) = 0;

 protected:
  file_reader() = default;
  file_reader(const file_reader&) = default;
  file_reader& operator=(const file_reader&) = default;
  ~file_reader() = default;
};

struct random_source {
  file_reader* file;
  std::uint64_t size;
  std::string name = "-";  // for messages
};

// Input read in order, one input after another, and the descriptor being
// read now, so that the main thread can ask whether a read would wait.
class stream_reader : public byte_source {
 public:
  // -1: a read would not wait, or there is no telling.
  virtual int descriptor() = 0;

 protected:
  stream_reader() = default;
  stream_reader(const stream_reader&) = default;
  stream_reader& operator=(const stream_reader&) = default;
  ~stream_reader() = default;
};

struct stream_source {
  stream_reader* in;
  std::string name;  // of the first input, for messages
};

struct parallel_outcome {
  bool finished = false;  // "goodbye" written, or writing failed
  std::uint64_t written = 0;  // bytes of output put in the output queue
  bool shrank = false;    // the input ended before its size: it changed while read
  // The input failed where the threads ran it: `message` says why (without
  // "bank: "); `trouble` when reading or memory failed rather than the
  // input's content.
  bool failed = false;
  bool trouble = false;
  std::string message;
  bool started = false;        // any input was read (a stream: it cannot be run again)
  std::uint64_t parsed = 0;    // bytes the segments read, all of them together
  std::uint64_t scanned = 0;   // bytes read to guess where batches end
  std::uint64_t segments = 0;  // segments written, each from a checked start
  std::uint64_t wrong = 0;     // segments started at a wrong guess and dropped
  std::uint64_t peak_window = 0;  // the most bytes a stream's window held
  std::uint64_t peak_output = 0;  // the most bytes of output buffers out at once, rooms for records too
  std::uint64_t warned = 0;       // warnings said
  std::uint64_t written_by_head = 0;  // buffers the head wrote itself (free writes)
  std::uint64_t most_running = 0;     // the most segments started and not ended at once
  // The most bytes of account records a segment kept before its turn.
  std::uint64_t peak_records = 0;
  // A file not finished: a batch starts at `resume`, on line `line`, which
  // starts at `line_start`, and the output before it is the first `kept`
  // bytes of what was written. Running on one thread from there gives the
  // rest, less the first `warned - warned_kept` warnings it says.
  std::uint64_t resume = 0;
  std::uint64_t kept = 0;
  std::uint64_t warned_kept = 0;
  std::uint64_t line = 1;
  std::uint64_t line_start = 0;
};
// A file not finished and not failed: no thread or memory could be had, or
// it shrank. A stream not finished and not failed: no thread could be had
// before anything was read.

// Where threads take a stream over from a run on one thread: a batch
// starts at `offset`, and the bytes from there that the one thread read
// and did not run come first.
struct stream_start {
  std::uint64_t offset = 0;
  std::uint64_t line = 1;        // the line of `offset` in its input,
  std::uint64_t line_start = 0;  // and where that line starts
  std::string_view held;         // read from `offset` on; the source goes on after them
  // The input `offset` is in and those begun after it, each with where it
  // began; none: the source's first input, begun at 0.
  struct input {
    std::uint64_t start;
    std::string name;
  };
  std::vector<input> inputs;
  bool ended = false;  // the source has nothing after `held`
};

}  // namespace bank
