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

struct command_checks {
  unknown_command unknown = unknown_command::answer;
  // Where warnings go, each a message without "bank: ", in input order.
  void (*say)(void* ctx, std::string_view message) = nullptr;
  void* ctx = nullptr;
};

struct console {
  // Over file descriptors, usually standard input and output.
  console(int in_fd, int out_fd) : out(out_fd), in(in_fd, &out) {}
  // Over any source and sink: files, tests and the fuzzer.
  console(reader::read_fn read, void* read_ctx, writer::write_fn write, void* write_ctx,
          std::size_t in_capacity = reader::default_capacity, reader::next_fn next = nullptr,
          std::string in_name = "-")
      : out(write, write_ctx), in(read, read_ctx, &out, in_capacity, next, std::move(in_name)) {}

  // A thread's console, kept from one piece of the input to the next, each
  // its source and its sink while it runs (reader::restart, writer::attach).
  // Its output is handed over a buffer of `out_capacity` bytes at a time,
  // full: its source flushes the writer itself before it waits for input.
  console(reader::read_fn read, reader::next_fn next, writer::handoff_fn hand,
          writer::release_fn release, std::size_t out_capacity)
      : out(hand, release, out_capacity),
        in(read, nullptr, nullptr, reader::default_capacity, next) {}

  writer out;  // before `in`, which flushes it
  reader in;
  lookahead ahead;
  bool out_of_memory = false;  // the run ended for want of memory
  command_checks checks;
  // Where a warning goes instead, placed as a failure is (a thread's
  // reader counts lines from a place whose line is not known yet); null:
  // it is placed here and said through `checks`.
  void (*placed_warning)(void* ctx, const reader::failure& where) = nullptr;
  void* placed_ctx = nullptr;
  // A batch whose records (with their index) take more than `list_limit`
  // bytes asks `list_grew` how far they may grow before it asks again, and
  // 0 ends the run (a thread's
  // segment not yet confirmed counts its records in what the segments hold
  // before their turn, and waits there for room or for its turn, so that a
  // wrong guess keeps no more).
  std::size_t list_limit = SIZE_MAX;
  std::size_t (*list_grew)(void* ctx, std::size_t bytes) = nullptr;
  void* list_ctx = nullptr;
  // The bytes of account records the last batch held when the run stopped
  // between batches or in one.
  std::size_t records = 0;
};

}  // namespace bank
