// The four account commands. Each reads its own arguments from the console,
// changes the list, and writes exactly one reply line; the driver writes the
// balance line after it. A refused command changes nothing. When the input
// fails mid-command, the command returns without a reply and the reader
// says why.
#pragma once

#include "accounts/ucet.h"
#include "console/console.h"

namespace bank {

// create NAME: "create: ok", or "create: already exists".
void create(accounts& list, console& io);

// deposit NAME AMOUNT: adds the amount to the first account of that name.
void deposit(accounts& list, console& io);

// withdraw NAME AMOUNT: takes the amount from the first account of that
// name when its balance in whole cents covers the amount in whole cents.
void withdraw(accounts& list, console& io);

// transfer FROM TO AMOUNT: moves the amount between the last accounts of
// those names, under the same test of funds as withdraw.
void transfer(accounts& list, console& io);

}  // namespace bank
