// The processors a CPU quota lets this process use.
//
// In a container limited to 2 CPUs on a host of 64 processors the affinity
// mask still shows 64: the limit is a quota of CPU time per period, kept
// by the kernel's scheduler, in the control group the process is in
// (cgroup v2's cpu.max, v1's cpu.cfs_quota_us and cpu.cfs_period_us).
// Threads past the quota would only take turns, each segment waiting for
// one that waits; a quota of q per period p is counted as ceil(q / p)
// processors, at least 1, as Go's runtime, the JVM and Rust's num_cpus
// count it.
//
// The control group is found as the kernel names it: the process's path in
// /proc/self/cgroup, under the mount of its hierarchy in
// /proc/self/mountinfo (whose root may already be that path, as in a
// container that sees only its own group). The limit of every group from
// there up to the mount counts, as the scheduler applies each: the least
// of them. A file that is missing or not of the form the kernel writes
// sets no limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bank {

// Processors a quota of `quota` per `period` gives: 0 for no limit.
unsigned quota_processors(std::int64_t quota, std::int64_t period);

// The processors allowed by cgroup v2's cpu.max text ("max 100000",
// "200000 100000"), or by v1's cpu.cfs_quota_us and cpu.cfs_period_us
// texts ("-1" for none): 0 for no limit, or for text of no form we know.
unsigned cpu_max_processors(std::string_view cpu_max);
unsigned cfs_processors(std::string_view quota_us, std::string_view period_us);

// The processors the quotas of this process's control groups allow, with
// /proc and the cgroup files read under `root` ("" for this machine's, a
// directory for a test): 0 for no limit.
unsigned cgroup_processors(const std::string& root);

}  // namespace bank
