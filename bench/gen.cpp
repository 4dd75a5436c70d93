// Writes deterministic benchmark inputs to standard output.
//
//   gen mix  [COMMANDS]  batches of 10 accounts and 2,000 commands each
//   gen wide [COMMANDS]  one batch: 1 account, 200,000 created accounts, a
//                        deposit into each, then COMMANDS spread over them
//                        all; names of 16 to 34 bytes, as customer numbers
//                        and IBANs run
//   gen wide16 [COMMANDS]  the same with 16-digit customer numbers only
//   gen wide8 [COMMANDS]   the same with short names (acct123 and the like)
//   gen million [ACCOUNTS]  one batch of that many initial accounts with
//                        short names (default 1,000,000), then a deposit
//   gen loud [BATCHES]   batches of one account worth 1e37 and 16,384
//                        words that are no command, each answered by a
//                        balance line 27 times its size (default 1,000)
//   gen long SHAPE MIB [MB]  batches, MB megabytes of them in all (default
//                        200), each with words of MIB mebibytes:
//                        unknown   1 / a 0 / deposit WORD 1 / end
//                        account   1 / WORD 0 / end
//                        names     1 / WORD 0 / deposit WORD 1 / end
//                        transfer  2 / WORD1 10 / WORD2 0 /
//                                  transfer WORD1 WORD2 1 / end
//                        spaces    1 / a 0 / deposit a 1, MIB of spaces,
//                                  deposit a 1 / end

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

enum class names { short_names, customer, mixed };
names style = names::short_names;

// The same name for the same i, whatever the style; distinct for distinct i.
void name(std::string& out, std::uint64_t i) {
  if (style == names::short_names) {
    out += "acct";
    out += std::to_string(i);
    out += static_cast<char>('0' + i % 7);  // the bank
    return;
  }
  std::uint64_t h = (i + 1) * 0x9e3779b97f4a7c15ull;
  h ^= h >> 29;
  std::size_t size = 16;
  if (style == names::mixed && (h & 1)) {
    size = 18 + (h >> 1) % 17;  // an IBAN: country, check digits, account
    out += "CZDESKATFR"[h % 5 * 2];
    out += "CZDESKATFR"[h % 5 * 2 + 1];
    size -= 2;
  }
  char tail[9];
  std::snprintf(tail, sizeof tail, "%08llu", static_cast<unsigned long long>(i % 100'000'000));
  for (std::size_t k = 0; k + 8 < size; ++k, h = h * 6364136223846793005ull + 1442695040888963407ull)
    out += static_cast<char>('0' + (h >> 59) % 10);
  out += tail;  // its last digit is the bank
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

// A word of `size` bytes, its first letter telling batch `b`'s apart.
void long_word(std::string& out, std::size_t size, std::uint64_t b, char fill) {
  out += static_cast<char>('a' + b % 26);
  out.append(size - 1, fill);
}

int long_words(int argc, char** argv) {
  const std::string shape = argc > 2 ? argv[2] : "";
  const std::size_t size = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 5) << 20;
  const std::uint64_t total = (argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 200) * 1'000'000;
  if (size == 0 || (shape != "unknown" && shape != "account" && shape != "names" &&
                    shape != "transfer" && shape != "spaces")) {
    std::fprintf(stderr, "usage: gen long unknown|account|names|transfer|spaces MIB [MB]\n");
    return 2;
  }
  std::string out;
  std::uint64_t written = 0;
  for (std::uint64_t b = 0; written < total; ++b) {
    if (shape == "unknown") {
      out += "1\na 0\ndeposit ";
      long_word(out, size, b, 'A');
      out += " 1\n";
    } else if (shape == "account") {
      out += "1\n";
      long_word(out, size, b, 'A');
      out += " 0\n";
    } else if (shape == "names") {
      out += "1\n";
      long_word(out, size, b, 'A');
      out += " 0\ndeposit ";
      long_word(out, size, b, 'A');
      out += " 1\n";
    } else if (shape == "transfer") {
      out += "2\n";
      long_word(out, size, b, 'A');
      out += " 10\n";
      long_word(out, size, b, 'B');
      out += " 0\ntransfer ";
      long_word(out, size, b, 'A');
      out += ' ';
      long_word(out, size, b, 'B');
      out += " 1\n";
    } else {
      out += "1\na 0\ndeposit a 1";
      out.append(size, ' ');
      out += "deposit a 1\n";
    }
    out += "end\n";
    written += out.size();
    flush(out);
  }
  out += "0\n";
  flush(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  if (kind == "long") return long_words(argc, argv);
  const bool wide = kind == "wide" || kind == "wide16" || kind == "wide8";
  if (!wide && kind != "mix" && kind != "million" && kind != "loud") {
    std::fprintf(stderr, "usage: gen mix|wide|wide16|wide8|million|loud [COMMANDS] | long SHAPE MIB [MB]\n");
    return 2;
  }
  if (kind == "wide") style = names::mixed;
  if (kind == "wide16") style = names::customer;
  const std::uint64_t commands = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2'000'000;
  std::string out;
  if (kind == "loud") {
    const std::uint64_t batches = argc > 2 ? commands : 1'000;
    for (std::uint64_t b = 0; b < batches; ++b) {
      out += "1\na 1e37\n";
      for (int i = 0; i < 16384; ++i) out += "x\n";
      out += "end\n";
      flush(out);
    }
  } else if (kind == "million") {
    const std::uint64_t accounts = argc > 2 ? commands : 1'000'000;
    out += std::to_string(accounts) + "\n";
    for (std::uint64_t i = 0; i < accounts; ++i) {
      name(out, i);
      out += " 1000\n";
      if (out.size() > (1 << 20)) flush(out);
    }
    out += "deposit ";
    name(out, accounts / 2);
    out += " 1\nend\n";
  } else if (wide) {
    constexpr std::uint64_t created = 200'000;
    out += "1\n";
    name(out, 0);
    out += " 1000000\n";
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
