// The four account commands. Each reads its own arguments from the console,
// changes the list, and writes exactly one reply line; the driver writes the
// balance line after it. A refused command changes nothing. When the input
// fails mid-command, the command returns without a reply and the reader
// says why.
#pragma once

#include <cstdint>
#include <string_view>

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

// The commands once their arguments are read, for callers that read them
// another way; `h` is list.hash() of the name before it.
void create(accounts& list, writer& out, std::string_view name, std::uint64_t h);
void deposit(accounts& list, writer& out, std::string_view name, std::uint64_t h,
             const amount& sum);
void withdraw(accounts& list, writer& out, std::string_view name, std::uint64_t h,
              const amount& sum);
void transfer(accounts& list, writer& out, std::string_view from, std::uint64_t from_hash,
              std::string_view to, std::uint64_t to_hash, const amount& sum);

}  // namespace bank
