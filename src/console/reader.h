// Token input over read(2).
//
// Input is one stream of whitespace-separated tokens. Words come back as views
// into the reader's buffer, valid until the next read; a word that runs
// across a refill is moved to the front of the buffer, which grows as long
// as the word needs. Before each wait for input the paired writer is flushed,
// so a program driving us over pipes has every answer before we block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace bank {

class writer;

class reader {
 public:
  // Reads up to `size` bytes; returns how many, 0 at the end, or -1 with errno.
  using read_fn = std::ptrdiff_t (*)(void* ctx, char* buf, std::size_t size);

  static constexpr std::size_t default_capacity = std::size_t{1} << 16;
  // Readable bytes after the data: a space as sentinel, then room for
  // reading whole words.
  static constexpr std::size_t slack = 8;

  // Why reading stopped.
  enum class stop {
    none,          // still reading
    end_of_input,  // input ended where a token was expected
    bad_input,     // a token that is not what was expected
    read_error,    // reading failed
    write_error,   // the paired writer failed, so there is no point reading on
  };

  reader(int fd, writer* flush_first, std::size_t capacity = default_capacity);
  reader(read_fn fn, void* ctx, writer* flush_first,
         std::size_t capacity = default_capacity);

  // Each read skips whitespace first. On failure it returns false, and so
  // does every later read; state() and message() say why.
  // `what` names the expected token in messages ("an account name").
  bool read_word(std::string_view& word, const char* what = "a word");
  // A signed 32-bit decimal count, which must not be negative.
  bool read_count(std::int32_t& count);
  bool read_amount(float& amount);

  // The bytes read from the input but not yet taken, for looking ahead.
  // They stay where they are until refills() changes, and are followed by a
  // space and at least `slack` - 1 more readable bytes.
  std::string_view buffered() const {
    return {pos_, static_cast<std::size_t>(end_ - pos_)};
  }
  std::uint64_t refills() const { return refills_; }

  stop state() const { return stop_; }
  // "<stdin>:LINE:COL: what went wrong", once state() is not none.
  const std::string& message() const { return message_; }

 private:
  bool skip_space();
  char* word_end();
  bool refill();
  struct place {
    std::uint64_t line;
    std::uint64_t line_start;  // byte offset in the input
  };
  place place_of(const char* p) const;
  void forget(const char* keep);
  bool fail(stop why, const char* at, std::string_view text);
  bool fail_end(const char* what);

  std::unique_ptr<char[]> buf_;  // capacity_ bytes and the slack
  std::size_t capacity_;
  std::size_t initial_capacity_;
  char* pos_;
  char* end_;
  read_fn fn_;
  void* ctx_;
  writer* flush_first_;
  bool eof_ = false;
  std::uint64_t refills_ = 0;
  stop stop_ = stop::none;
  std::string message_;

  // Where buf_[0] is in the input, for messages.
  std::uint64_t base_ = 0;        // byte offset
  std::uint64_t line_ = 1;        // line number
  std::uint64_t line_start_ = 0;  // byte offset where that line starts
};

}  // namespace bank
