// The floor for bank on an input: what no filter of its kind can skip. It
// reads standard input with read(2) in 64 KiB blocks, finds the word
// boundaries of every block with the same SIMD classifier bank uses, and
// writes as many bytes as bank writes (the first argument) in 64 KiB
// blocks, into a pipe widened as bank widens it. It prints the word count
// on standard error, so the work is done.
//
//   floor OUTPUT_BYTES < INPUT > /dev/null
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/fdio.h"
#include "console/text/space.h"

namespace {

constexpr std::size_t block = std::size_t{1} << 16;
alignas(64) char in[block + 64];
char out[block];

// Writes `n` bytes of output (at most a block); false when writing failed.
bool write_block(std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(1, out + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor OUTPUT_BYTES < INPUT\n");
    return 2;
  }
  std::uint64_t to_write = std::strtoull(argv[1], nullptr, 10);
  std::memset(out, 'x', sizeof out);
  bank::widen_pipe(1);
  std::uint64_t words = 0;
  bool in_space = true;  // before the first byte
  for (;;) {
    const ssize_t n = ::read(0, in, block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
    std::memset(in + n, ' ', 64);  // the last block's tail is whitespace
    for (ssize_t i = 0; i < n; i += 64) {
      const std::uint64_t space = bank::classify_block(in + i).space;
      // A word starts where a byte is no whitespace and the one before was.
      const std::uint64_t starts = ~space & ((space << 1) | (in_space ? 1u : 0u));
      words += static_cast<std::uint64_t>(__builtin_popcountll(starts));
      in_space = (space >> 63) != 0;
    }
    // Output goes out at the pace input comes in, as bank's does.
    const std::size_t chunk = to_write < block ? static_cast<std::size_t>(to_write) : block;
    if (!write_block(chunk)) return 1;
    to_write -= chunk;
  }
  while (to_write > 0) {
    const std::size_t chunk = to_write < block ? static_cast<std::size_t>(to_write) : block;
    if (!write_block(chunk)) return 1;
    to_write -= chunk;
  }
  std::fprintf(stderr, "%llu words\n", static_cast<unsigned long long>(words));
  return 0;
}
