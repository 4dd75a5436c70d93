#include "console/cli/options.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <getopt.h>
#include <string_view>

namespace bank {
namespace {

constexpr option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"jobs", required_argument, nullptr, 'j'},
    {"join", required_argument, nullptr, 'J'},
    {"plan", required_argument, nullptr, 'P'},
    {"progress", no_argument, nullptr, 'p'},
    {"range", required_argument, nullptr, 'R'},
    {"report", required_argument, nullptr, 'r'},
    {"size", required_argument, nullptr, 'S'},
    {"strict", no_argument, nullptr, 's'},
    {"warn", no_argument, nullptr, 'w'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Digits only: no sign, no space, no other base.
bool parse_jobs(std::string_view text, options& o) {
  const auto bad = [&](std::string_view why) {
    o.error = "invalid number of jobs: '" + std::string(text) + "'";
    o.error += why;
    o.act = options::action::usage_error;
    return false;
  };
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return bad("");
  unsigned n = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  if (r.ec == std::errc::result_out_of_range) n = UINT_MAX;  // capped where it is used
  o.jobs = n;  // 0 asks for the default, as xz -T0 and zstd -T0 take it
  return true;
}

// Digits, then at most one multiple: "20M", "1.5G" is no size.
bool parse_size(std::string_view text, options& o) {
  const auto bad = [&] {
    o.error = "invalid size: '" + std::string(text) + "'";
    o.act = options::action::usage_error;
    return false;
  };
  const std::size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0 || text.empty()) return bad();
  std::uint64_t n = 0;
  const auto r = std::from_chars(text.data(), text.data() + std::min(digits, text.size()), n);
  if (r.ec != std::errc()) return bad();
  if (digits != std::string_view::npos) {
    const std::string_view unit = text.substr(digits);
    static constexpr std::string_view prefixes = "KMGTPE";
    const std::size_t power = prefixes.find(unit[0] == 'k' ? 'K' : unit[0]);
    const std::string_view rest = unit.substr(1);
    if (power == std::string_view::npos || (rest != "" && rest != "B" && rest != "iB")) return bad();
    const std::uint64_t base = rest == "B" ? 1000 : 1024;
    for (std::size_t i = 0; i <= power; ++i) {
      if (n > UINT64_MAX / base) return bad();
      n *= base;
    }
  }
  o.size = n;
  return true;
}

// A decimal number, digits only, that fits.
bool parse_number(std::string_view text, std::uint64_t& n) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  return r.ec == std::errc();
}

bool usage(options& o, std::string message) {
  o.error = std::move(message);
  o.act = options::action::usage_error;
  return false;
}

// A number of ranges: 1 or more, up to a million.
bool parse_plan(std::string_view text, options& o) {
  if (!parse_number(text, o.plan) || o.plan == 0 || o.plan > 1'000'000)
    return usage(o, "invalid number of ranges: '" + std::string(text) + "' (1 to 1000000)");
  return true;
}

// START:END, START at most END.
bool parse_range(std::string_view text, options& o) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || !parse_number(text.substr(0, colon), o.range_start) ||
      !parse_number(text.substr(colon + 1), o.range_end) || o.range_start > o.range_end)
    return usage(o, "invalid range: '" + std::string(text) + "' (START:END, byte offsets, START at most END)");
  o.range = true;
  return true;
}

// A file name, which may not be empty.
bool take_name(const char* arg, std::string& to, options& o, const char* when_empty) {
  if (*arg == '\0') return usage(o, when_empty);
  to = arg;
  return true;
}

// The cut run's options go with none of the others, nor with each other.
bool check_cut_run(options& o) {
  const int modes = (o.plan != 0) + o.range + !o.join.empty();
  if (modes == 0) {
    if (!o.report.empty()) return usage(o, "--report goes with --range");
    return true;
  }
  if (modes > 1) return usage(o, "--plan, --range and --join go one at a time");
  if (!o.report.empty() && !o.range) return usage(o, "--report goes with --range");
  if (o.warn || o.strict || o.progress || o.size != 0 || o.jobs_given)
    return usage(o, "--plan, --range and --join take none of -j, --warn, --strict, --progress and --size");
  return true;
}

}  // namespace

options parse_options(int argc, const char* const* argv) {
  options o;
  // getopt_long reorders the pointers (never the strings), and names us
  // in its messages by the first; both on a copy.
  std::vector<char*> args;
  args.reserve(static_cast<std::size_t>(argc) + 1);
  static char name[] = "bank";
  args.push_back(name);
  for (int i = 1; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
  args.push_back(nullptr);
  const int count = static_cast<int>(args.size() - 1);
  optind = 0;  // start afresh, and look at POSIXLY_CORRECT again
  opterr = 1;
  for (;;) {
    const int c = getopt_long(count, args.data(), "hj:", long_options, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'h':
        o.act = options::action::help;
        return o;
      case 'V':
        o.act = options::action::version;
        return o;
      case 'p':
        o.progress = true;
        break;
      case 's':
        o.strict = true;
        break;
      case 'w':
        o.warn = true;
        break;
      case 'j':
        if (!parse_jobs(optarg, o)) return o;
        o.jobs_given = true;
        break;
      case 'P':
        if (!parse_plan(optarg, o)) return o;
        break;
      case 'R':
        if (!parse_range(optarg, o)) return o;
        break;
      case 'r':
        if (!take_name(optarg, o.report, o, "--report needs a file name")) return o;
        break;
      case 'J':
        if (!take_name(optarg, o.join, o, "--join needs the plan's file name")) return o;
        break;
      case 'S':
        if (!parse_size(optarg, o)) return o;
        break;
      default:  // reported by getopt_long
        o.act = options::action::usage_error;
        return o;
    }
  }
  for (int i = optind; i < count; ++i) o.files.emplace_back(args[static_cast<std::size_t>(i)]);
  check_cut_run(o);
  return o;
}

}  // namespace bank
