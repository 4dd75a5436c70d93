/*
 * Turns the command line into an options value in one pass from left to right. Operands are
 * collected as file names, long options are looked up in a table that allows shortened names, and
 * short options are read letter by letter. The first mistake ends the pass with its text in
 * `error`, while fields set earlier keep their values, so a caller has to look at `error` first.
 */
#include "console/options.h"

#include <charconv>
#include <string_view>

namespace bank {
namespace {

enum class option { help, version, progress, jobs };

struct long_option {
  std::string_view name;
  option id;
  bool argument;
};

constexpr long_option long_options[] = {
    {"help", option::help, false},
    {"version", option::version, false},
    {"progress", option::progress, false},
    {"jobs", option::jobs, true},
};

// The whole text must be a decimal number from 1 to 1024: "4x" stops before the end and is
// refused, as is an empty value. 0 is refused too, since run_threads() takes a `jobs` of 0 as no
// limit given.
bool parse_jobs(std::string_view text, options& o) {
  unsigned n = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size() || n == 0 || n > 1024) {
    o.error = "invalid number of jobs: '" + std::string(text) + "'";
    return false;
  }
  o.jobs = n;
  return true;
}

void apply(option id, options& o) {
  switch (id) {
    case option::help:
      o.help = true;
      break;
    case option::version:
      o.version = true;
      break;
    case option::progress:
      o.progress = true;
      break;
    // Nothing to set here: parse_options() sends options that take an argument to parse_jobs()
    // instead.
    case option::jobs:
      break;
  }
}

}  // namespace

options parse_options(int argc, const char* const* argv) {
  options o;
  bool operands_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" and an empty argument count as files, and after "--" so does everything else.
    if (operands_only || arg == "-" || arg.empty() || arg[0] != '-') {
      o.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    if (arg.substr(0, 2) == "--") {
      const std::string_view body = arg.substr(2);
      // Without '=', find() gives npos and substr() takes the whole body. "--jobs=4" gives the
      // name "jobs" and the value "4"; "--jobs=" still has a value, an empty one.
      const std::string_view name = body.substr(0, body.find('='));
      const bool has_value = name.size() != body.size();
      // An exact name, or the one option that the prefix names.
      const long_option* found = nullptr;
      int matches = 0;
      std::string candidates;
      for (const auto& l : long_options) {
        if (l.name == name) {
          // An exact name wins over prefix matches counted before it, so the count is set to 1,
          // not raised.
          found = &l;
          matches = 1;
          break;
        }
        if (l.name.substr(0, name.size()) == name) {
          found = &l;
          ++matches;
          candidates += " '--" + std::string(l.name) + "'";
        }
      }
      if (matches == 0) {
        o.error = "unrecognized option '" + std::string(arg) + "'";
        return o;
      }
      if (matches > 1) {
        o.error = "option '" + std::string(arg) + "' is ambiguous; possibilities:" + candidates;
        return o;
      }
      const std::string full = "--" + std::string(found->name);
      if (!found->argument) {
        if (has_value) {
          o.error = "option '" + full + "' doesn't allow an argument";
          return o;
        }
        apply(found->id, o);
        continue;
      }
      std::string_view value;
      if (has_value) {
        value = body.substr(name.size() + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        o.error = "option '" + full + "' requires an argument";
        return o;
      }
      if (!parse_jobs(value, o)) return o;
      continue;
    }
    // Short options, which may be bundled: -h, -j N, -jN.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char c = arg[k];
      if (c == 'h') {
        o.help = true;
      } else if (c == 'j') {
        std::string_view value = arg.substr(k + 1);
        if (value.empty()) {
          if (i + 1 >= argc) {
            o.error = "option requires an argument -- 'j'";
            return o;
          }
          value = argv[++i];
        }
        if (!parse_jobs(value, o)) return o;
        // The rest of the word was the number, so no letters remain: "-hj4" sets help, then 4
        // jobs.
        break;
      } else {
        o.error = std::string("invalid option -- '") + c + "'";
        return o;
      }
    }
  }
  return o;
}

}  // namespace bank
