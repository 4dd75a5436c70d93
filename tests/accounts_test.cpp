// The account list and its name index.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "accounts/siphash.h"
#include "accounts/ucet.h"

namespace bank {
namespace {

TEST(Ucet, BankIsTheLastByte) {
  for (const auto& [name, bank] : {std::pair{"alice1", '1'}, {"7", '7'}, {"alice-1", '1'},
                                   {"ann", 'n'}, {"x\xff", '\xff'}}) {
    EXPECT_EQ(ucet(name, 0.0f).bank, bank) << name;
  }
}

// The positions of the first and last record of a name, npos for none.
std::pair<std::size_t, std::size_t> positions(const accounts& list, std::string_view name) {
  const accounts::match m = list.lookup(name);
  if (m.first == accounts::none) return {accounts::npos, accounts::npos};
  return {list.position(m.first), list.position(m.last)};
}

TEST(Accounts, FirstAndLastOfDuplicates) {
  accounts list;
  list.add("a1", 10.0f);
  list.add("b1", 0.0f);
  list.add("a1", 20.0f);
  list.add("A1", 0.0f);
  list.add("a1", 30.0f);
  EXPECT_EQ(find_account(list, "a1"), 0u);
  EXPECT_EQ(positions(list, "a1").second, 4u);
  EXPECT_EQ(positions(list, "b1"), std::pair(std::size_t{1}, std::size_t{1}));
  EXPECT_EQ(list.balance(list.lookup("a1").first), 10.0f);
  EXPECT_EQ(list.balance(list.lookup("a1").last), 30.0f);
  EXPECT_EQ(find_account(list, "A1"), 3u);
  EXPECT_EQ(find_account(list, "a"), accounts::npos);
  EXPECT_EQ(find_account(list, "a1 "), accounts::npos);
  EXPECT_EQ(list.lookup("c1").last, accounts::none);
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
    const auto [first, last] = positions(list, name(i));
    ASSERT_EQ(first, static_cast<std::size_t>(i));
    if (i % 7 == 0) {
      ASSERT_EQ(last, static_cast<std::size_t>(n + i / 7));
    } else {
      ASSERT_EQ(last, first);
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
  EXPECT_EQ(positions(list, "6n").second, 1u);
  list.clear();
  EXPECT_EQ(find_account(list, "6n"), accounts::npos);
}

// Records keep their name, bank and balance whatever the name's size, and
// a record small enough to fit a cache line lies on one, so a lookup reads
// one line: from its balance to the end of its name.
TEST(Accounts, RecordsKeepTheirFieldsOnOneLine) {
  accounts list;
  std::vector<std::string> names;
  for (std::size_t size : std::initializer_list<std::size_t>{1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 24, 33, 34, 47,
                                                             48, 49, 64, 100, 5000}) {
    for (char c : {'a', 'b', '\0', '\xff'}) names.push_back(std::string(size - 1, 'x') + c);
  }
  std::vector<accounts::record> records;
  for (std::size_t i = 0; i < names.size(); ++i) records.push_back(list.add(names[i], static_cast<float>(i)));
  std::size_t on_one_line = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const accounts::record r = records[i];
    ASSERT_EQ(list.lookup(names[i]).first, r);
    const ucet u = list.at(r);
    EXPECT_EQ(u.name, names[i]);
    EXPECT_EQ(u.bank, names[i].back());
    EXPECT_EQ(list.bank(r), names[i].back());
    EXPECT_EQ(u.balance, static_cast<float>(i));
    EXPECT_EQ(list.position(r), i);
    const auto start = reinterpret_cast<std::uintptr_t>(&list.balance(r));
    const auto end = reinterpret_cast<std::uintptr_t>(list.name(r).data() + names[i].size());
    ASSERT_GT(end, start);
    if (names[i].size() <= 40) {  // short names: the common case
      EXPECT_EQ(start / 64, (end - 1) / 64) << names[i].size() << " bytes straddle two lines";
      ++on_one_line;
    }
  }
  EXPECT_GT(on_one_line, names.size() / 2);
  // Names that differ only in their last byte, or only in size, are not confused.
  EXPECT_EQ(find_account(list, std::string(33, 'x')), accounts::npos);
  EXPECT_EQ(find_account(list, std::string(34, 'x')), accounts::npos);
  EXPECT_EQ(find_account(list, std::string(33, 'x') + 'c'), accounts::npos);
}

// A million short names take a few dozen bytes each, records and index
// together, whatever the growth left unused.
TEST(Accounts, CompactRecords) {
  accounts list;
  for (int i = 0; i < 1000000; ++i) list.add("acct" + std::to_string(i), 0.0f);
  EXPECT_LE(list.memory(), 64u * 1000000);
}

// A list appended and then indexed at once is the list added one by one:
// the same records, the same first and last of every name, duplicates
// included, whether the index ends small or large, after names added
// before it, and for names added after it. The names' sizes make records
// that fit the line they start on and records moved to the next line, and
// records longer than a line.
TEST(Accounts, AppendedListIsTheListAdded) {
  const sip_key key{0x0123456789abcdefu, 0xfedcba9876543210u};
  std::mt19937 rng(21);
  for (const std::size_t n : {0u, 1u, 5u, 16u, 17u, 40u, 3000u}) {
    for (const std::size_t added_first : {0u, 3u}) {
      SCOPED_TRACE(::testing::Message() << n << " appended after " << added_first);
      std::vector<std::string> names;
      for (std::size_t i = 0; i < added_first + n; ++i) {
        // About one in four a name seen before.
        if (!names.empty() && rng() % 4 == 0) {
          names.push_back(names[rng() % names.size()]);
          continue;
        }
        const std::size_t size = rng() % 8 == 0 ? 40 + rng() % 120 : 1 + rng() % 30;
        std::string name = std::to_string(i);
        name.resize(std::max(size, name.size()), static_cast<char>('a' + rng() % 26));
        names.push_back(name);
      }
      accounts added(key);
      accounts appended(key);
      for (std::size_t i = 0; i < names.size(); ++i) {
        const auto balance = static_cast<float>(i);
        const accounts::record r = added.add(names[i], balance);
        ASSERT_EQ(i < added_first ? appended.add(names[i], balance) : appended.append(names[i], balance), r);
      }
      appended.index_appended();
      names.push_back("after");  // added once the appended are indexed
      added.add(names.back(), -1.0f);
      appended.add(names.back(), -1.0f);
      ASSERT_EQ(appended.size(), added.size());
      for (const auto& name : names) {
        ASSERT_EQ(positions(appended, name), positions(added, name)) << name;
        ASSERT_EQ(appended.lookup(name).last, added.lookup(name).last);
      }
      EXPECT_EQ(find_account(appended, "missing"), accounts::npos);
    }
  }
}

// Appended names are indexed in one pass over an index sized for them all:
// random names probe a few slots each, and names aimed at one slot still
// cost linear work, rebuilding the index under a fresh key as add() does.
TEST(Accounts, AppendedNamesCostLinearProbes) {
  const sip_key key{0x0123456789abcdefu, 0xfedcba9876543210u};
  {
    accounts list(key);
    constexpr std::size_t n = 100000;
    for (std::size_t i = 0; i < n; ++i) list.append("acct" + std::to_string(i), 0.0f);
    list.index_appended();
    EXPECT_EQ(list.index_slots(), std::size_t{1} << 18);  // the least for n at load one half
    EXPECT_EQ(list.rekeys(), 0u);
    EXPECT_LT(list.probes(), 3 * n);
    for (std::size_t i = 0; i < n; i += 97) ASSERT_EQ(find_account(list, "acct" + std::to_string(i)), i);
  }
  constexpr std::size_t n = 2000;
  std::vector<std::string> names;
  for (std::uint64_t i = 0; names.size() < n; ++i) {
    std::string s = "c" + std::to_string(i);
    if ((siphash13(key, s.data(), s.size()) & 4095) == 0) names.push_back(s);
  }
  accounts list(key);
  for (const auto& name : names) list.append(name, 1.0f);
  list.index_appended();
  EXPECT_GE(list.rekeys(), 1u);
  EXPECT_LT(list.probes(), 10 * 2 * n);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(find_account(list, names[i]), i);
}

// SipHash-1-3 under the zero key against Python's bytes hash, which is the
// same function (PYTHONHASHSEED=0 python3 -c 'print(hash(bytes(range(n))))'):
// every tail length, one block and more.
TEST(SipHash, ReferenceValues) {
  const struct {
    std::size_t size;
    std::uint64_t hash;
  } cases[] = {
      {1, 0x68a914128e01e473u},  {2, 0x010bac45c41e3669u},  {3, 0x4d4c9a4a8ef6e0adu},
      {4, 0x7cc43f98813e4dbdu},  {5, 0x5abe2169dff36275u},  {6, 0xe3c25f87624f1cdbu},
      {7, 0x2f098ab0c751325au},  {8, 0xead411e67ebe2eeau},  {9, 0x75927f9d95124362u},
      {10, 0xaf9f77a65ab51a1du}, {11, 0xfe64ce8b6617fcffu}, {12, 0xa6baf4fb0f9fe1c2u},
      {13, 0xa0cf3211850f8e0du}, {14, 0x7f86049379fbfe67u}, {15, 0xf30eb725bb91c9eau},
      {16, 0x8972188433a5c5b7u}, {17, 0x4883c49a2c009c1du}, {23, 0x37332b1389daa4ffu},
      {24, 0x31185a47af932f3au}, {31, 0x169739443111d49bu}, {32, 0x31ef8061c910629bu},
      {63, 0x385d3e39e5f37359u}, {64, 0x75e05fd5bbc870c6u},
  };
  char bytes[64];
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<char>(i);
  for (const auto& c : cases) EXPECT_EQ(siphash13({0, 0}, bytes, c.size), c.hash) << c.size;
}

// Names computed to share one slot under a known key, as an attacker would
// compute them against a fixed hash: the first insertion that probes too far
// rebuilds the index under a fresh key, and the work stays linear. Without
// the rebuild these names would cost about n * n / 2 probes to insert and as
// many to look up.
TEST(Accounts, CollidingNamesCostLinearProbes) {
  const sip_key key{0x0123456789abcdefu, 0xfedcba9876543210u};
  constexpr std::size_t n = 2000;
  constexpr std::uint64_t home_mask = 4095;  // the index of n names has 4096 slots
  std::vector<std::string> names;
  for (std::uint64_t i = 0; names.size() < n; ++i) {
    std::string s = "c" + std::to_string(i);
    if ((siphash13(key, s.data(), s.size()) & home_mask) == 0) names.push_back(s);
  }
  accounts list(key);
  for (const auto& name : names) list.add(name, 1.0f);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(find_account(list, names[i]), i);
  EXPECT_EQ(list.index_slots(), home_mask + 1);
  EXPECT_GE(list.rekeys(), 1u);
  EXPECT_LT(list.probes(), 10 * 2 * n);
}

// A small index hashes only the ends of a name: names that differ only in
// the middle share a slot there, cost at most a pass over its slots, and
// keep their places when the index outgrows the small hash.
TEST(Accounts, SmallIndexTellsNamesApart) {
  accounts list;
  auto name = [](int i) { return "prefix--" + std::to_string(1000 + i) + "--suffix"; };
  for (int i = 0; i < 16; ++i) list.add(name(i), static_cast<float>(i));
  ASSERT_LE(list.index_slots(), accounts::small_table);
  const std::uint64_t before = list.probes();
  for (int i = 0; i < 16; ++i) ASSERT_EQ(find_account(list, name(i)), static_cast<std::size_t>(i));
  EXPECT_EQ(find_account(list, name(16)), accounts::npos);
  EXPECT_LE(list.probes() - before, 17 * accounts::small_table);
  for (int i = 16; i < 200; ++i) list.add(name(i), static_cast<float>(i));
  ASSERT_GT(list.index_slots(), accounts::small_table);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(find_account(list, name(i)), static_cast<std::size_t>(i));
  list.clear();
  list.add(name(7), 1.0f);
  EXPECT_EQ(find_account(list, name(7)), 0u);
  EXPECT_EQ(find_account(list, name(8)), accounts::npos);
}

// Random names under a fixed key never reach the probe bound that rebuilds
// the index, and growth moves every name a few times at most.
TEST(Accounts, RandomNamesKeepTheirKey) {
  accounts list(sip_key{0x9e3779b97f4a7c15u, 0xbf58476d1ce4e5b9u});
  const std::uint64_t n = 300000;
  for (std::uint64_t i = 0; i < n; ++i) list.add("acct" + std::to_string(i), 0.0f);
  EXPECT_EQ(list.rekeys(), 0u);
  EXPECT_LT(list.probes(), 5 * n);
  for (std::uint64_t i = 0; i < n; i += 97) ASSERT_EQ(find_account(list, "acct" + std::to_string(i)), i);
}

// Under random keys a rebuild is rare bad luck (about one list in a
// thousand here), and one costs a pass over the names: over a few lists,
// more than two rebuilds, or more probes than growth and those rebuilds
// explain, would mean a fault, not chance.
TEST(Accounts, RandomKeysRarelyRebuild) {
  const std::uint64_t n = 100000;
  std::uint64_t rekeys = 0;
  for (int list_no = 0; list_no < 8; ++list_no) {
    accounts list;
    for (std::uint64_t i = 0; i < n; ++i) list.add("n" + std::to_string(list_no) + "-" + std::to_string(i), 0.0f);
    rekeys += list.rekeys();
    EXPECT_LT(list.probes(), 5 * n + 3 * n * list.rekeys());
  }
  EXPECT_LE(rekeys, 2u);
}

// A rebuild under a fresh key keeps every name where a lookup finds it,
// duplicates included, and names added after it are found too.
TEST(Accounts, RebuiltIndexFindsEveryName) {
  const sip_key key{0x0123456789abcdefu, 0xfedcba9876543210u};
  std::vector<std::string> names;
  for (std::uint64_t i = 0; names.size() < 300; ++i) {
    std::string s = "d" + std::to_string(i);
    if ((siphash13(key, s.data(), s.size()) & 1023) == 5) names.push_back(s);
  }
  accounts list(key);
  const std::uint64_t before = list.hash(names[0]);
  for (const auto& name : names) list.add(name, 1.0f);
  for (const auto& name : names) list.add(name, 2.0f);  // duplicates, after the rebuild
  ASSERT_GE(list.rekeys(), 1u);
  EXPECT_NE(list.hash(names[0]), before);
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(positions(list, names[i]), std::pair(i, names.size() + i)) << names[i];
  }
  EXPECT_EQ(find_account(list, "d-none"), accounts::npos);
}

// Emptying costs what the batch that ended cost: after a large batch the
// index goes back to its small size, so a million small batches after it
// do not each wipe a large table.
TEST(Accounts, ClearForgetsTheSizeOfALargeBatch) {
  accounts list;
  for (int i = 0; i < 5000; ++i) list.add(std::to_string(i), 0.0f);
  const std::size_t large = list.index_slots();
  list.clear();
  list.add("a", 0.0f);
  list.clear();
  EXPECT_LT(list.index_slots(), large / 64);
}

}  // namespace
}  // namespace bank
