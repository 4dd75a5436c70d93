#include "console/threads/cpu_quota.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace bank {
namespace {

// The text's fields, split at spaces, tabs and line feeds.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = s.find_first_not_of(" \t\n", i);
    if (start == std::string_view::npos) break;
    std::size_t end = s.find_first_of(" \t\n", start);
    if (end == std::string_view::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    i = end;
  }
  return out;
}

// A whole field as a decimal integer, a leading minus allowed.
bool whole_number(std::string_view s, std::int64_t& n) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

// The file's text; empty where it cannot be read. Control-group files are
// small, but mountinfo may run to many lines.
std::string read_text(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (std::size_t{1} << 20)) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// A mountinfo path field, whose spaces, tabs, line feeds and backslashes
// the kernel writes as \ooo.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// `list`, separated by commas, holds `item`.
bool has_item(std::string_view list, std::string_view item) {
  for (;;) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == item) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// The hierarchy that holds the cpu controller: v1, where a hierarchy of
// its own has it, or else v2's single one.
struct hierarchy {
  bool v1 = false;
  std::string group;  // the process's path in it, from /proc/self/cgroup
  std::string mount;  // where it is mounted
  std::string root;   // the group the mount shows at its top
};

// From /proc/self/cgroup ("ID:CONTROLLERS:PATH" lines; v2's is "0::PATH"):
// the path in v1's cpu hierarchy when there is one, else in v2's.
bool find_group(std::string_view text, hierarchy& h) {
  bool found = false;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(a + 1, b - a - 1);
    const std::string_view path = line.substr(b + 1);
    if (path.empty() || path.front() != '/') continue;
    if (has_item(controllers, "cpu")) {
      h = {true, std::string(path), {}, {}};
      return true;
    }
    if (line.substr(0, a) == "0" && controllers.empty()) {
      h = {false, std::string(path), {}, {}};
      found = true;
    }
  }
  return found;
}

// From /proc/self/mountinfo ("ID PARENT DEV ROOT MOUNT OPTIONS [TAGS] -
// TYPE SOURCE SUPER-OPTIONS" lines): where the hierarchy is mounted.
bool find_mount(std::string_view text, hierarchy& h) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::vector<std::string_view> f = fields(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (dash - f.begin() < 6 || f.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    const bool ours = h.v1 ? type == "cgroup" && has_item(dash[3], "cpu") : type == "cgroup2";
    if (!ours) continue;
    h.root = unescape(f[3]);
    h.mount = unescape(f[4]);
    return true;
  }
  return false;
}

// The limit of the group in `dir`: 0 for none.
unsigned group_limit(const std::string& dir, bool v1) {
  if (!v1) return cpu_max_processors(read_text(dir + "/cpu.max"));
  return cfs_processors(read_text(dir + "/cpu.cfs_quota_us"), read_text(dir + "/cpu.cfs_period_us"));
}

}  // namespace

unsigned quota_processors(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  const std::int64_t n = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::min<std::int64_t>(n, UINT_MAX));
}

unsigned cpu_max_processors(std::string_view cpu_max) {
  const std::vector<std::string_view> f = fields(cpu_max);
  std::int64_t quota = 0;
  std::int64_t period = 0;
  if (f.size() != 2 || f[0] == "max" || !whole_number(f[0], quota) || !whole_number(f[1], period))
    return 0;
  return quota_processors(quota, period);
}

unsigned cfs_processors(std::string_view quota_us, std::string_view period_us) {
  const std::vector<std::string_view> q = fields(quota_us);
  const std::vector<std::string_view> p = fields(period_us);
  std::int64_t quota = 0;
  std::int64_t period = 0;
  if (q.size() != 1 || p.size() != 1 || !whole_number(q[0], quota) || !whole_number(p[0], period))
    return 0;
  return quota_processors(quota, period);
}

unsigned cgroup_processors(const std::string& root) {
  hierarchy h;
  if (!find_group(read_text(root + "/proc/self/cgroup"), h) ||
      !find_mount(read_text(root + "/proc/self/mountinfo"), h))
    return 0;
  // The process's group under the mount: its path less the part the mount
  // shows at its top. A path outside what the mount shows (a namespace
  // that the kernel reports from another side) leaves the mount's top.
  std::string below;
  const std::string& r = h.root;
  if (r == "/") {
    below = h.group;
  } else if (h.group.starts_with(r) && (h.group.size() == r.size() || h.group[r.size()] == '/')) {
    below = h.group.substr(r.size());
  }
  if (below.find("/..") != std::string::npos) below.clear();
  while (!below.empty() && below.back() == '/') below.pop_back();
  // Every group from the process's up to the mount's top limits it.
  unsigned least = 0;
  for (;;) {
    const unsigned n = group_limit(root + h.mount + below, h.v1);
    if (n != 0 && (least == 0 || n < least)) least = n;
    if (below.empty()) break;
    below.erase(below.rfind('/'));
  }
  return least;
}

}  // namespace bank
