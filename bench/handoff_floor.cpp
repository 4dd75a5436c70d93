// The floor of one writer fed by other threads: what bank's writing thread
// does, and no more. It writes BYTES to standard output in buffers of
// 256 KiB, one write(2) each, in order. With no FILLERS, it writes one
// buffer over and over, as bench/floor.cpp does (the bytes stay in its own
// cache); with FILLERS threads, they fill the buffers of a ring of
// RING_MIB (16 by default) and hand them over in order, as the segments
// hand theirs to bank's writing thread, which then copies bytes other
// cores wrote. The difference is what the copy costs a writer that did not
// make its bytes. SHORT (0 by default) takes that many bytes off each
// buffer, so that no write but the first starts or ends on a page, as a
// buffer that ends at a line's end would.
//
//   handoff_floor BYTES [FILLERS [RING_MIB [SHORT]]] > OUT
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include <unistd.h>

#include "base/fdio.h"

namespace {

constexpr std::size_t buffer = std::size_t{256} << 10;

bool write_all(const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(1, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A buffer's bytes, written by the calling thread.
void fill(char* p, std::size_t n, std::uint64_t seed) {
  std::memset(p, '0' + static_cast<int>(seed % 10), n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: handoff_floor BYTES [FILLERS [RING_MIB [SHORT]]]\n");
    return 2;
  }
  const std::uint64_t total = std::strtoull(argv[1], nullptr, 10);
  const unsigned fillers = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
  const std::size_t ring_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 16;
  const std::size_t short_by = argc > 4 ? std::strtoull(argv[4], nullptr, 10) % buffer : 0;
  const std::size_t each = buffer - short_by;
  const std::uint64_t count = (total + each - 1) / each;
  bank::widen_pipe(1);
  auto size_of = [&](std::uint64_t i) {
    return static_cast<std::size_t>(i + 1 < count ? each : total - i * each);
  };

  if (fillers == 0) {
    std::vector<char> one(buffer);
    fill(one.data(), buffer, 0);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!write_all(one.data(), size_of(i))) return 1;
    }
    return 0;
  }

  // The ring: buffer i goes in slot i % slots, and filler i % fillers
  // fills it once the slot's buffer before it is written. Each slot has
  // two counters, waited on as futexes, one waiter each: buffers filled in
  // it and buffers written from it.
  std::size_t slots = ring_mib * (std::size_t{1} << 20) / buffer;
  slots = (slots < 2 * fillers ? 2 * fillers : slots) / fillers * fillers;
  std::vector<char> ring(slots * buffer);
  std::vector<std::atomic<std::uint64_t>> filled(slots), emptied(slots);
  std::atomic<bool> quit{false};
  std::vector<std::thread> threads;
  for (unsigned f = 0; f < fillers; ++f) {
    threads.emplace_back([&, f] {
      for (std::uint64_t i = f; i < count && !quit.load(); i += fillers) {
        const std::size_t slot = static_cast<std::size_t>(i % slots);
        const std::uint64_t round = i / slots;
        for (std::uint64_t e; (e = emptied[slot].load()) < round;) {
          if (quit.load()) return;
          emptied[slot].wait(e);
        }
        fill(ring.data() + slot * buffer, size_of(i), i);
        filled[slot].store(round + 1);
        filled[slot].notify_one();
      }
    });
  }
  bool ok = true;
  for (std::uint64_t i = 0; i < count && ok; ++i) {
    const std::size_t slot = static_cast<std::size_t>(i % slots);
    const std::uint64_t round = i / slots;
    for (std::uint64_t v; (v = filled[slot].load()) < round + 1;) filled[slot].wait(v);
    ok = write_all(ring.data() + slot * buffer, size_of(i));
    emptied[slot].store(round + 1);
    emptied[slot].notify_one();
  }
  if (!ok) {  // every filler that waits goes on, and stops
    quit.store(true);
    for (auto& e : emptied) {
      e.store(count);
      e.notify_all();
    }
  }
  for (auto& t : threads) t.join();
  return ok ? 0 : 1;
}
