// Writes deterministic benchmark inputs to standard output.
//
//   gen mix  [COMMANDS]  batches of 10 accounts and 2,000 commands each
//   gen wide [COMMANDS]  one batch: 1 account, 200,000 created accounts, a
//                        deposit into each, then COMMANDS spread over them all
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "amount_text.h"

namespace {

std::uint64_t state = 0x2545f4914f6cdd1dull;

std::uint64_t next() {  // xorshift64*: the same stream on every platform
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545f4914f6cdd1dull;
}

std::uint64_t below(std::uint64_t n) { return next() % n; }

// Amounts such as 123.45.
void amount(std::string& out) {
  const std::uint64_t cents = below(50000);
  bank::bench::append_amount(out, cents, below(3));
}

void name(std::string& out, std::uint64_t i) {
  out += "acct";
  out += std::to_string(i);
  out += static_cast<char>('0' + i % 7);  // the bank
}

void command(std::string& out, std::uint64_t accounts) {
  switch (below(3)) {
    case 0:
      out += "deposit ";
      name(out, below(accounts));
      break;
    case 1:
      out += "withdraw ";
      name(out, below(accounts));
      break;
    default:
      out += "transfer ";
      name(out, below(accounts));
      out += ' ';
      name(out, below(accounts));
  }
  out += ' ';
  amount(out);
  out += '\n';
}

void flush(std::string& out) {
  std::fwrite(out.data(), 1, out.size(), stdout);
  out.clear();
}

}  // namespace

int main(int argc, char** argv) {
  const bool wide = argc > 1 && std::strcmp(argv[1], "wide") == 0;
  if (argc < 2 || (!wide && std::strcmp(argv[1], "mix") != 0)) {
    std::fprintf(stderr, "usage: gen mix|wide [COMMANDS]\n");
    return 2;
  }
  const std::uint64_t commands = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2'000'000;
  std::string out;
  if (wide) {
    constexpr std::uint64_t created = 200'000;
    out += "1\nacct00 1000000\n";
    for (std::uint64_t i = 1; i <= created; ++i) {
      out += "create ";
      name(out, i);
      out += '\n';
      if (out.size() > (1 << 20)) flush(out);
    }
    for (std::uint64_t i = 1; i <= created; ++i) {
      out += "deposit ";
      name(out, i);
      out += " 1000\n";
      if (out.size() > (1 << 20)) flush(out);
    }
    for (std::uint64_t c = 0; c < commands; ++c) {
      command(out, created + 1);
      if (out.size() > (1 << 20)) flush(out);
    }
    out += "end\n";
  } else {
    for (std::uint64_t done = 0; done < commands;) {
      out += "10\n";
      for (int i = 0; i < 10; ++i) {
        name(out, static_cast<std::uint64_t>(i));
        out += " 1000\n";
      }
      for (int c = 0; c < 2000 && done < commands; ++c, ++done) command(out, 10);
      out += "end\n";
      if (out.size() > (1 << 20)) flush(out);
    }
  }
  out += "0\n";
  flush(out);
  return 0;
}
