// Memory that runs out anywhere: an allocator that fails the k-th
// allocation (or every one from the k-th on), for every k over a run, as
// SQLite's fault tests do. Whatever allocation fails, on threads or on one,
// the run ends cleanly: either complete, or with the message "out of
// memory", status 2, and a line-ended prefix of the complete output.
//
// A program of its own: it replaces the global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "console/cli/cli.h"
#include "console/run/driver.h"
#include "console/threads/parallel.h"
#include "sources.h"

namespace {

std::atomic<long> countdown{-1};  // allocations left before one fails; -1: none fails
std::atomic<bool> persistent{false};  // from the failing one on, every one fails
std::atomic<long> failed{0};

void* allocate(std::size_t size) {
  long left = countdown.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) {
      if (!persistent.load(std::memory_order_relaxed)) countdown.store(-1, std::memory_order_relaxed);
      failed.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    }
    if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) break;
  }
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace bank {
namespace {

struct result {
  int status;
  std::string out;
  std::string message;
};

// The input on threads in small segments, by the entry point the program
// uses for regular files, with allocation number k failing.
result threaded(const std::string& input, long k, bool every_one_after) {
  test::string_sink sink;
  sink.data.reserve(1 << 20);  // the sink's own memory is not under test
  test::string_file src_file(input);
  const random_source src{&src_file, input.size()};
  std::string message;
  message.reserve(256);
  persistent = every_one_after;
  countdown = k;
  const int status = run_seekable(src, 2, 512, sink, "-", nullptr, message);
  countdown = -1;
  return {status, sink.data, message};
}

// The same on one thread, as the program runs a pipe.
result one_thread(const std::string& input, long k, bool every_one_after) {
  test::chunked_source src{input, 4096};
  test::string_sink sink;
  sink.data.reserve(1 << 20);
  result r{};
  persistent = every_one_after;
  countdown = k;
  try {
    console io(src, sink, 4096);
    r.status = run(io);
    if (r.status != exit_ok) r.message = error_message(io);
  } catch (const std::bad_alloc&) {  // as run_main reports it
    r.status = exit_trouble;
    r.message = "out of memory";
  }
  countdown = -1;
  r.out = sink.data;
  return r;
}

std::string sample_input() {
  std::string input;
  for (int b = 0; b < 40; ++b) {
    input += "3 a1 10 b2 20 c1 30\n";
    for (int c = 0; c < 8; ++c)
      input += "create n" + std::to_string(c) + "x deposit a1 1.5 transfer a1 b2 2 withdraw c1 " +
               std::to_string(c) + "\n";
    input += "end\n";
  }
  return input + "0\n";
}

void expect_clean(const result& r, const std::string& whole, long k) {
  SCOPED_TRACE(k);
  if (r.status == exit_ok) {
    EXPECT_EQ(r.out, whole);
    return;
  }
  ASSERT_EQ(r.status, exit_trouble) << r.message;
  EXPECT_EQ(r.message, "out of memory");
  EXPECT_TRUE(r.out.empty() || r.out.back() == '\n') << "a line cut short";
  EXPECT_EQ(whole.compare(0, r.out.size(), r.out), 0) << "not a prefix of the whole output";
}

// Runs `run` with each allocation failing in turn, alone and with every one
// after it, until k passes the run's last allocation (their number varies a
// little with the threads' timing); returns how many k there were.
long every_allocation(result (*run)(const std::string&, long, bool)) {
  const std::string input = sample_input();
  const result whole = run(input, -1, false);
  EXPECT_EQ(whole.status, exit_ok);
  long k = 0;
  for (bool reached = true; reached && k < 5000; ++k) {
    failed = 0;
    expect_clean(run(input, k, false), whole.out, k);
    reached = failed > 0;
    expect_clean(run(input, k, true), whole.out, k);
  }
  return k;
}

TEST(OutOfMemory, AnyAllocationOnThreads) {
  EXPECT_GT(every_allocation(threaded), 50);  // the run's own allocations were reached
}

TEST(OutOfMemory, AnyAllocationOnOneThread) {
  EXPECT_GT(every_allocation(one_thread), 1);
}

}  // namespace
}  // namespace bank
