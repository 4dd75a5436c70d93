// The words of the current command, readable until the next command begins
// wherever fills move the buffer under them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/check.h"

namespace bank {

// A word stays in the buffer while the words are most of the bytes since
// the first of them (a long name is not copied), and is copied aside where
// whitespace dwarfs them, so that no run of whitespace is ever kept for
// them. The last `most` words read are kept; a command has no more.
class command_words {
 public:
  static constexpr std::size_t most = 3;

  // A word read at input offset `at`, still in the buffer.
  void add(std::uint64_t at, std::size_t size) {
    if (count_ == most) {
      std::copy(words_ + 1, words_ + most, words_);
      --count_;
    }
    words_[count_++] = {at, size, in_buffer};
  }

  // The buffer, whose bytes `data` start at input offset `base`, is about to
  // drop the bytes before `keep`: where it must keep from for the words to
  // stay readable, `keep` or sooner. Words it then drops are copied aside.
  std::size_t keep_from(std::size_t keep, const char* data, std::uint64_t base) {
    std::size_t first = keep;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      if (words_[i].held != in_buffer) continue;
      BANK_ASSERT(words_[i].at >= base);  // a word in the buffer is in it
      first = std::min(first, static_cast<std::size_t>(words_[i].at - base));
      bytes += words_[i].size;
    }
    if (keep - first <= 2 * bytes + 4096) return first;
    for (std::size_t i = 0; i < count_; ++i) {
      word& w = words_[i];
      if (w.held != in_buffer) continue;
      w.held = held_.size();
      held_.append(data + (w.at - base), w.size);
    }
    return keep;
  }

  // The bytes of the word at `at` that the buffer dropped; empty when it is
  // none of this command's.
  std::string_view held(std::uint64_t at, std::size_t size) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (words_[i].at == at && words_[i].held != in_buffer)
        return std::string_view(held_.data() + words_[i].held, size);
    }
    return {};
  }

  // A new command: the words before it go, and a long name held for one
  // command is not kept for the rest of the run.
  void begin() {
    count_ = 0;
    if (held_.capacity() > 4096) {
      std::string().swap(held_);
    } else {
      held_.clear();
    }
  }
  // A new stream.
  void reset() {
    count_ = 0;
    std::string().swap(held_);
  }

 private:
  static constexpr std::size_t in_buffer = static_cast<std::size_t>(-1);
  struct word {
    std::uint64_t at;
    std::size_t size;
    std::size_t held;  // its offset in held_, or in_buffer
  };
  word words_[most];
  std::size_t count_ = 0;
  std::string held_;
};

}  // namespace bank
