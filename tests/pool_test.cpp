// The output buffers' pool: its budget, and who gets what comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "console/threads/block_pool.h"

namespace bank::threads {
namespace {

// Until `pool` has `n` segments waiting; a fault after 30 s, where
// something that should move never does.
void until_waiting(const block_pool& pool, std::size_t n) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pool.waiting() != n) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << pool.waiting() << " waiting, never " << n;
      std::abort();  // threads are still waiting: nothing can end this test
    }
    std::this_thread::yield();
  }
}

// Segments past the budget wait, and what comes back goes to the oldest
// of them first, whichever began to wait first; a younger one that asks
// while an older one waits waits too, even with room.
TEST(Pool, WhatComesBackGoesToTheOldestWaiting) {
  block_pool pool(2 * block_pool::capacity);
  char* a = pool.take();
  char* b = pool.take();
  std::vector<std::uint64_t> served;  // orders, as they got a buffer
  std::mutex m;
  std::vector<char*> got(3, nullptr);
  auto ask = [&](std::size_t k, std::uint64_t order) {
    char* c = pool.take([] { return false; }, order);
    std::lock_guard<std::mutex> lock(m);
    served.push_back(order);
    got[k] = c;
  };
  std::thread young(ask, 0, 300);
  until_waiting(pool, 1);
  std::thread old(ask, 1, 100);
  until_waiting(pool, 2);
  std::thread middle(ask, 2, 200);
  until_waiting(pool, 3);

  // Until `n` were served: which ones they were.
  auto served_when = [&](std::size_t n) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m);
        if (served.size() >= n) return served;
      }
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "never served " << n;
        std::abort();
      }
      std::this_thread::yield();
    }
  };
  pool.give(a);
  EXPECT_EQ(served_when(1), (std::vector<std::uint64_t>{100}));
  EXPECT_EQ(pool.waiting(), 2u);
  pool.give(b);
  EXPECT_EQ(served_when(2), (std::vector<std::uint64_t>{100, 200}));
  EXPECT_EQ(pool.waiting(), 1u);
  // Two back at once: one for the last waiting, one left.
  pool.give_all(std::vector<block_pool::block>{{got[1], 0}, {got[2], 0}});
  young.join();
  old.join();
  middle.join();
  EXPECT_EQ(served, (std::vector<std::uint64_t>{100, 200, 300}));
  EXPECT_EQ(pool.waiting(), 0u);
  // One left below the budget: taken without waiting.
  char* d = pool.take([] { return false; }, 400);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(pool.peak(), 2u);
  pool.give(d);
  pool.give(got[0]);
}

// Buffers back while an older segment waits: a younger one that asks
// before the older has woken does not take them first. It gets one only
// once the older one has, and so is no longer waiting.
TEST(Pool, NoYoungerTakesPastAnOlderWaiting) {
  block_pool pool(2 * block_pool::capacity);
  char* a = pool.take();
  char* b = pool.take();
  char* got = nullptr;
  std::thread old([&] { got = pool.take([] { return false; }, 100); });
  until_waiting(pool, 1);
  pool.give_all(std::vector<block_pool::block>{{a, 0}, {b, 0}});
  char* mine = pool.take([] { return false; }, 300);  // at once, before the older wakes
  EXPECT_EQ(pool.waiting(), 0u) << "taken while an older segment waited";
  old.join();
  pool.give(mine);
  pool.give(got);
}

// A segment that may go past the budget (the head) does not wait, and one
// that comes to the head while it waits goes on when woken.
TEST(Pool, TheHeadGoesPastTheBudget) {
  block_pool pool(1 * block_pool::capacity);
  char* a = pool.take();
  char* b = pool.take([] { return true; }, 50);  // the head
  std::atomic<bool> head{false};
  char* c = nullptr;
  std::thread late([&] { c = pool.take([&] { return head.load(); }, 70); });
  until_waiting(pool, 1);
  head = true;
  pool.wake();
  late.join();
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(pool.peak(), 3u);
  pool.give(a);
  pool.give(b);
  pool.give(c);
}

}  // namespace
}  // namespace bank::threads
