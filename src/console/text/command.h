// The command words, and the arguments that follow each.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/text/format.h"

namespace bank {

enum class command { other, end, create, deposit, withdraw, transfer };

// Matched exactly, byte for byte.
inline command command_of(std::string_view word) {
  switch (word.size()) {
    case 3:
      return word == "end" ? command::end : command::other;
    case 6:
      return word == "create" ? command::create : command::other;
    case 7:
      return word == "deposit" ? command::deposit : command::other;
    case 8:
      return word == "withdraw"   ? command::withdraw
             : word == "transfer" ? command::transfer
                                  : command::other;
    default:
      return command::other;
  }
}

// What a command reads after its word: account names, then maybe an amount.
struct arguments {
  int names;
  bool amount;
};

inline constexpr arguments arguments_of(command c) {
  switch (c) {
    case command::create:
      return {1, false};
    case command::deposit:
    case command::withdraw:
      return {1, true};
    case command::transfer:
      return {2, true};
    default:
      return {0, false};
  }
}

// A command as read: its word's meaning and its arguments. The names are
// views of the input, valid until the next command begins; `at` is where
// each starts in the input, and `hash` its hash in the batch's list, filled
// in input order by the look-ahead's hash_names.
// Only the fields that c.what's arguments fill are set: a record is made
// for every command, so none is cleared first.
struct scanned {
  command what;
  int names;  // how many of name[] its word takes: arguments_of(what).names
  std::string_view name[2];
  std::uint64_t at[2];
  std::uint64_t hash[2];
  amount sum;
};

}  // namespace bank
