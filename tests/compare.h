// Comparing whole outputs, which may run to megabytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace bank::test {

// For EXPECT_PRED_FORMAT2(same_output, want, got). A mismatch names the first
// line that differs, with the lines before it and the sizes, and never prints
// the whole texts: GoogleTest's own diff of two outputs of tens of thousands
// of lines takes gigabytes.
inline ::testing::AssertionResult same_output(const char* want_expr, const char* got_expr,
                                              std::string_view want, std::string_view got) {
  if (want == got) return ::testing::AssertionSuccess();
  const std::size_t at =
      static_cast<std::size_t>(std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first -
                               want.begin());
  // Back to the start of the line that differs, then two more lines back.
  std::size_t line_start = want.substr(0, at).rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::size_t context = line_start;
  for (int i = 0; i < 2 && context > 0; ++i) {
    const std::size_t nl = want.substr(0, context - 1).rfind('\n');
    context = nl == std::string_view::npos ? 0 : nl + 1;
  }
  const std::size_t line_no =
      static_cast<std::size_t>(std::count(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(line_start), '\n')) + 1;
  // The rest of a line, cut short: a long word must not flood the report.
  auto line_at = [](std::string_view s, std::size_t from) {
    if (from >= s.size()) return std::string("<end of output>");
    std::string_view rest = s.substr(from, s.find('\n', from) - from);
    std::string shown(rest.substr(0, 200));
    if (rest.size() > 200) shown += "...";
    return shown;
  };
  auto r = ::testing::AssertionFailure();
  r << got_expr << " differs from " << want_expr << " at line " << line_no << " (sizes "
    << got.size() << " and " << want.size() << " bytes)\n";
  for (std::size_t p = context; p < line_start;) {
    r << "    " << line_at(want, p) << "\n";
    p = want.find('\n', p) + 1;
  }
  r << "  expected: " << line_at(want, line_start) << "\n";
  r << "  actual:   " << line_at(got, line_start) << "\n";
  return r;
}

}  // namespace bank::test
