#include "accounts/commands.h"

#include "accounts/round.h"

namespace bank {
namespace {

constexpr outcome ok = make_outcome(": ok");
constexpr outcome no_such_account = make_outcome(": no such account");
constexpr outcome insufficient_funds = make_outcome(": insufficient funds");
constexpr outcome same_account = make_outcome(": same account");
constexpr outcome interbank = make_outcome(": interbank");

}  // namespace

// Each command reads all its arguments first: their words stay readable
// until the next command begins.

void create(accounts& list, console& io) {
  reader::word name;
  if (!io.in.read_word(name, "an account name")) return;
  const std::string_view text = io.in.text(name);
  create(list, io.out, text, io.ahead.name_hash(list, name.at, text));
}

void deposit(accounts& list, console& io) {
  reader::word name;
  amount sum;
  if (!io.in.read_word(name, "an account name") || !io.in.read_amount(sum.value)) return;
  const std::string_view text = io.in.text(name);
  deposit(list, io.out, text, io.ahead.name_hash(list, name.at, text), sum);
}

void withdraw(accounts& list, console& io) {
  reader::word name;
  amount sum;
  if (!io.in.read_word(name, "an account name") || !io.in.read_amount(sum.value)) return;
  const std::string_view text = io.in.text(name);
  withdraw(list, io.out, text, io.ahead.name_hash(list, name.at, text), sum);
}

void transfer(accounts& list, console& io) {
  reader::word from;
  reader::word to;
  amount sum;
  if (!io.in.read_word(from, "an account name") || !io.in.read_word(to, "an account name") ||
      !io.in.read_amount(sum.value))
    return;
  const std::string_view source = io.in.text(from);
  const std::string_view target = io.in.text(to);
  // In input order, as the look-ahead hashed them.
  const std::uint64_t source_hash = io.ahead.name_hash(list, from.at, source);
  transfer(list, io.out, source, source_hash, target, io.ahead.name_hash(list, to.at, target),
           sum);
}

// The test of funds decides data, not the path taken: which way it goes
// depends on the amount just parsed, too late for the processor to guess
// well, and a wrong guess throws away the next command's work.

void create(accounts& list, writer& out, std::string_view name, std::uint64_t h) {
  if (list.lookup(name, h).first != accounts::none) {
    put_line(out, "create: already exists\n");
    return;
  }
  list.add(name, 0.0f, h);
  put_line(out, "create: ok\n");
}

void deposit(accounts& list, writer& out, std::string_view name, std::uint64_t h,
             const amount& sum) {
  const accounts::record at = list.lookup(name, h).first;
  if (at == accounts::none) return reply(out, "deposit ", sum, no_such_account);
  list.balance(at) += sum.value;
  reply(out, "deposit ", sum, ok);
}

void withdraw(accounts& list, writer& out, std::string_view name, std::uint64_t h,
              const amount& sum) {
  const accounts::record at = list.lookup(name, h).first;
  if (at == accounts::none) return reply(out, "withdraw ", sum, no_such_account);
  float& balance = list.balance(at);
  const bool covered = cents_at_least(balance, sum.value);
  const float after = balance - sum.value;
  balance = covered ? after : balance;
  reply(out, "withdraw ", sum, covered ? ok : insufficient_funds);
}

void transfer(accounts& list, writer& out, std::string_view from, std::uint64_t from_hash,
              std::string_view to, std::uint64_t to_hash, const amount& sum) {
  if (same_bytes(from, to)) return reply(out, "transfer ", sum, same_account);
  const accounts::record src = list.lookup(from, from_hash).last;
  const accounts::record dst = list.lookup(to, to_hash).last;
  if (src == accounts::none || dst == accounts::none)
    return reply(out, "transfer ", sum, no_such_account);
  // Distinct names: two distinct records.
  float& source = list.balance(src);
  float& target = list.balance(dst);
  // Refused when round(amount) > round(balance); with a nan neither holds,
  // and it moves.
  const bool moves = !(compare_cents(source, sum.value) < 0);
  const float source_after = source - sum.value;
  const float target_after = target + sum.value;
  source = moves ? source_after : source;
  target = moves ? target_after : target;
  const outcome* results[] = {&insufficient_funds, &ok, &interbank};
  const bool other_bank = list.bank(src) != list.bank(dst);
  reply(out, "transfer ", sum, *results[moves + (moves & other_bank)]);
}

}  // namespace bank
