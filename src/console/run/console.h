// The console: one token reader on the input, one line writer on the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "console/run/lookahead.h"
#include "console/text/reader.h"
#include "console/text/reply.h"
#include "console/text/writer.h"

namespace bank {

// What a run does with a word in command position that is no command: it
// answers it with the balance line alone, as always; and it may warn of it
// too, or reject it as malformed input.
enum class unknown_command { answer, warn, reject };

// A warning as it is said: its message, without "bank: "; how many words
// where a command was due it stands for (a run of them on one line); and
// the stream offset where their line starts, which tells one line of the
// input from another.
struct warning {
  std::string_view message;
  std::uint64_t words = 1;
  std::uint64_t line_start = 0;
};

// Where warnings go, in input order.
class warning_sink {
 public:
  virtual void say(const warning& w) = 0;

 protected:
  warning_sink() = default;
  warning_sink(const warning_sink&) = default;
  warning_sink& operator=(const warning_sink&) = default;
  ~warning_sink() = default;
};

struct command_checks {
  unknown_command unknown = unknown_command::answer;
  warning_sink* warnings = nullptr;  // none: warnings are not said
};

// What a run of batches asks of the piece of the input it runs on a
// thread: a warning is placed there (the thread's reader counts lines from
// a place whose line is not known yet), and a batch whose records pass the
// console's list_limit asks how far they may grow (a piece not yet
// confirmed counts its records in what the pieces hold before their turn,
// and waits there for room or for its turn, so that a wrong guess keeps no
// more).
class batch_hooks {
 public:
  // A warning at `where`, standing for `words` words, said in its place
  // in the output.
  virtual void warned(const reader::failure& where, std::uint64_t words) = 0;
  // The batch's records (with their index) came to `bytes`: how far they
  // may grow before it asks again, or 0, which ends the run.
  virtual std::size_t list_grew(std::size_t bytes) = 0;

 protected:
  batch_hooks() = default;
  batch_hooks(const batch_hooks&) = default;
  batch_hooks& operator=(const batch_hooks&) = default;
  ~batch_hooks() = default;
};

struct console {
  // Over file descriptors, usually standard input and output.
  console(int in_fd, int out_fd) : out(out_fd), in(in_fd, &out) {}
  // Over any source and sink: files, tests and the fuzzer.
  console(byte_source& source, byte_sink& sink, std::size_t in_capacity = reader::default_capacity,
          std::string in_name = "-")
      : out(sink), in(source, &out, in_capacity, std::move(in_name)) {}

  // A thread's console, kept from one piece of the input to the next, each
  // its source and its sink while it runs (reader::restart, writer::attach).
  // Its output is handed over a buffer of `out_capacity` bytes at a time,
  // full: its source flushes the writer itself before it waits for input.
  explicit console(std::size_t out_capacity)
      : out(writer::handing(out_capacity)), in(reader::default_capacity) {}

  writer out;  // before `in`, which flushes it
  reader in;
  lookahead ahead;
  bool out_of_memory = false;  // the run ended for want of memory
  command_checks checks;
  // A thread's piece of the input, while the console runs it; null: a
  // warning is placed here and said through `checks`, and a batch's
  // records grow unasked.
  batch_hooks* hooks = nullptr;
  // A batch whose records (with their index) take more than `list_limit`
  // bytes asks `hooks` how far they may grow before it asks again.
  std::size_t list_limit = SIZE_MAX;
  // The bytes of account records the last batch held when the run stopped
  // between batches or in one.
  std::size_t records = 0;
};

}  // namespace bank
