// What a fresh page of memory costs here: maps 2 MiB regions, each aligned
// to 2 MiB, and writes a byte in every 4 KiB page, with huge pages asked
// for or refused, and prints the time per region. On a virtual machine
// whose host hands memory out lazily, the first touch of memory the guest
// has not used lately costs far more than memory it just gave back, so
// each figure is printed round by round.
//
//   bench_page_faults [ROUNDS] [REGIONS]   (default 3 rounds of 32)
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::size_t region = std::size_t{2} << 20;

double per_region_ms(int regions, bool huge) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < regions; ++i) {
    void* m = ::mmap(nullptr, 2 * region, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return -1;
    const auto start = (reinterpret_cast<std::uintptr_t>(m) + region - 1) & ~(region - 1);
    char* a = reinterpret_cast<char*>(start);
    ::madvise(a, region, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    for (std::size_t k = 0; k < region; k += 4096) a[k] = 1;
    ::munmap(m, 2 * region);
  }
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count() / regions;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int regions = argc > 2 ? std::atoi(argv[2]) : 32;
  std::printf("round  huge_ms  small_ms   (per 2 MiB region)\n");
  for (int r = 0; r < rounds; ++r) {
    const double huge = per_region_ms(regions, true);
    const double small = per_region_ms(regions, false);
    std::printf("%5d %8.3f %9.3f\n", r, huge, small);
  }
}
