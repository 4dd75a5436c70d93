// The account list and its name index.
#include <gtest/gtest.h>

#include <string>

#include "accounts/ucet.h"

namespace bank {
namespace {

TEST(Ucet, BankIsTheLastByte) {
  for (const auto& [name, bank] : {std::pair{"alice1", '1'}, {"7", '7'}, {"alice-1", '1'},
                                   {"ann", 'n'}, {"x\xff", '\xff'}}) {
    EXPECT_EQ(ucet(name, 0.0f).bank, bank) << name;
  }
}

TEST(Accounts, FirstAndLastOfDuplicates) {
  accounts list;
  list.add("a1", 10.0f);
  list.add("b1", 0.0f);
  list.add("a1", 20.0f);
  list.add("A1", 0.0f);
  list.add("a1", 30.0f);
  EXPECT_EQ(find_account(list, "a1"), 0u);
  EXPECT_EQ(list.lookup("a1").last, 4u);
  EXPECT_EQ(list.lookup("b1").first, 1u);
  EXPECT_EQ(list.lookup("b1").last, 1u);
  EXPECT_EQ(find_account(list, "A1"), 3u);
  EXPECT_EQ(find_account(list, "a"), accounts::npos);
  EXPECT_EQ(find_account(list, "a1 "), accounts::npos);
  EXPECT_EQ(list.lookup("c1").last, accounts::npos);
}

// Enough names to grow the index many times, with names that share long
// prefixes, differ only past eight bytes, or hold NUL bytes.
TEST(Accounts, ManyNames) {
  accounts list;
  auto name = [](int i) {
    std::string s = i % 3 ? "account-with-a-long-prefix-" : "";
    s += std::to_string(i);
    if (i % 5 == 0) s.append("\0z", 2);
    return s;
  };
  const int n = 100000;
  for (int i = 0; i < n; ++i) list.add(name(i), static_cast<float>(i));
  for (int i = 0; i < n; i += 7) list.add(name(i), -1.0f);  // duplicates
  ASSERT_EQ(list.size(), static_cast<std::size_t>(n + (n + 6) / 7));
  for (int i = 0; i < n; ++i) {
    const auto m = list.lookup(name(i));
    ASSERT_EQ(m.first, static_cast<std::size_t>(i));
    if (i % 7 == 0) {
      ASSERT_EQ(m.last, static_cast<std::size_t>(n + i / 7));
    } else {
      ASSERT_EQ(m.last, m.first);
    }
  }
  EXPECT_EQ(find_account(list, name(n)), accounts::npos);
}

TEST(Accounts, ClearForgetsEverything) {
  accounts list;
  for (int i = 0; i < 20000; ++i) list.add(std::to_string(i) + "n", 1.0f);
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(find_account(list, "5n"), accounts::npos);
  list.add("5n", 2.0f);
  list.add("6n", 3.0f);
  EXPECT_EQ(find_account(list, "5n"), 0u);
  EXPECT_EQ(list.lookup("6n").last, 1u);
  list.clear();
  EXPECT_EQ(find_account(list, "6n"), accounts::npos);
}

}  // namespace
}  // namespace bank
