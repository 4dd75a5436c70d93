#include "accounts/commands.h"

#include "accounts/round.h"

namespace bank {
namespace {

// The accounts of a name read in this command, with the hash the
// look-ahead may have computed for it already.
std::uint64_t hash_of(const accounts& list, console& io, reader::word name, std::string_view text) {
  std::uint64_t h;
  return io.ahead.known_hash(list, name.at, name.size, h) ? h : list.hash(text);
}

accounts::match find(const accounts& list, console& io, reader::word name) {
  const std::string_view text = io.in.text(name);
  return list.lookup(text, hash_of(list, io, name, text));
}

}  // namespace

// Each command reads all its arguments first: their words stay readable
// until the next command begins.

void create(accounts& list, console& io) {
  reader::word name;
  if (!io.in.read_word(name, "an account name")) return;
  const std::string_view text = io.in.text(name);
  const std::uint64_t h = hash_of(list, io, name, text);
  if (list.lookup(text, h).first != accounts::npos) {
    put_line(io.out, "create: already exists\n");
    return;
  }
  list.add(text, 0.0f, h);
  put_line(io.out, "create: ok\n");
}

void deposit(accounts& list, console& io) {
  reader::word name;
  float amount;
  if (!io.in.read_word(name, "an account name") || !io.in.read_amount(amount)) return;
  const std::size_t at = find(list, io, name).first;
  if (at == accounts::npos) return reply(io.out, "deposit ", amount, ": no such account");
  list[at].balance += amount;
  reply(io.out, "deposit ", amount, ": ok");
}

void withdraw(accounts& list, console& io) {
  reader::word name;
  float amount;
  if (!io.in.read_word(name, "an account name") || !io.in.read_amount(amount)) return;
  const std::size_t at = find(list, io, name).first;
  if (at == accounts::npos) return reply(io.out, "withdraw ", amount, ": no such account");
  ucet& acct = list[at];
  if (!cents_at_least(acct.balance, amount))
    return reply(io.out, "withdraw ", amount, ": insufficient funds");
  acct.balance -= amount;
  reply(io.out, "withdraw ", amount, ": ok");
}

void transfer(accounts& list, console& io) {
  reader::word from;
  reader::word to;
  float amount;
  if (!io.in.read_word(from, "an account name") || !io.in.read_word(to, "an account name") ||
      !io.in.read_amount(amount))
    return;
  if (io.in.text(from) == io.in.text(to)) return reply(io.out, "transfer ", amount, ": same account");
  const std::size_t src = find(list, io, from).last;
  const std::size_t dst = find(list, io, to).last;
  if (src == accounts::npos || dst == accounts::npos)
    return reply(io.out, "transfer ", amount, ": no such account");
  ucet& source = list[src];
  ucet& target = list[dst];
  // round(amount) > round(balance); with a nan neither holds, and it moves.
  if (!cents_at_least(source.balance, amount) && cents_at_least(amount, source.balance))
    return reply(io.out, "transfer ", amount, ": insufficient funds");
  source.balance -= amount;
  target.balance += amount;
  reply(io.out, "transfer ", amount, source.bank == target.bank ? ": ok" : ": interbank");
}

}  // namespace bank
