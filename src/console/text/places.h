// Where an input offset is, for messages: in which input, on which line,
// where that line starts. Worked out only when a message needs it, or when
// the buffer drops bytes, from the line feeds the buffer marked in a bitmap
// as it read them: the reading itself counts nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bank {

struct place {
  std::size_t input;         // the input's number, 0 for the stream's first
  std::uint64_t line;        // its line, 1 for the input's first
  std::uint64_t line_start;  // the stream offset where that line starts
};

// Set bits in words[0, n).
std::uint64_t count_ones(const std::uint64_t* words, std::size_t n);

// The inputs begun, where each begins in the stream, and the place of the
// first byte a buffer holds: the place of any later byte follows from the
// line feeds between.
class places {
 public:
  explicit places(std::string first_name) { inputs_.push_back({std::move(first_name), 0}); }

  // Starts over: the stream's first input `name`, which began at
  // `input_start`; offset `offset` is on line 1 as far as messages know.
  void restart(std::string name, std::uint64_t offset, std::uint64_t input_start);
  // Before the first read: offset `offset` is on line `line`, which starts
  // at `line_start`.
  void resume_at(std::uint64_t offset, std::uint64_t line, std::uint64_t line_start);
  // An input begins at stream offset `start`.
  void begin(std::string name, std::uint64_t start) { inputs_.push_back({std::move(name), start}); }

  // The place of `at`, for a buffer that holds the stream from `base` on,
  // with a bit set in `line_feeds` for each of its line feeds. Bytes before
  // the buffer that are asked about hold no line feed: they are at the
  // place of the buffer's start.
  place of(std::uint64_t at, std::uint64_t base, const std::uint64_t* line_feeds) const;
  // Only the input of `at`: no line feeds counted.
  std::size_t input_of(std::uint64_t at) const;
  // The buffer drops its bytes up to `at`: their lines are counted.
  void forget(std::uint64_t at, std::uint64_t base, const std::uint64_t* line_feeds) {
    held_ = of(at, base, line_feeds);
  }

  std::size_t size() const { return inputs_.size(); }
  const std::string& name(std::size_t i) const { return inputs_[i].name; }
  std::uint64_t start(std::size_t i) const { return inputs_[i].start; }
  // Where the stream's first line starts.
  std::uint64_t first_line_start() const { return first_line_start_; }

 private:
  struct input {
    std::string name;
    std::uint64_t start;
  };
  std::vector<input> inputs_;
  place held_{0, 1, 0};  // the place of the buffer's first byte
  std::uint64_t first_line_start_ = 0;
};

}  // namespace bank
