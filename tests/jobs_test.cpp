// How many threads a run may take: processors that other work keeps busy
// do not count, by what /proc/loadavg tells.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "console/threads/parallel.h"

namespace bank {
namespace {

struct busy_case {
  const char* name;
  std::vector<std::string_view> samples;  // /proc/loadavg, looked at a moment apart
  unsigned mine;
  unsigned online;
  unsigned busy;
};

TEST(Jobs, BusyProcessorsByEdgeClass) {
  const busy_case cases[] = {
      {"idle", {"0.00 0.01 0.05 1/300 123\n"}, 15, 15, 0},
      {"only this process runs, after a long load", {"9.50 9.00 9.00 1/300 1\n"}, 15, 15, 0},
      {"a moment's burst",
       {"0.40 0.20 0.10 12/300 1\n", "0.40 0.20 0.10 1/300 1\n", "0.40 0.20 0.10 12/300 1\n"},
       15, 15, 0},
      {"a load kept up", {"7.02 6.50 3.00 8/300 1\n", "7.02 6.50 3.00 8/300 1\n", "7.02 6.50 3.00 9/300 1\n"},
       15, 15, 7},
      {"a load just begun, not yet in the averages",
       {"0.10 0.02 0.00 8/300 1\n", "0.10 0.02 0.00 8/300 1\n", "0.10 0.02 0.00 8/300 1\n"}, 15, 15, 7},
      {"the fewest running of the looks",
       {"3.10 1.00 1.00 9/300 1\n", "3.10 1.00 1.00 7/300 1\n", "3.10 1.00 1.00 8/300 1\n"}, 15, 15, 6},
      {"some of the processors ours", {"8.00 8.00 8.00 9/300 1\n"}, 4, 16, 2},
      {"never all of them", {"40.00 40.00 40.00 41/300 1\n"}, 4, 4, 3},
      {"one processor", {"5.00 5.00 5.00 6/300 1\n"}, 1, 1, 0},
      {"no processor", {"5.00 5.00 5.00 6/300 1\n"}, 0, 4, 0},
      {"huge numbers", {"99999999999999999999.00 1 1 99999999999999999999/1 1\n"}, 8, 8, 7},
      {"no looks", {}, 8, 8, 0},
      {"empty", {""}, 8, 8, 0},
      {"not the text we know", {"garbage\n"}, 8, 8, 0},
      {"no running count", {"1.00 2.00 3.00\n"}, 8, 8, 0},
      {"cut short", {"7.00 7.00 7.00 8"}, 8, 8, 0},
      {"one look not the text we know", {"7.00 7.00 7.00 8/300 1\n", "garbage\n"}, 8, 8, 0},
  };
  for (const busy_case& c : cases) {
    EXPECT_EQ(busy_processors(c.samples, c.mine, c.online), c.busy) << c.name;
  }
}

// On this machine, whatever it runs: never all the processors.
TEST(Jobs, BusyProcessorsHereLeaveOneFree) {
  const unsigned mine = available_cores();
  EXPECT_LT(busy_processors(mine), mine);
}

}  // namespace
}  // namespace bank
