// The runner's wake-ups: a segment that waits for an output buffer over the
// budget goes on once it is dropped or comes to the head, and the main
// thread's wake-up call wakes one wait per news, so that it never spins.
// And its pace: as many segments run at once as the writing thread keeps
// up with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "compare.h"
#include "console/cli/cli.h"
#include "console/run/driver.h"
#include "console/threads/block_pool.h"
#include "console/threads/crew.h"
#include "console/threads/file_view.h"
#include "console/threads/output_queue.h"
#include "console/threads/pace.h"
#include "console/threads/parallel.h"
#include "console/threads/segment.h"
#include "console/threads/wakeup.h"
#include "sources.h"

namespace bank::threads {
namespace {

// `step` must end: a fault after 30 s, where a thread that should be woken
// never is. Nothing can end the test then, since a thread still waits.
void ends(const std::function<void()>& step, const char* what) {
  std::packaged_task<void()> task(step);
  std::future<void> done = task.get_future();
  std::thread t(std::move(task));
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << what << " never ended";
    std::abort();
  }
  t.join();
}

// Until `pool` has `n` segments waiting.
void until_waiting(const block_pool& pool, std::size_t n) {
  ends([&] {
    while (pool.waiting() != n) std::this_thread::yield();
  }, "the wait for a segment to wait");
}

// One batch whose output is many buffers long.
std::string long_batch() {
  std::string input = "1\na 0\n";
  for (int i = 0; i < 60000; ++i) input += "deposit a 1\n";
  return input + "end\n0\n";
}

// A segment over all of `input`, not at the head, run by a crew of one
// worker, with the budget already taken: it waits for a buffer, with
// nothing held. Each case then ends the wait its own way.
struct waiting_segment {
  explicit waiting_segment(const std::string& input)
      : file(input), view(file.source), pool(block_pool::capacity), taken(pool.take()),
        s(&view, &pool, 0, input.size(), input.size() + 1, block_pool::capacity, &checks) {
    s.state.posted();
    workers.post(&s);
    until_waiting(pool, 1);
  }
  ~waiting_segment() {
    s.wait_no_worker();
    pool.give(taken);
  }

  test::string_input file;
  file_view view;
  command_checks checks;
  block_pool pool;
  char* taken;
  segment s;
  crew workers{1};  // declared last: it goes first, and with it the worker
};

TEST(Runner, ASegmentWaitingOverTheBudgetGoesOnWhenDropped) {
  waiting_segment w(long_batch());
  w.s.cancel();
  ends([&] { w.s.wait_no_worker(); }, "a dropped segment's wait for a buffer");
  EXPECT_EQ(w.pool.waiting(), 0u);
}

// At the head it may go past the budget: with nothing held, no buffer of
// its own comes back to wake it, so its turn must. Its output is one
// thread's.
TEST(Runner, ASegmentWaitingOverTheBudgetGoesOnAtTheHead) {
  const std::string input = long_batch();
  test::chunked_source src{input};
  test::string_sink one;
  {
    console io(src, one);
    ASSERT_EQ(run(io), exit_ok);
  }
  test::string_sink sink;
  {
    waiting_segment w(input);
    writer out(sink);
    output_queue queue(out, w.pool, w.checks);
    bool streamed = false;
    ends([&] { streamed = w.s.stream(queue, 1, 0, [&](std::uint64_t) { w.view.idle(2); }); },
         "a head's wait for a buffer");
    EXPECT_TRUE(streamed);
    EXPECT_TRUE(queue.drain());
    queue.finish();
  }
  // The closing 0 is the run's to answer, not the segment's.
  EXPECT_PRED_FORMAT2(test::same_output, one.data.substr(0, sink.data.size()), sink.data);
  EXPECT_GT(sink.data.size(), 4 * block_pool::capacity);
}

// Each signal wakes the wait that follows it, once: a wait whose news is
// read back waits again, where one that never read it would return at
// once for ever and the main thread would spin. Waits of 0 ms: nothing
// here depends on time.
TEST(Runner, TheWakeUpCallWakesOneWaitPerNews) {
  wakeup w;
  EXPECT_FALSE(w.wait(-1, 0)) << "no news yet";
  w.signal();
  EXPECT_TRUE(w.wait(-1, 0));
  EXPECT_FALSE(w.wait(-1, 0)) << "the news was not read back";
  w.signal();
  w.signal();
  EXPECT_TRUE(w.wait(-1, 0)) << "two signals before a wait";
  EXPECT_FALSE(w.wait(-1, 0)) << "two signals wake one wait";
  // Input to read wakes it too, and is no news.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "x", 1), 1);
  EXPECT_FALSE(w.wait(p[0], 0));
  w.signal();
  EXPECT_TRUE(w.wait(p[0], 0));
  EXPECT_FALSE(w.wait(-1, 0));
  ::close(p[0]);
  ::close(p[1]);
}

// The pace's law, look by look, by edge class. Low 10, high 100 bytes.
TEST(Runner, ThePaceFollowsTheWritingThread) {
  struct look {
    std::uint64_t made;
    bool waited;
    unsigned most;  // after it
  };
  const struct {
    const char* name;
    unsigned jobs, start;
    std::vector<look> looks;
  } cases[] = {
      {"a wait lets one more run, however much is made", 6, 2,
       {{1000, true, 3}, {5000, true, 4}, {50, true, 5}}},
      {"little made lets one more run", 6, 2, {{0, false, 3}, {9, false, 4}}},
      {"between low and high nothing changes", 6, 4, {{10, false, 4}, {100, false, 4}, {50, false, 4}}},
      {"more than high and growing: one fewer", 6, 6,
       {{101, false, 5}, {200, false, 4}, {300, false, 3}}},
      {"more than high but less than at the last look: no change", 6, 6,
       {{500, false, 5}, {400, false, 5}, {400, false, 5}, {401, false, 4}}},
      {"never fewer than two", 4, 4,
       {{200, false, 3}, {300, false, 2}, {400, false, 2}, {500, false, 2}}},
      {"never more than the jobs", 3, 2, {{0, true, 3}, {0, true, 3}, {0, false, 3}}},
      {"the start within two and the jobs", 5, 0, {{50, false, 2}}},
      {"a start past the jobs is the jobs", 5, 9, {{50, false, 5}}},
      {"one job: one segment", 1, 2, {{500, false, 1}, {600, false, 1}, {0, true, 1}}},
      {"down, then up again at a wait", 8, 8,
       {{200, false, 7}, {300, false, 6}, {300, true, 7}, {300, false, 7}, {301, false, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pace p(c.jobs, c.start, 10, 100);
    for (std::size_t i = 0; i < c.looks.size(); ++i) {
      p.head(c.looks[i].made, c.looks[i].waited);
      EXPECT_EQ(p.most(), c.looks[i].most) << "after look " << i;
    }
  }
}

// A reader of our output far slower than the segments make it: the
// writing thread never waits for work once the first buffer is out, the
// output made piles up to the budget, and no more segments run at once
// than the pace began with and one or two more (and one waiting for a
// worker), of 8 jobs; a file and a stream. The reader takes 64 KiB a time,
// 1 ms apart, then fails, which ends the run. Where the output costs
// nothing to write, every job runs from the start.
TEST(Runner, ASlowReaderRunsFewerSegmentsAtOnce) {
  std::string batch = "1\na 1e37\n";
  for (int i = 0; i < 16384; ++i) batch += "x\n";
  batch += "end\n";
  std::string input;
  while (input.size() < (std::size_t{4} << 20)) input += batch;
  input += "0\n";
  constexpr unsigned jobs = 8;
  constexpr std::uint64_t segment = std::uint64_t{128} << 10;
  {
    test::string_file file(input);
    const random_source src{&file, input.size()};
    test::slow_sink reader(200, 1);
    writer out(reader);
    const parallel_outcome p = run_parallel(src, out, jobs, segment);
    EXPECT_TRUE(p.finished);  // writing failed
    EXPECT_GE(p.most_running, pace::least);
    EXPECT_LE(p.most_running, pace::least + 3);
  }
  {
    test::files_source pieces{{input}, {"-"}, 65536};
    const stream_source stream{&pieces, "-"};
    test::slow_sink reader(200, 1);
    writer out(reader);
    const parallel_outcome q = run_parallel(stream, out, jobs, segment);
    EXPECT_LE(q.most_running, pace::least + 3);
  }
  {
    test::string_file file(input);
    const random_source src{&file, input.size()};
    test::string_sink sink;
    writer out(sink);
    const parallel_outcome p = run_parallel(src, out, jobs, segment, nullptr, {}, true);
    EXPECT_TRUE(p.finished);
    EXPECT_EQ(p.most_running, jobs + 1);
  }
}

}  // namespace
}  // namespace bank::threads
