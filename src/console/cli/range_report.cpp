/*
 * Turns the plan of a cut run and the report of one range into text, and reads both back. The
 * writers put fields in a fixed order and the parsers expect that order, so a change to one needs
 * the same change in the other. For parsing, lines hands out one line at a time and numbers splits
 * the numeric ones. A parser stops at the first thing that does not fit and says why in message;
 * what it had filled in by then stays, so the result counts only after true.
 */
#include "console/cli/range_report.h"

#include <charconv>

namespace bank {
namespace {

// parse_report compares the whole line, so a report that starts with another number is refused
// before a field is read.
constexpr std::string_view report_head = "bank range report 1";

// Serves both directions: report_text writes the word, and parse_report finds the ending by
// comparing with these words in turn, so a new ending must also join the list there.
const char* ending_name(range_ending e) {
  switch (e) {
    case range_ending::boundary:
      return "boundary";
    case range_ending::goodbye:
      return "goodbye";
    case range_ending::failed:
      return "failed";
    case range_ending::not_a_start:
      return "not-a-start";
  }
  return "";
}

// The text's lines one at a time, each without its line feed; the last
// must end in one.
class lines {
 public:
  explicit lines(std::string_view text) : text_(text) {}
  // False at the end of the text and also at a last piece without its line feed; done() tells the
  // two apart. For "a\nb" it gives "a", then false with at_ at 2 of 3.
  bool next(std::string_view& line) {
    const std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) return false;
    line = text_.substr(at_, end - at_);
    at_ = end + 1;
    return true;
  }
  bool done() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Fields separated by one `sep` each, every one a decimal number with no
// sign, after `key` (empty: none).
template <class Int>
bool numbers(std::string_view line, std::string_view key, char sep, std::initializer_list<Int*> out) {
  if (!key.empty()) {
    if (line.substr(0, key.size()) != key || line.size() == key.size() || line[key.size()] != sep)
      return false;
    line.remove_prefix(key.size() + 1);
  }
  std::size_t i = 0;
  for (Int* v : out) {
    if (i++ > 0) {
      if (line.empty() || line[0] != sep) return false;
      line.remove_prefix(1);
    }
    // from_chars would take a minus sign for a signed Int; this check refuses it whatever the
    // type.
    if (line.empty() || line[0] < '0' || line[0] > '9') return false;
    const auto r = std::from_chars(line.data(), line.data() + line.size(), *v);
    if (r.ec != std::errc()) return false;
    line.remove_prefix(static_cast<std::size_t>(r.ptr - line.data()));
  }
  return line.empty();
}

}  // namespace

std::string plan_line(std::size_t i, const byte_range& r) {
  return std::to_string(i + 1) + '\t' + std::to_string(r.start) + '\t' + std::to_string(r.end) + '\n';
}

std::string plan_text(const std::vector<byte_range>& ranges) {
  std::string s;
  for (std::size_t i = 0; i < ranges.size(); ++i) s += plan_line(i, ranges[i]);
  return s;
}

bool parse_plan(std::string_view text, std::uint64_t size, std::vector<byte_range>& ranges,
                std::string& message) {
  ranges.clear();
  lines in(text);
  std::string_view line;
  while (in.next(line)) {
    std::uint64_t i = 0;
    byte_range r;
    const std::string n = std::to_string(ranges.size() + 1);
    if (!numbers<std::uint64_t>(line, {}, '\t', {&i, &r.start, &r.end})) {
      message = "line " + n + " is not a range (INDEX<TAB>START<TAB>END)";
      return false;
    }
    const std::uint64_t from = ranges.empty() ? 0 : ranges.back().end;
    if (i != ranges.size() + 1 || r.start != from || r.end < r.start) {
      message = "line " + n + " is not range " + n + " from " + std::to_string(from);
      return false;
    }
    ranges.push_back(r);
  }
  if (!in.done()) {
    message = "its last line is cut short";
    return false;
  }
  if (ranges.empty()) {
    message = "it holds no range";
    return false;
  }
  // Since the first range starts at 0 and the others join on, a matching last end proves that the
  // plan covers the inputs exactly.
  if (ranges.back().end != size) {
    message = "its ranges end at " + std::to_string(ranges.back().end) + ", the inputs at " +
              std::to_string(size);
    return false;
  }
  return true;
}

std::string report_text(const range_report& r) {
  std::string s(report_head);
  s += '\n';
  for (const input_identity& in : r.inputs)
    s += "input " + std::to_string(in.size) + ' ' + std::to_string(in.sampled) + '\n';
  s += "range " + std::to_string(r.range.start) + ' ' + std::to_string(r.range.end) + '\n';
  s += std::string("ending ") + ending_name(r.ending) + '\n';
  s += "stopped " + std::to_string(r.stopped) + '\n';
  s += "output " + std::to_string(r.output) + '\n';
  s += "place " + std::to_string(r.input) + ' ' + std::to_string(r.line) + ' ' +
       std::to_string(r.line_start) + '\n';
  // The message has to be a single line: parse_report expects "end" right after it.
  if (r.ending == range_ending::failed) s += "message " + r.message + '\n';
  return s + "end\n";
}

bool parse_report(std::string_view text, range_report& r, std::string& message) {
  r = {};
  lines in(text);
  std::string_view line;
  const auto bad = [&](const char* what) {
    message = std::string("not a whole range report (") + what + ")";
    return false;
  };
  if (!in.next(line) || line != report_head) return bad("its first line");
  for (;;) {
    if (!in.next(line)) return bad("no range");
    if (line.substr(0, 6) != "input ") break;
    input_identity id;
    if (!numbers<std::uint64_t>(line, "input", ' ', {&id.size, &id.sampled})) return bad("an input");
    r.inputs.push_back(id);
  }
  if (r.inputs.empty()) return bad("no input");
  // No next() here: the loop above stopped on this line, having read it to see that it was no
  // input.
  if (!numbers<std::uint64_t>(line, "range", ' ', {&r.range.start, &r.range.end}) ||
      r.range.end < r.range.start)
    return bad("its range");
  if (!in.next(line) || line.substr(0, 7) != "ending ") return bad("how it ended");
  const std::string_view ending = line.substr(7);
  bool known = false;
  for (const range_ending e : {range_ending::boundary, range_ending::goodbye, range_ending::failed,
                               range_ending::not_a_start}) {
    if (ending == ending_name(e)) {
      r.ending = e;
      known = true;
    }
  }
  if (!known) return bad("how it ended");
  if (!in.next(line) || !numbers<std::uint64_t>(line, "stopped", ' ', {&r.stopped})) return bad("where it stopped");
  if (!in.next(line) || !numbers<std::uint64_t>(line, "output", ' ', {&r.output})) return bad("its output");
  if (!in.next(line) || !numbers<std::uint64_t>(line, "place", ' ', {&r.input, &r.line, &r.line_start}) ||
      r.line == 0 || r.line_start > r.stopped)
    return bad("the place it stopped at");
  if (!in.next(line)) return bad("its last line");
  if (r.ending == range_ending::failed) {
    if (line.substr(0, 8) != "message ") return bad("its message");
    r.message = line.substr(8);
    if (!in.next(line)) return bad("its last line");
  }
  if (line != "end" || !in.done()) return bad("its last line");
  // Only a stop below the start is refused; one past the range's end is normal, since the last
  // batch may run over it.
  if (r.stopped < r.range.start) return bad("where it stopped");
  return true;
}

}  // namespace bank
