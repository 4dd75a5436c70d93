// The command grammar, in one place: a command word, then the account names
// and the amount that the word takes (arguments_of), each token ending
// where the reader ends it: a word at the next whitespace, an amount where
// its text can no longer go on ("25abc" is 25, then the word "abc").
//
// The scan runs over a view of complete tokens (reader::tokens()): its end
// is one past the last whitespace byte read, so a token found in it is
// whole, and a command that runs past it waits for more input. The batch
// driver runs the commands it scans, and takes a batch's initial accounts
// (a name and an amount each) the same way; the look-ahead scans further,
// with a shortcut for amounts, to warm the caches. A command that runs past
// the buffer, and every malformed one, is the reader's: it reads token by
// token through refills, and reports what is wrong.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/text/command.h"
#include "console/text/parse.h"
#include "console/text/reader.h"

namespace bank {

enum class scan_status {
  done,     // a whole command: `c` holds it, `at` is where it ends
  end,      // the word "end", which ends the batch
  more,     // a token lies beyond the view: more input decides it
  invalid,  // the amount is none ("ten", "-x") or out of range
};

// How an amount is taken. `parsed`: its value, to run the command.
// `guessed`: only where it ends, for the look-ahead, which may now and then
// be wrong: a word that ends in a digit is taken whole without parsing it,
// where the reader may end it sooner ("1.2.3" is 1.2, then ".3").
enum class amount_taking { parsed, guessed };

// The amount in the word [first, word_end) (first < in.end); on done, `at`
// is its end.
template <amount_taking Taking = amount_taking::parsed>
inline scan_status scan_amount_word(const reader::view& in, std::size_t first, std::size_t word_end,
                                    std::size_t& at, amount& sum) {
  if constexpr (Taking == amount_taking::guessed) {
    if (static_cast<unsigned char>(in.data[word_end - 1] - '0') < 10) [[likely]] {
      at = word_end;
      return scan_status::done;
    }
  }
  const char* const text = in.data + first;
  // The fast path: most amounts are short plain decimals that end where
  // their word does, which the bitmap says before the parse begins.
  if (parse_word_amount(text, word_end - first, sum)) [[likely]] {
    at = word_end;
    return scan_status::done;
  }
  const char* last = parse_plain_amount(text, sum);
  if (last == in.data + word_end) [[likely]] {
    at = word_end;
    return scan_status::done;
  }
  if (last == nullptr) {
    // Exponents, long digit runs, no amount at all: the scanner, which
    // ends the text where the reader will (a whitespace byte ends the view,
    // so it ends within it).
    float value;
    const parse_result r = parse_amount(text, in.data + in.end, value);
    if (r.ec == std::errc::invalid_argument) return scan_status::invalid;
    if constexpr (Taking == amount_taking::parsed) {
      if (r.ec != std::errc{}) return scan_status::invalid;  // out of range
      sum = {};
      sum.value = value;
    }
    last = r.ptr;
  }
  at = static_cast<std::size_t>(last - in.data);
  return scan_status::done;
}

// The command after `at`. On done, `c` holds its word's meaning, its names
// (views of the input, with their offsets) and its amount, and `at` is
// where it ends; otherwise `at` is unchanged.
template <amount_taking Taking = amount_taking::parsed>
[[gnu::always_inline]] inline scan_status scan_command(const reader::view& in, std::size_t& at,
                                                     scanned& c) {
  reader::view::word_cursor words = in.words_from(at);
  std::size_t first;
  std::size_t last;
  in.next_word(words, first, last);
  if (first >= in.end) return scan_status::more;
  c.what = command_of(std::string_view(in.data + first, last - first));
  if (c.what == command::end) return scan_status::end;
  std::size_t p = last;
  const arguments args = arguments_of(c.what);
  c.names = args.names;
  const auto take_name = [&](int i) {
    in.next_word(words, first, last);
    if (first >= in.end) return false;
    c.name[i] = std::string_view(in.data + first, last - first);
    c.at[i] = in.base + first;
    p = last;
    return true;
  };
  // Written out for one name and two: a loop costs a branch more per name.
  if (args.names >= 1 && !take_name(0)) return scan_status::more;
  if (args.names == 2 && !take_name(1)) return scan_status::more;
  if (args.amount) {
    in.next_word(words, first, last);
    if (first >= in.end) return scan_status::more;
    const scan_status s = scan_amount_word<Taking>(in, first, last, p, c.sum);
    if (s != scan_status::done) return s;
  }
  at = p;
  return scan_status::done;
}

// An initial account after `at`: its name (a view of the input) and its
// balance, read as a command's name and amount are. On done `at` is where
// the balance ends; otherwise `at` is unchanged.
inline scan_status scan_account(const reader::view& in, std::size_t& at, std::string_view& name,
                                float& balance) {
  reader::view::word_cursor words = in.words_from(at);
  std::size_t first;
  std::size_t last;
  in.next_word(words, first, last);
  if (first >= in.end) return scan_status::more;
  name = std::string_view(in.data + first, last - first);
  in.next_word(words, first, last);
  if (first >= in.end) return scan_status::more;
  std::size_t p;
  amount sum;
  const scan_status s = scan_amount_word(in, first, last, p, sum);
  if (s != scan_status::done) return s;
  balance = sum.value;
  at = p;
  return scan_status::done;
}

}  // namespace bank
