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
  if (list.lookup(text, h).first != accounts::none) {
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
  const accounts::record at = find(list, io, name).first;
  if (at == accounts::none) return reply(io.out, "deposit ", amount, ": no such account");
  list.balance(at) += amount;
  reply(io.out, "deposit ", amount, ": ok");
}

void withdraw(accounts& list, console& io) {
  reader::word name;
  float amount;
  if (!io.in.read_word(name, "an account name") || !io.in.read_amount(amount)) return;
  const accounts::record at = find(list, io, name).first;
  if (at == accounts::none) return reply(io.out, "withdraw ", amount, ": no such account");
  float& balance = list.balance(at);
  if (!cents_at_least(balance, amount)) return reply(io.out, "withdraw ", amount, ": insufficient funds");
  balance -= amount;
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
  const accounts::record src = find(list, io, from).last;
  const accounts::record dst = find(list, io, to).last;
  if (src == accounts::none || dst == accounts::none)
    return reply(io.out, "transfer ", amount, ": no such account");
  float& source = list.balance(src);
  // round(amount) > round(balance); with a nan neither holds, and it moves.
  if (!cents_at_least(source, amount) && cents_at_least(amount, source))
    return reply(io.out, "transfer ", amount, ": insufficient funds");
  source -= amount;
  list.balance(dst) += amount;
  reply(io.out, "transfer ", amount, list.bank(src) == list.bank(dst) ? ": ok" : ": interbank");
}

}  // namespace bank
