// What the warnings said add up to, for the line that sums them up.
#pragma once

#include <cstdint>
#include <string>

#include "console/run/console.h"

namespace bank {

// The warnings said, in input order: the words they stand for, and the
// lines those words are on (several warnings on one line count it once).
class warning_tally {
 public:
  void add(const warning& w) {
    if (words_ == 0 || w.line_start != last_line_) ++lines_;
    last_line_ = w.line_start;
    words_ += w.words;
  }

  std::uint64_t words() const { return words_; }
  std::uint64_t lines() const { return lines_; }

  // "warning: 3 unknown command words on 1 line", or empty when nothing
  // was said.
  std::string summary() const {
    if (words_ == 0) return {};
    std::string s = "warning: " + std::to_string(words_) + " unknown command word";
    if (words_ != 1) s += 's';
    s += " on " + std::to_string(lines_) + " line";
    if (lines_ != 1) s += 's';
    return s;
  }

 private:
  std::uint64_t words_ = 0;
  std::uint64_t lines_ = 0;
  std::uint64_t last_line_ = 0;
};

}  // namespace bank
