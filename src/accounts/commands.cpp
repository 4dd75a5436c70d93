#include "accounts/commands.h"

#include "accounts/round.h"

namespace bank {

void create(accounts& list, console& io) {
  std::string_view name;
  if (!io.in.read_word(name, "an account name")) return;
  if (find_account(list, name) != accounts::npos) {
    put_line(io.out, "create: already exists\n");
    return;
  }
  list.add(name, 0.0f);
  put_line(io.out, "create: ok\n");
}

void deposit(accounts& list, console& io) {
  std::string_view name;
  float amount;
  if (!io.in.read_word(name, "an account name")) return;
  // Looked up before the next read, which may move the name's bytes.
  const std::size_t at = find_account(list, name);
  if (!io.in.read_amount(amount)) return;
  if (at == accounts::npos) return reply(io.out, "deposit ", amount, ": no such account");
  list[at].balance += amount;
  reply(io.out, "deposit ", amount, ": ok");
}

void withdraw(accounts& list, console& io) {
  std::string_view name;
  float amount;
  if (!io.in.read_word(name, "an account name")) return;
  const std::size_t at = find_account(list, name);
  if (!io.in.read_amount(amount)) return;
  if (at == accounts::npos) return reply(io.out, "withdraw ", amount, ": no such account");
  ucet& acct = list[at];
  if (!(round(acct.balance) >= round(amount)))
    return reply(io.out, "withdraw ", amount, ": insufficient funds");
  acct.balance -= amount;
  reply(io.out, "withdraw ", amount, ": ok");
}

void transfer(accounts& list, console& io) {
  std::string_view from;
  std::string_view to;
  float amount;
  if (!io.in.read_word(from, "an account name")) return;
  const std::size_t src = list.lookup(from).last;
  // The next read may move `from`; a found name lives on in its record.
  if (src == accounts::npos) {
    io.held.assign(from);
    from = io.held;
  } else {
    from = list[src].name;
  }
  if (!io.in.read_word(to, "an account name")) return;
  const bool same = to == from;
  const std::size_t dst = same ? accounts::npos : list.lookup(to).last;
  if (!io.in.read_amount(amount)) return;

  if (same) return reply(io.out, "transfer ", amount, ": same account");
  if (src == accounts::npos || dst == accounts::npos)
    return reply(io.out, "transfer ", amount, ": no such account");
  ucet& source = list[src];
  ucet& target = list[dst];
  if (round(amount) > round(source.balance))
    return reply(io.out, "transfer ", amount, ": insufficient funds");
  source.balance -= amount;
  target.balance += amount;
  reply(io.out, "transfer ", amount, source.bank == target.bank ? ": ok" : ": interbank");
}

}  // namespace bank
