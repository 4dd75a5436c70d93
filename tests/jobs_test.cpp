// How many threads a run may take: processors that other work keeps busy
// do not count, by what /proc/loadavg tells, and a CPU quota counts as the
// processors its time fills.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/threads/cpu_quota.h"
#include "console/threads/parallel.h"

namespace bank {
namespace {

// Checks two counts that bound how many threads a run may take: processors other work keeps busy,
// worked out from load texts, and processors a CPU quota is worth, worked out from cgroup texts.
// Tables pass texts straight to the parsing functions, and one test asks about the live machine
// instead. The last test writes a small tree of /proc and cgroup files to disk and hands its
// directory to the lookup, so the search for the files is tested along with the arithmetic. In the
// tables 0 means nothing busy, or no limit, and is also the answer expected for text that cannot
// be read.
struct busy_case {
  const char* name;
  // Views of string literals, so the text outlives the table. One unreadable look makes the whole
  // answer 0, even beside a good one.
  std::vector<std::string_view> samples;  // /proc/loadavg, looked at a moment apart
  unsigned mine;
  // When only some of the online processors are ours, the others' load is shared out in
  // proportion: 9 running leaves 8 others, and with 4 of 16 processors ours the case expects 8 * 4
  // / 16 = 2.
  unsigned online;
  // At most mine - 1, so that one processor is left to run on: 40 others on 4 processors give 3,
  // and a single processor gives 0. With no processor at all the answer is 0 too, where an
  // unsigned mine - 1 would wrap round.
  unsigned busy;
};

// The expected counts follow the running figure before the slash, less one for the process that
// looks, and take the least over the looks: 9, 7 and 8 running give 7 - 1 = 6. The averages do not
// decide it: 9.50 with 1 running expects 0, and 0.10 with 8 running expects 7.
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
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the name tells
    // which row failed.
    EXPECT_EQ(busy_processors(c.samples, c.mine, c.online), c.busy) << c.name;
  }
}

// On this machine, whatever it runs: never all the processors.
TEST(Jobs, BusyProcessorsHereLeaveOneFree) {
  const unsigned mine = available_cores();
  // Strictly less, so at least one processor remains. The numbers are unsigned, so this also fails
  // if available_cores() gives 0.
  EXPECT_LT(busy_processors(mine), mine);
}

// The quota files' texts, as the kernel writes them and as they may be
// found otherwise: ceil(quota / period), no limit for "max", -1, zero or
// negative numbers, and for text of no form we know.
TEST(Jobs, QuotaTexts) {
  // Quota and period share one text here. A part of a processor counts as a whole one: 150000 /
  // 100000 = 1.5 gives 2, and 1 / 100000 gives 1. A missing period or a third field makes the text
  // unreadable. A quota too long for 64 bits gives 0, while the largest signed 64-bit one is read
  // and its result held at the largest 32-bit unsigned value.
  const struct {
    const char* cpu_max;
    unsigned processors;
  } v2[] = {
      {"max 100000\n", 0},       {"200000 100000\n", 2},   {"150000 100000", 2},
      {"100000 100000", 1},      {"1 100000", 1},          {"6400000 100000\n", 64},
      {"50000 25000", 2},        {"max", 0},               {"", 0},
      {"200000", 0},             {"200000 0", 0},          {"0 100000", 0},
      {"-5 100000", 0},          {"200000 -100000", 0},    {"200000 100000 7", 0},
      {"2e5 100000", 0},         {"garbage\n", 0},         {"99999999999999999999 100000", 0},
      {"9223372036854775807 1", 4294967295u},
  };
  for (const auto& c : v2) EXPECT_EQ(cpu_max_processors(c.cpu_max), c.processors) << c.cpu_max;
  // The same arithmetic with quota and period in separate texts: 250000 / 100000 = 2.5 gives 3.
  // Either text being empty, or holding more than its one number, means no limit.
  const struct {
    const char* quota;
    const char* period;
    unsigned processors;
  } v1[] = {
      {"-1\n", "100000\n", 0}, {"250000\n", "100000\n", 3}, {"100000", "100000", 1},
      {"50000", "100000", 1},  {"", "100000", 0},           {"200000", "", 0},
      {"x", "100000", 0},      {"200000", "0", 0},          {"200000 1", "100000", 0},
  };
  for (const auto& c : v1)
    EXPECT_EQ(cfs_processors(c.quota, c.period), c.processors) << c.quota << " / " << c.period;
}

// A root directory of /proc/self and cgroup files that a case lays out.
class cgroup_root {
 public:
  explicit cgroup_root(const std::map<std::string, std::string>& files) {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place; the name is read back from it below.
    char name[] = "/tmp/bank-cgroup-XXXXXX";
    if (::mkdtemp(name) == nullptr) ADD_FAILURE() << "no temporary directory";
    dir_ = name;
    for (const auto& [path, text] : files) {
      // Joined as strings on purpose: the paths in a layout are absolute, and the / operator of
      // std::filesystem::path would drop dir_ and leave the machine's real path.
      const std::filesystem::path p = dir_ + path;
      std::filesystem::create_directories(p.parent_path());
      // The temporary stream closes at the end of the statement, so the text is on disk before
      // anything reads it.
      std::ofstream(p) << text;
    }
  }
  ~cgroup_root() { std::filesystem::remove_all(dir_); }
  // Each object owns its directory; a copy's destructor would delete the tree while the other
  // still used it.
  cgroup_root(const cgroup_root&) = delete;
  cgroup_root& operator=(const cgroup_root&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// The fourth field is the part of the hierarchy that is mounted, the fifth where it is mounted,
// and the type comes after the lone dash. Optional fields such as master:9 may stand before the
// dash, so what follows it has no fixed position.
constexpr const char* v2_mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// Several mounts, of which one carries the cpu controller. The cpuset line is there because its
// name begins with cpu: controllers have to be compared as whole names.
constexpr const char* v1_mounts =
    "30 25 0:26 / /sys/fs/cgroup ro - tmpfs tmpfs ro,mode=755\n"
    "31 30 0:27 /docker/c1 /sys/fs/cgroup/cpu,cpuacct rw master:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "32 30 0:28 /docker/c1 /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n"
    "33 30 0:29 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";

// The process's control group found through /proc/self/cgroup and
// mountinfo, under a mount whose top is the group or one above it, and
// every group up to the top limiting it: the least of their quotas.
TEST(Jobs, QuotaOfTheProcesssGroups) {
  using files = std::map<std::string, std::string>;
  // The mounted part is taken off the front of the group's path and the rest is looked up under
  // the mount point: /docker/c1/sub with /docker/c1 mounted is read at /sys/fs/cgroup/sub. Some
  // layouts hold a second quota that a wrong lookup would find, such as the 9 processors under
  // docker/c1 where 1 is expected.
  const struct {
    const char* name;
    files layout;
    // The least limit among the group and those above it, each rounded up: 400000 and 150000 over
    // 100000 give 4 and 2, so 2. A level without a cpu.max file sets no limit.
    unsigned processors;
  } cases[] = {
      {"v2, a container's own group at the top",
       {{"/proc/self/cgroup", "0::/\n"}, {"/proc/self/mountinfo", v2_mount},
        {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       2},
      {"v2, no limit",
       {{"/proc/self/cgroup", "0::/\n"}, {"/proc/self/mountinfo", v2_mount},
        {"/sys/fs/cgroup/cpu.max", "max 100000\n"}},
       0},
      {"v2, the limit on a group above the process's",
       {{"/proc/self/cgroup", "0::/kubepods/pod1/c1\n"}, {"/proc/self/mountinfo", v2_mount},
        {"/sys/fs/cgroup/kubepods/pod1/c1/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/kubepods/pod1/cpu.max", "300000 100000\n"},
        {"/sys/fs/cgroup/kubepods/cpu.max", "max 100000\n"}},
       3},
      {"v2, the least of the groups' limits",
       {{"/proc/self/cgroup", "0::/a/b\n"}, {"/proc/self/mountinfo", v2_mount},
        {"/sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"},
        {"/sys/fs/cgroup/a/cpu.max", "150000 100000\n"}},
       2},
      {"v2, a group of the host's mounted at the top",
       {{"/proc/self/cgroup", "0::/docker/c1\n"},
        {"/proc/self/mountinfo", "30 25 0:26 /docker/c1 /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/cpu.max", "100000 100000\n"},
        {"/sys/fs/cgroup/docker/c1/cpu.max", "900000 100000\n"}},
       1},
      {"v2, a group below one of the host's mounted at the top",
       {{"/proc/self/cgroup", "0::/docker/c1/sub\n"},
        {"/proc/self/mountinfo", "30 25 0:26 /docker/c1 /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/sub/cpu.max", "200000 100000\n"},
        {"/sys/fs/cgroup/cpu.max", "max 100000\n"}},
       2},
      {"v2, mounted elsewhere, its name escaped",
       {{"/proc/self/cgroup", "0::/g\n"},
        {"/proc/self/mountinfo", "30 25 0:26 / /run/my\\040cgroup rw shared:4 - cgroup2 none rw\n"},
        {"/run/my cgroup/g/cpu.max", "500000 100000\n"}},
       5},
      {"v1 in a container, the cpu hierarchy's top its group",
       {{"/proc/self/cgroup", "12:cpuset:/docker/c1\n4:cpu,cpuacct:/docker/c1\n0::/\n"},
        {"/proc/self/mountinfo", v1_mounts},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "150000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/unified/cpu.max", "800000 100000\n"}},
       2},
      {"v1, no limit",
       {{"/proc/self/cgroup", "4:cpu,cpuacct:/docker/c1\n"}, {"/proc/self/mountinfo", v1_mounts},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       0},
      {"v1, cpuacct alone is not the cpu controller",
       {{"/proc/self/cgroup", "4:cpuacct:/\n0::/\n"},
        {"/proc/self/mountinfo", "31 30 0:27 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n"
                                 "33 30 0:29 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/cpuacct/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/cpuacct/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/unified/cpu.max", "300000 100000\n"}},
       3},
      {"no /proc/self/cgroup",
       {{"/proc/self/mountinfo", v2_mount}, {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}}, 0},
      {"no mountinfo",
       {{"/proc/self/cgroup", "0::/\n"}, {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}}, 0},
      {"no cgroup mounted",
       {{"/proc/self/cgroup", "0::/\n"},
        {"/proc/self/mountinfo", "30 25 0:26 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"},
        {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       0},
      {"no cpu.max (the controller not enabled)",
       {{"/proc/self/cgroup", "0::/a\n"}, {"/proc/self/mountinfo", v2_mount}}, 0},
      {"garbage everywhere",
       {{"/proc/self/cgroup", "garbage\n::\n0:x\n"}, {"/proc/self/mountinfo", "- - -\n\n"},
        {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       0},
      {"a group path that climbs out",
       {{"/proc/self/cgroup", "0::/../../etc\n"}, {"/proc/self/mountinfo", v2_mount},
        {"/sys/fs/cgroup/cpu.max", "max 100000\n"}, {"/etc/cpu.max", "100000 100000\n"}},
       0},
  };
  for (const auto& c : cases) {
    // Built anew for each case and removed at the end of the pass, so no file of one layout is
    // found by the next.
    const cgroup_root root(c.layout);
    // The directory stands for the root of the file system, so mount points named in mountinfo are
    // looked up beneath it and the machine's own cgroups have no say.
    EXPECT_EQ(cgroup_processors(root.dir()), c.processors) << c.name;
  }
}

}  // namespace
}  // namespace bank
