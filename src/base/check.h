// Invariants checked in the build users run.
//
// BANK_ASSERT stays on whatever NDEBUG says: it is for checks that cost a
// compare and a branch never taken, at hand-offs and bookkeeping steps, not
// in the loop that runs each command. A failed one is a fault in bank, not
// in its input: it says where on standard error and aborts. Checks that
// cost more (a scan, a lookup) or sit in that loop use assert(), on only in
// builds without NDEBUG.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace bank {

[[noreturn, gnu::cold, gnu::noinline]] inline void assertion_failed(const char* what,
                                                                    const char* file, int line) {
  std::fprintf(stderr, "bank: internal error: %s:%d: %s\n", file, line, what);
  std::abort();
}

}  // namespace bank

#define BANK_ASSERT(cond) \
  (__builtin_expect(static_cast<bool>(cond), 1) ? void(0) : ::bank::assertion_failed(#cond, __FILE__, __LINE__))
