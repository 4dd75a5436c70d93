#include "console/run/driver.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "accounts/commands.h"
#include "accounts/ucet.h"
#include "base/check.h"
#include "console/text/command.h"
#include "console/text/scan.h"

namespace bank {
namespace {

// The balance line, formatted again only when the primary balance changes.
class balance_line {
 public:
  // The line of 0.0f, whose bits are all zero, to begin with.
  balance_line() { format(0.0f, 0); }

  void put(writer& out, float balance) {
    std::uint32_t bits;
    std::memcpy(&bits, &balance, sizeof bits);
    if (bits != bits_) format(balance, bits);
    // A fixed block, whatever the line's length: one copy without a call.
    char* p = out.reserve(sizeof text_);
    std::memcpy(p, text_, 64);
    out.commit(p + size_);
  }

 private:
  void format(float balance, std::uint32_t bits) {
    char* p = put_text(text_, "zustatek ");
    p = format_amount(p, balance);
    *p++ = '\n';
    size_ = static_cast<std::size_t>(p - text_);
    bits_ = bits;
  }

  static_assert(max_amount_chars + 10 <= 64, "a balance line fits the block copied");
  char text_[max_line] = {};
  std::size_t size_ = 0;
  std::uint32_t bits_ = 0;
};

// The commands that lie whole in the input buffer, run straight from it:
// most commands of a large input. The first one that is not whole there, a
// malformed one, and "end" are left for the reader. The look-ahead is
// stepped once for each command, at its start, as the reader's path steps
// it. `Checked`: words that are no command are looked at (io.checks), and
// left for the reader, which knows where they are; a loop of its own, so
// that the usual one pays nothing for it.
template <bool Checked>
[[gnu::always_inline]] inline void run_buffered(console& io, accounts& list, balance_line& shown) {
  if (io.in.state() != reader::stop::none) return;
  const reader::view in = io.in.tokens();
  std::size_t pos = in.pos;
  for (;;) {
    std::size_t at = pos;
    scanned c;
    if (scan_command(in, at, c) != scan_status::done) break;
    if constexpr (Checked) {
      if (c.what == command::other) break;
    }
    if (io.ahead.active(list)) {
      io.in.skip_to(pos);
      io.ahead.step(io.in, list);
    }
    pos = at;
    io.ahead.hash_names(list, c);
    execute(list, io.out, c);
    shown.put(io.out, list.balance(accounts::primary));
  }
  io.in.skip_to(pos);
}

// The same, looking at words that are no command: out of line, where it
// costs the usual loop nothing.
[[gnu::noinline]] void run_buffered_checked(console& io, accounts& list, balance_line& shown) {
  run_buffered<true>(io, list, shown);
}

// The initial accounts that lie whole in the input buffer, up to `left` of
// them, appended straight from it, as run_buffered runs commands: the
// first that is not whole there, and a malformed one, are left for the
// reader. Returns how many were appended. Out of line: inlined beside the
// command loop, it made that loop longer (docs/performance.md).
[[gnu::noinline]] std::int32_t append_buffered(console& io, accounts& list, std::int32_t left) {
  if (io.in.state() != reader::stop::none) return 0;
  const reader::view in = io.in.tokens();
  std::size_t pos = in.pos;
  std::int32_t done = 0;
  while (done < left) {
    std::string_view name;
    float balance;
    if (scan_account(in, pos, name, balance) != scan_status::done) break;
    list.append(name, balance);
    ++done;
  }
  io.in.skip_to(pos);
  return done;
}

// The arguments of c.what, read in order; every word is read before any is
// looked at, since a later read may move the earlier ones. False when the
// input failed, and the command is not run.
bool read_arguments(reader& in, scanned& c) {
  const arguments args = arguments_of(c.what);
  c.names = args.names;
  reader::word names[2];
  for (int i = 0; i < args.names; ++i) {
    if (!in.read_word(names[i], "an account name")) return false;
  }
  if (args.amount && !in.read_amount(c.sum.value)) return false;
  for (int i = 0; i < args.names; ++i) {
    c.name[i] = in.text(names[i]);
    c.at[i] = names[i].at;
  }
  return true;
}

// The longest command word: a word longer is none.
constexpr std::size_t longest_command = sizeof "withdraw" - 1;

// The word just read, which is no command, under checks: the end of the
// run, or a warning. A warning stands for the word and the words after it
// on its line that are no command either, up to a command or the line's
// end: one for a mistyped line, not one for each of its words. It is said
// where the first word stands, right after the answers before it, and
// their balance lines follow, one for each word. Those lines are all alike
// (a word that is no command moves no balance), so they are counted, not
// held: nothing of the run is in the writer when the reader flushes it to
// wait for the rest of the line. False when the run ends.
[[gnu::cold]] bool check_unknown(console& io, accounts& list, balance_line& shown,
                                 std::string_view word) {
  const std::uint64_t at = io.in.position() - word.size();
  if (io.checks.unknown == unknown_command::reject)
    return io.in.reject(at, "unknown command ", word);
  reader::failure where = io.in.note(at, {});
  where.text = "warning: unknown command " + reader::quoted(word);
  std::uint64_t words = 1;
  while (!io.in.line_ends() && command_of(io.in.peek_word(longest_command)) == command::other) {
    io.in.begin_command();
    io.ahead.step(io.in, list);
    std::string_view next;
    if (!io.in.read_word(next, "a command")) break;  // said by the next read
    ++words;
  }
  if (words > 1) {
    where.text += ", followed by " + std::to_string(words - 1) + " more unknown word";
    if (words > 2) where.text += 's';
  }
  if (io.hooks != nullptr) {
    io.hooks->warned(where, words);
  } else if (io.checks.warnings != nullptr) {
    // The answers before the word go out first: where standard error is
    // the same file, the warning stands right after them. A write that
    // failed ends the run there, and the warning is not said.
    if (!io.out.flush()) return false;
    const std::string message = io.in.message_of(where);
    io.checks.warnings->say({message, words, io.in.line_start_of(where)});
  }
  const float balance = list.balance(accounts::primary);
  for (std::uint64_t i = 0; i < words; ++i) shown.put(io.out, balance);
  return true;
}

// The batch's records passed io.list_limit: false when the run may not go on.
[[gnu::cold]] bool list_grew(console& io, std::size_t bytes) {
  io.list_limit = io.hooks != nullptr ? io.hooks->list_grew(bytes) : SIZE_MAX;
  BANK_ASSERT(io.list_limit == 0 || io.list_limit >= bytes);
  return io.list_limit != 0;
}

// False when the batch's records may not grow as far as they have: the
// memory held for them and their index, which is what they cost, used or
// not (huge pages are faulted in whole).
inline bool records_may_grow(console& io, const accounts& list) {
  const std::size_t bytes = list.memory();
  return bytes <= io.list_limit || list_grew(io, bytes);
}

// One batch after its count: the initial accounts, then commands up to "end".
// False when the input failed.
bool run_batch(console& io, accounts& list, std::int32_t count, balance_line& shown) {
  for (std::int32_t i = 0; i < count; ++i) {
    i += append_buffered(io, list, count - i);
    if (!records_may_grow(io, list)) return false;
    if (i == count) break;
    reader::word name;
    float balance;
    io.in.begin_command();
    if (!io.in.read_word(name, "an account name") || !io.in.read_amount(balance)) return false;
    list.append(io.in.text(name), balance);
  }
  list.index_appended();
  io.ahead.reset();
  for (;;) {
    if (!records_may_grow(io, list)) return false;
    if (io.checks.unknown == unknown_command::answer) [[likely]] {
      run_buffered<false>(io, list, shown);
    } else {
      run_buffered_checked(io, list, shown);
    }
    io.in.begin_command();
    io.ahead.step(io.in, list);
    std::string_view word;
    if (!io.in.read_word(word, "a command")) {
      if (io.in.state() == reader::stop::end_of_input) io.in.ended_in_batch();
      return false;
    }
    scanned c;
    c.what = command_of(word);
    if (c.what == command::end) {
      put_line(io.out, "end\n\n");
      return true;
    }
    if (c.what == command::other && io.checks.unknown != unknown_command::answer) [[unlikely]] {
      if (!check_unknown(io, list, shown, word)) return false;
      continue;
    }
    if (!read_arguments(io.in, c)) return false;
    io.ahead.hash_names(list, c);
    execute(list, io.out, c);
    shown.put(io.out, list.balance(accounts::primary));
  }
}

}  // namespace

run_ending run_batches(console& io, std::uint64_t stop_after) {
  try {
    accounts list;
    balance_line shown;
    for (;;) {
      if (io.in.position() >= stop_after) {
        io.records = list.record_bytes();
        return run_ending::boundary;
      }
      std::int32_t count;
      io.in.begin_command();
      if (!io.in.read_count(count)) {
        // The input may end where a count is due, just as with a count of 0.
        if (io.in.state() != reader::stop::end_of_input) return run_ending::failed;
        break;
      }
      if (count == 0) break;
      io.in.batch_begins();
      list.clear();
      if (!run_batch(io, list, count, shown)) {
        io.records = list.record_bytes();
        return run_ending::failed;
      }
    }
  } catch (const std::bad_alloc&) {
    io.out_of_memory = true;
    return run_ending::failed;
  }
  put_line(io.out, "goodbye\n");
  return run_ending::goodbye;
}

std::string write_error(int err) {
  return std::string("write error: ") + std::strerror(err);
}

std::string error_message(const console& io) {
  if (io.out.failed()) return write_error(io.out.error());
  if (io.out_of_memory) return "out of memory";
  return io.in.message();
}

}  // namespace bank
