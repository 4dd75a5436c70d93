#include "accounts/commands.h"

#include <cassert>

#include "accounts/round.h"
#include "console/text/reply.h"

namespace bank {
namespace {

constexpr outcome ok = make_outcome(": ok");
constexpr outcome no_such_account = make_outcome(": no such account");
constexpr outcome insufficient_funds = make_outcome(": insufficient funds");
constexpr outcome same_account = make_outcome(": same account");
constexpr outcome interbank = make_outcome(": interbank");

}  // namespace

// The test of funds decides data, not the path taken: which way it goes
// depends on the amount just parsed, too late for the processor to guess
// well, and a wrong guess throws away the next command's work.

void deposit(accounts& list, writer& out, const scanned& c) {
  const amount& sum = c.sum;
  const accounts::record at = list.lookup(c.name[0], c.hash[0]).first;
  if (at == accounts::none) return reply(out, "deposit ", sum, no_such_account);
  list.balance(at) += sum.value;
  reply(out, "deposit ", sum, ok);
}

void withdraw(accounts& list, writer& out, const scanned& c) {
  const amount& sum = c.sum;
  const accounts::record at = list.lookup(c.name[0], c.hash[0]).first;
  if (at == accounts::none) return reply(out, "withdraw ", sum, no_such_account);
  float& balance = list.balance(at);
  const bool covered = cents_at_least(balance, sum.value);
  const float after = balance - sum.value;
  balance = covered ? after : balance;
  reply(out, "withdraw ", sum, covered ? ok : insufficient_funds);
}

void transfer(accounts& list, writer& out, const scanned& c) {
  const amount& sum = c.sum;
  if (same_bytes(c.name[0], c.name[1])) return reply(out, "transfer ", sum, same_account);
  const accounts::record src = list.lookup(c.name[0], c.hash[0]).last;
  const accounts::record dst = list.lookup(c.name[1], c.hash[1]).last;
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
  // The names found are the records' names, byte for byte, and a word is
  // never empty: their last bytes, at hand already, are the records' banks.
  assert(!c.name[0].empty() && !c.name[1].empty());
  const bool other_bank = c.name[0].back() != c.name[1].back();
  reply(out, "transfer ", sum, *results[moves + (moves & other_bank)]);
}

}  // namespace bank
