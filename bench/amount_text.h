// Amounts as users write them, for benchmark inputs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace bank::bench {

// `cents` written as whole units (form 0), with one decimal (1) or with two (2).
inline void append_amount(std::string& out, std::uint64_t cents, std::uint64_t form) {
  char buf[32];
  const auto units = static_cast<unsigned long long>(cents / 100);
  switch (form % 3) {
    case 0:
      std::snprintf(buf, sizeof buf, "%llu", units);
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "%llu.%llu", units, static_cast<unsigned long long>(cents % 10));
      break;
    default:
      std::snprintf(buf, sizeof buf, "%llu.%02llu", units, static_cast<unsigned long long>(cents % 100));
  }
  out += buf;
}

}  // namespace bank::bench
