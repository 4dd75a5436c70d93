// Checks format_amount against snprintf("%f") for every one of the 2^32
// binary32 bit patterns. Too slow for the test suite (about ten minutes on
// two cores); run it after touching the formatter:
//   build-bench/bench/format_all [THREADS]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <thread>
#include <vector>

#include "console/text/format.h"

namespace {

std::uint64_t check(std::uint64_t first, std::uint64_t last) {
  std::uint64_t wrong = 0;
  char want[512];
  char got[bank::max_amount_chars];
  for (std::uint64_t b = first; b < last; ++b) {
    const auto bits = static_cast<std::uint32_t>(b);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    const int n = std::snprintf(want, sizeof want, "%f", static_cast<double>(f));
    const char* end = bank::format_amount(got, f);
    if (end - got != n || std::memcmp(got, want, static_cast<std::size_t>(n)) != 0) {
      if (wrong++ < 10) std::fprintf(stderr, "%08x: %s\n", bits, want);
    }
  }
  return wrong;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1]))
                                    : std::max(1u, std::thread::hardware_concurrency());
  constexpr std::uint64_t total = std::uint64_t{1} << 32;
  std::vector<std::uint64_t> wrong(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] { wrong[t] = check(total * t / threads, total * (t + 1) / threads); });
  }
  std::uint64_t sum = 0;
  for (unsigned t = 0; t < threads; ++t) {
    pool[t].join();
    sum += wrong[t];
  }
  std::printf("%llu of %llu bit patterns differ from printf\n", static_cast<unsigned long long>(sum),
              static_cast<unsigned long long>(total));
  return sum == 0 ? 0 : 1;
}
