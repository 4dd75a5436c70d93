// What `bank --help` and `bank --version` print.
#pragma once

#include <string_view>

namespace bank {

extern const std::string_view help_text;
extern const std::string_view version_text;

// Writes `text` to standard output; the exit status: 0, or 2 with a message
// on standard error when it cannot be written.
int print(std::string_view text);

}  // namespace bank
