// A plain model of the whole program on raw input: std::map for the names,
// strtof and snprintf for the numbers, cent rounding in 32 bits as written
// for balances of ordinary size. Slow and obvious on purpose; the tests and
// the fuzzer compare bank's output and status with it on any input.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bank::test {

// Runs the whole input in one pass of recursive descent: run builds a throwaway object, batches
// reads a count, and batch reads that many accounts and then commands until "end". The readers
// share one cursor, pos_, which moves only forward, and whatever is printed gathers in out_. A
// reader that meets the end or a malformed number makes batch or batches give up with status 1,
// and the output gathered so far still goes into the result. Accounts live only as long as their
// batch.
class model {
 public:
  struct result {
    std::string out;
    int status;  // 0 after a count of 0 or the end where a count is due, else 1
    std::size_t batch_at;  // the last digit of the last batch's count
  };

  static result run(std::string_view input) {
    model m(input);
    const int status = m.batches();
    return {std::move(m.out_), status, m.batch_at_};
  }

 private:
  explicit model(std::string_view in) : in_(in) {}

  static bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // False at the end of the input.
  bool skip() {
    while (pos_ < in_.size() && space(in_[pos_])) ++pos_;
    return pos_ < in_.size();
  }

  // On success w has at least one character, since skip stops on a non-space; the transfer branch
  // relies on this when it takes a name's last character.
  bool word(std::string& w) {
    if (!skip()) return false;
    const std::size_t start = pos_;
    while (pos_ < in_.size() && !space(in_[pos_])) ++pos_;
    w.assign(in_.substr(start, pos_ - start));
    return true;
  }

  enum class number { ok, missing, bad };

  // Stops right after the digits without asking for a space, so "2abc" is the count 2 and the next
  // word is "abc".
  number count(long long& n) {
    if (!skip()) return number::missing;
    std::size_t p = pos_;
    const bool neg = in_[p] == '-';
    if (in_[p] == '+' || in_[p] == '-') ++p;
    const std::size_t digits = p;
    while (p < in_.size() && digit(in_[p])) ++p;
    if (p == digits) return number::bad;
    // Leading zeros go before the length check, so "00000000000012" is 12. At most ten digits then
    // reach stoll, which cannot overflow a long long.
    std::string text(in_.substr(digits, p - digits));
    while (text.size() > 1 && text[0] == '0') text.erase(0, 1);
    if (text.size() > 10) return number::bad;
    n = std::stoll(text) * (neg ? -1 : 1);
    if (n < 0 || n > 2147483647) return number::bad;
    pos_ = p;
    return number::ok;
  }

  // The scan decides what is a number and strtof only converts it: "inf" is bad, and "0x10" reads
  // as 0 and leaves "x10".
  number amount(float& v) {
    if (!skip()) return number::missing;
    std::size_t p = pos_;
    if (in_[p] == '+' || in_[p] == '-') ++p;
    std::size_t digits = 0;
    while (p < in_.size() && digit(in_[p])) ++p, ++digits;
    if (p < in_.size() && in_[p] == '.') {
      ++p;
      while (p < in_.size() && digit(in_[p])) ++p, ++digits;
    }
    if (digits == 0) return number::bad;
    std::size_t text_end = p;
    if (p < in_.size() && (in_[p] == 'e' || in_[p] == 'E')) {
      ++p;
      if (p < in_.size() && (in_[p] == '+' || in_[p] == '-')) ++p;
      const std::size_t exp_digits = p;
      while (p < in_.size() && digit(in_[p])) ++p;
      // An exponent without digits is consumed but not converted: "5e+x" gives 5 and leaves "x".
      if (p != exp_digits) text_end = p;
    }
    const std::string text(in_.substr(pos_, text_end - pos_));
    errno = 0;
    v = std::strtof(text.c_str(), nullptr);
    // ERANGE also reports underflow, which is accepted; only overflow to infinity is bad.
    if (errno == ERANGE && std::isinf(v)) return number::bad;
    pos_ = p;
    return number::ok;
  }

  // Halves go up for positive values only: 2.375 becomes 2375, remainder 5, then 2380 and 2.38,
  // while -2.375 has remainder -5 and becomes -2.37.
  static float cents(float v) {
    // Keeps the product within int32_t; written as a negation so that NaN returns here too.
    if (!(std::fabs(v) <= 2147483.5f)) return v;
    auto a = static_cast<std::int32_t>(static_cast<double>(v) * 1000.0);
    const std::int32_t r = a % 10;
    a -= r;
    if (r > 4) a += 10;
    return static_cast<float>(static_cast<double>(a) / 1000.0);
  }

  void line(const char* verb, float amount, const char* outcome) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s%f%s\n", verb, static_cast<double>(amount), outcome);
    out_ += buf;
  }

  int batches() {
    for (;;) {
      long long n = 0;
      const number c = count(n);
      if (c == number::missing || (c == number::ok && n == 0)) {
        out_ += "goodbye\n";
        return 0;
      }
      if (c == number::ok) batch_at_ = pos_ - 1;
      if (c == number::bad || !batch(n)) return 1;
    }
  }

  struct account {
    std::string name;
    float balance;
  };

  // Needs n of at least 1, which batches ensures, because every balance line reads list[0].
  bool batch(long long n) {
    std::vector<account> list;
    std::map<std::string, std::pair<std::size_t, std::size_t>> where;  // first, last
    auto append = [&](const std::string& name, float balance) {
      list.push_back({name, balance});
      const auto [it, fresh] = where.try_emplace(name, list.size() - 1, list.size() - 1);
      // A repeated name keeps its first index and moves its last. After "2 a 5 a 7", deposit and
      // withdraw use the 5, transfer the 7.
      if (!fresh) it->second.second = list.size() - 1;
    };
    auto find = [&](const std::string& name, bool last) -> account* {
      const auto it = where.find(name);
      if (it == where.end()) return nullptr;
      return &list[last ? it->second.second : it->second.first];
    };
    for (long long k = 0; k < n; ++k) {
      std::string name;
      float balance;
      if (!word(name) || amount(balance) != number::ok) return false;
      append(name, balance);
    }
    for (;;) {
      std::string w;
      if (!word(w)) return false;
      if (w == "end") {
        out_ += "end\n\n";
        return true;
      }
      std::string name, other;
      float v;
      if (w == "create") {
        if (!word(name)) return false;
        if (find(name, false)) {
          out_ += "create: already exists\n";
        } else {
          append(name, 0.0f);
          out_ += "create: ok\n";
        }
      } else if (w == "deposit" || w == "withdraw") {
        // Operands are read before any lookup, so a cut-off command prints nothing.
        if (!word(name) || amount(v) != number::ok) return false;
        account* a = find(name, false);
        const char* verb = w == "deposit" ? "deposit " : "withdraw ";
        if (!a) {
          line(verb, v, ": no such account");
        } else if (w == "deposit") {
          a->balance += v;
          line(verb, v, ": ok");
        } else if (cents(a->balance) >= cents(v)) {
          a->balance -= v;
          line(verb, v, ": ok");
        } else {
          line(verb, v, ": insufficient funds");
        }
      } else if (w == "transfer") {
        if (!word(name) || !word(other) || amount(v) != number::ok) return false;
        account* s = find(name, true);
        account* d = find(other, true);
        // Tested before the lookup results, so an unknown name sent to itself is still "same
        // account".
        if (name == other) {
          line("transfer ", v, ": same account");
        } else if (!s || !d) {
          line("transfer ", v, ": no such account");
        } else if (cents(v) > cents(s->balance)) {
          line("transfer ", v, ": insufficient funds");
        } else {
          s->balance -= v;
          d->balance += v;
          line("transfer ", v, s->name.back() == d->name.back() ? ": ok" : ": interbank");
        }
      }
      // Reached after failed commands and unknown words too, so "depost a1 1" prints three balance
      // lines.
      char buf[512];
      std::snprintf(buf, sizeof buf, "zustatek %f\n", static_cast<double>(list[0].balance));
      out_ += buf;
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t batch_at_ = 0;
  std::string out_;
};

}  // namespace bank::test
