// What the segments and the guesses read, and a segment's source in it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/text/reader.h"
#include "console/text/source.h"
#include "console/threads/cuts.h"
#include "console/threads/segment_state.h"
#include "console/threads/wakeup.h"
#include "console/text/writer.h"

namespace bank::threads {

struct segment_source;

// What the segments and the guesses read: a file where it lies, or a
// stream's window.
class input_view : public peekable {
 public:
  // The input that offset `at` is in (the last one to begin there or
  // before): its index, name and where it began.
  virtual std::size_t input_at(std::uint64_t at, std::string& name, std::uint64_t& start) = 0;
  // For a segment's reader: its source's read and next, at its offset.
  virtual std::ptrdiff_t read(segment_source& s, char* buf, std::size_t size) = 0;
  virtual int next(segment_source& s, std::string& name) = 0;
  // A segment was dropped, confirmed or done: a segment waiting for input
  // looks again, and the main thread wakes.
  virtual void look_again() { news.signal(); }
  // The main thread, with nothing to do: until there is news, or input to
  // read, or `ms` milliseconds.
  virtual void idle(int ms) { news.wait(-1, ms); }

  wakeup news;
};

// A segment's input: from `start` on. Past `limit` it waits until its
// segment is confirmed (at the head) before it reads on.
struct segment_source final : public byte_source {
  segment_source(input_view* view, segment_state* of, std::uint64_t first, std::uint64_t most)
      : in(view), state(of), at(first), kept_from(first), limit(most) {}
  std::ptrdiff_t read(char* buf, std::size_t size) override;
  int next(std::string& name) override { return in->next(*this, name); }

  input_view* in;
  segment_state* state;  // of the segment it is the source of: dropped, at the head
  std::atomic<std::uint64_t> at;         // read so far; read by the main thread
  std::atomic<std::uint64_t> kept_from;  // what the segment's reader still holds
  std::uint64_t limit;
  std::size_t next_input = 0;  // the next input to begin, in a stream
  const reader* rd = nullptr;  // the reader reading this
  writer* out = nullptr;       // its writer, flushed before a wait for input
  bool shrank = false;         // a file ended before its size
};

}  // namespace bank::threads
