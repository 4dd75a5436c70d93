// The four account commands, one handler each. A handler takes the batch's
// list and the command as read, changes the list, and writes exactly one
// reply line; the driver writes the balance line after it. A refused
// command changes nothing.
#pragma once

#include "accounts/ucet.h"
#include "console/text/command.h"
#include "console/text/reply.h"
#include "console/text/writer.h"

namespace bank {

// create NAME: "create: ok", or "create: already exists". Inline: it is
// little more than the two calls into the list, and batches of creates
// run it back to back.
inline void create(accounts& list, writer& out, const scanned& c) {
  const std::string_view name = c.name[0];
  const std::uint64_t h = c.hash[0];
  if (list.lookup(name, h).first != accounts::none) {
    put_line(out, "create: already exists\n");
    return;
  }
  list.add(name, 0.0f, h);
  put_line(out, "create: ok\n");
}

// deposit NAME AMOUNT: adds the amount to the first account of that name.
void deposit(accounts& list, writer& out, const scanned& c);

// withdraw NAME AMOUNT: takes the amount from the first account of that
// name when its balance in whole cents covers the amount in whole cents.
void withdraw(accounts& list, writer& out, const scanned& c);

// transfer FROM TO AMOUNT: moves the amount between the last accounts of
// those names, under the same test of funds as withdraw.
void transfer(accounts& list, writer& out, const scanned& c);

// The handler of c.what; nothing for a word that is no command. Not for
// "end", which ends the batch and is the driver's. Inline, so that the
// driver's loop calls the handler itself.
inline void execute(accounts& list, writer& out, const scanned& c) {
  switch (c.what) {
    case command::create:
      return create(list, out, c);
    case command::deposit:
      return deposit(list, out, c);
    case command::withdraw:
      return withdraw(list, out, c);
    case command::transfer:
      return transfer(list, out, c);
    case command::other:
    case command::end:
      return;
  }
}

}  // namespace bank
