#include "console/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <string_view>
#include <system_error>
#include <pthread.h>
#include <sys/mman.h>
#include <vector>

#include "console/command.h"
#include "console/driver.h"
#include "console/parse.h"
#include "console/progress.h"
#include "console/space.h"

namespace bank {
namespace {

struct segment;

// A segment's reader: the input from `at` on. Past `limit` it waits until
// its segment is confirmed (at the head) before it reads on.
struct segment_source {
  const random_source* in;
  std::atomic<std::uint64_t> at;  // read by the main thread for the meter
  std::uint64_t limit;
  segment* owner;
  bool shrank = false;  // the input ended before its size

  static std::ptrdiff_t read(void* ctx, char* buf, std::size_t size);
};

// Output blocks handed from the segments to the main thread and back, so
// that their memory is not given back to the system and asked for again.
class block_pool {
 public:
  std::string take() {
    std::lock_guard<std::mutex> lock(m_);
    if (free_.empty()) return {};
    std::string b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void give(std::string&& b) {
    std::lock_guard<std::mutex> lock(m_);
    if (free_.size() < 64) free_.push_back(std::move(b));
  }

 private:
  std::mutex m_;
  std::vector<std::string> free_;
};

// A segment running on a thread of its own. Its output is handed over in
// the writer's blocks: the segment at the head of the input streams them
// out as they come, the others hold at most `hold` bytes before they wait
// for their turn, so memory stays bounded whatever a batch holds.
struct segment {
  static constexpr std::size_t hold = std::size_t{16} << 20;

  const random_source* in;
  block_pool* pool;
  std::uint64_t start;
  std::uint64_t stop_after;  // runs until the first batch that ends here or later

  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> blocks;
  std::size_t held = 0;
  writer* direct = nullptr;        // at the head, with nothing held: write straight there
  std::uint64_t* written = nullptr;
  bool head = false;
  bool cancelled = false;
  bool done = false;
  run_ending ending = run_ending::failed;
  std::uint64_t end = 0;  // where its last batch ended
  std::uint64_t end_line = 1;        // the line of `end`, counted from the segment's start
  std::uint64_t end_line_start = 0;  // where that line starts, from the segment's start
  segment_source src;
  pthread_t thread{};
  bool joinable = false;

  // A segment needs little stack. It is mapped here and unmapped once the
  // thread ends, where the C library would keep it in a cache: the run on
  // one thread that may follow, under a memory limit, needs the room.
  static constexpr std::size_t stack_size = std::size_t{1} << 20;
  void* stack = MAP_FAILED;
  static void* start_routine(void* self) {
    static_cast<segment*>(self)->run();
    return nullptr;
  }

  segment(const random_source* source, block_pool* spare, std::uint64_t first, std::uint64_t stop,
          std::uint64_t limit)
      : in(source), pool(spare), start(first), stop_after(stop), src{source, first, limit, this} {
    stack = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) throw std::bad_alloc();
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err == 0) {
      err = pthread_attr_setstack(&attr, stack, stack_size);
      if (err == 0) err = pthread_create(&thread, &attr, start_routine, this);
      pthread_attr_destroy(&attr);
    }
    if (err != 0) {
      ::munmap(stack, stack_size);
      stack = MAP_FAILED;
      throw std::system_error(err, std::generic_category());
    }
    joinable = true;
  }
  segment(const segment&) = delete;
  segment& operator=(const segment&) = delete;
  ~segment() { stop(); }
  // Drops the segment's work, if it is still at it, and waits for its thread.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m);
      cancelled = true;
      cv.notify_all();
    }
    if (joinable) pthread_join(thread, nullptr);
    joinable = false;
    if (stack != MAP_FAILED) ::munmap(stack, stack_size);
    stack = MAP_FAILED;
  }

  static std::ptrdiff_t write(void* ctx, const char* data, std::size_t size) {
    auto* self = static_cast<segment*>(ctx);
    std::unique_lock<std::mutex> lock(self->m);
    self->cv.wait(lock, [self] { return self->head || self->cancelled || self->held < hold; });
    if (self->cancelled) {
      errno = ECANCELED;  // the writer fails, and the reader stops at once
      return -1;
    }
    if (self->direct != nullptr) {
      // The main thread waits for us meanwhile: its writer is ours.
      self->direct->put({data, size});
      *self->written += size;
      if (!self->direct->failed()) return static_cast<std::ptrdiff_t>(size);
      errno = EIO;
      return -1;
    }
    std::string b = self->pool->take();
    b.assign(data, size);
    self->blocks.push_back(std::move(b));
    self->held += size;
    self->cv.notify_all();
    return static_cast<std::ptrdiff_t>(size);
  }

  // Until this segment is at the head; false when it was dropped instead.
  bool wait_for_head() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return head || cancelled; });
    return !cancelled;
  }

  void run() {
    run_ending e = run_ending::failed;
    std::uint64_t stopped = start;
    std::uint64_t line = 1;
    std::uint64_t line_start = 0;
    try {
      console io(segment_source::read, &src, write, this);
      e = run_batches(io, stop_after - start);
      io.out.flush();
      stopped = start + io.in.position();
      io.in.line_of_position(line, line_start);
    } catch (const std::bad_alloc&) {
      // Not even the buffers: the run on one thread will tell.
      e = run_ending::failed;
    }
    std::lock_guard<std::mutex> lock(m);
    ending = e;
    end = stopped;
    end_line = line;
    end_line_start = line_start;
    done = true;
    cv.notify_all();
  }

  bool finished() {
    std::lock_guard<std::mutex> lock(m);
    return done;
  }

  // At the head: writes what was held to `out`, then lets the segment write
  // there itself until it is done, calling `tick` now and then meanwhile.
  // False when writing failed.
  template <class Tick>
  bool stream(writer& out, std::uint64_t& total, Tick tick) {
    std::unique_lock<std::mutex> lock(m);
    head = true;
    cv.notify_all();
    while (!blocks.empty()) {
      std::deque<std::string> taken;
      taken.swap(blocks);
      held = 0;
      lock.unlock();
      for (std::string& b : taken) {
        out.put(b);
        total += b.size();
        pool->give(std::move(b));
      }
      lock.lock();
    }
    if (out.failed()) return false;
    direct = &out;
    written = &total;
    while (!cv.wait_for(lock, std::chrono::milliseconds(2), [this] { return done; })) {
      lock.unlock();
      tick(src.at.load(std::memory_order_relaxed));
      lock.lock();
    }
    direct = nullptr;
    return !out.failed();
  }
};

std::ptrdiff_t segment_source::read(void* ctx, char* buf, std::size_t size) {
  auto* self = static_cast<segment_source*>(ctx);
  const std::uint64_t from = self->at.load(std::memory_order_relaxed);
  if (from >= self->limit && !self->owner->wait_for_head()) {
    errno = ECANCELED;  // dropped: the reader stops at once
    return -1;
  }
  // What the file grows by while it is read is not read: the run reads the
  // input that the segments were cut from, whole or not at all.
  if (from >= self->in->size) return 0;
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, self->in->size - from));
  const std::ptrdiff_t n = self->in->read_at(self->in->ctx, from, buf, size);
  if (n > 0) self->at.store(from + static_cast<std::uint64_t>(n), std::memory_order_relaxed);
  if (n == 0) {
    // Cut short while we read it: no batch may end here as if it ended.
    self->shrank = true;
    errno = EIO;
    return -1;
  }
  return n;
}

// What a short look at the input from a guessed cut says of it.
enum class verdict {
  batch,       // a batch (or the closing 0) starts there and ends soon after
  impossible,  // no batch can start there and end: a count larger than the
               // rest of the input could hold, or no count at all
  unknown,     // the look ended first
};

// Bytes looked at from each guessed cut.
constexpr std::size_t look = 4096;

// Runs the batch grammar over whitespace-separated words from `at` for at
// most `look` bytes, without lookups or numbers beyond the count: a guess
// right after an account named end gives a count of accounts that runs on,
// while a guess right after the word that ends a batch soon reaches the
// next batch's end. Only a preference among guesses, which are all checked
// anyway: glued tokens it reads otherwise than the reader only cost time.
verdict look_at(std::string_view text, bool whole, std::uint64_t room) {
  std::size_t p = 0;
  // The next word, only when whitespace (or the input's end) closes it.
  auto next = [&](std::string_view& w) {
    while (p < text.size() && is_space(text[p])) ++p;
    const std::size_t first = p;
    while (p < text.size() && !is_space(text[p])) ++p;
    if (p == first || (p == text.size() && !whole)) return false;
    w = text.substr(first, p - first);
    return true;
  };
  std::string_view w;
  if (!next(w)) return whole ? verdict::batch : verdict::unknown;
  std::int32_t count = 0;
  const parse_result r = parse_count(w.data(), w.data() + w.size(), count);
  if (r.ec != std::errc{} || r.ptr != w.data() + w.size() || count < 0) return verdict::impossible;
  if (count == 0) return verdict::batch;
  // Each account takes two words and their spaces: four bytes at least.
  if (static_cast<std::uint64_t>(count) * 4 > room) return verdict::impossible;
  for (std::int32_t i = 0; i < count; ++i) {
    if (!next(w) || !next(w)) return verdict::unknown;
  }
  for (;;) {
    if (!next(w)) return verdict::unknown;
    const command c = command_of(w);
    if (c == command::end) return verdict::batch;
    const arguments args = arguments_of(c);
    for (int k = 0; k < args.names + (args.amount ? 1 : 0); ++k) {
      if (!next(w)) return verdict::unknown;
    }
  }
}

// The look from `at`: a few bytes first, since most places are decided by
// their count alone, then the rest of the look where they are not.
verdict look_at(const random_source& in, std::uint64_t at, std::uint64_t& scanned) {
  char buf[look];
  std::size_t got = 0;
  for (const std::size_t want : {std::size_t{64}, look}) {
    const std::ptrdiff_t n = in.read_at(in.ctx, at + got, buf + got, want - got);
    if (n < 0) return verdict::unknown;
    got += static_cast<std::size_t>(n);
    scanned += static_cast<std::uint64_t>(n);
    const bool whole = at + got >= in.size;
    const verdict v = look_at(std::string_view(buf, got), whole, in.size - at);
    if (v != verdict::unknown || whole) return v;
  }
  return verdict::unknown;
}

// A place in [from, from + window] right after a word "end": a guess at
// where a batch ends. Of the first few such places, the first where a batch
// is seen to start and end, else the first not found impossible; the
// input's size when there is none. `scanned` counts the bytes read.
std::uint64_t next_cut(const random_source& in, std::uint64_t from, std::uint64_t window,
                       std::uint64_t& scanned) {
  constexpr std::size_t block = std::size_t{1} << 16;
  constexpr int max_unknown = 2;  // places looked at in vain before the first is taken
  constexpr int max_looks = 16;   // places looked at in all, whatever they say
  int looks = 0;
  std::string buf(block + 4, '\0');
  std::uint64_t first_unknown = in.size;
  int unknown = 0;
  // From four bytes back, so that a word "end" ending at `from` is seen.
  std::uint64_t at = from >= 4 ? from - 4 : 0;
  while (at < in.size) {
    if (at > from + window) break;
    // No further than the window's last word "end" and the byte after it.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), from + window + 5 - at));
    const std::ptrdiff_t n = in.read_at(in.ctx, at, buf.data(), want);
    if (n <= 0) break;
    scanned += static_cast<std::uint64_t>(n);
    const std::string_view text(buf.data(), static_cast<std::size_t>(n));
    const bool last = at + static_cast<std::uint64_t>(n) >= in.size;
    for (std::size_t i = text.find("end"); i != std::string_view::npos; i = text.find("end", i + 1)) {
      if (i + 3 >= text.size() && !last) break;  // decided in the next block
      const std::uint64_t after = at + i + 3;
      if (after < from) continue;
      if (after > from + window) return first_unknown;
      const bool starts = (at + i == 0) || (i > 0 && is_space(text[i - 1]));
      const bool ends = i + 3 < text.size() ? is_space(text[i + 3]) : last;
      if (!starts || !ends) continue;
      if (looks++ == max_looks) return first_unknown;
      switch (look_at(in, after, scanned)) {
        case verdict::batch:
          return after;
        case verdict::impossible:
          break;
        case verdict::unknown:
          if (unknown++ == 0) first_unknown = after;
          if (unknown == max_unknown) return first_unknown;
          break;
      }
    }
    if (last) break;
    at += static_cast<std::uint64_t>(n) - 4;  // blocks overlap by the word and a byte
  }
  return first_unknown;
}

}  // namespace

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

parallel_outcome run_parallel(const random_source& in, writer& out, unsigned jobs,
                              std::uint64_t segment_size, progress* meter) {
  block_pool pool;
  std::deque<std::unique_ptr<segment>> running;
  std::uint64_t guess = 0;    // where the next segment to start begins, as guessed
  std::uint64_t checked = 0;  // where the next segment to write must begin
  parallel_outcome result{false, 0};
  // A segment on a thread of its own; null when no thread can be had.
  auto start = [&](std::uint64_t at, std::uint64_t stop) -> std::unique_ptr<segment> {
    try {
      return std::make_unique<segment>(&in, &pool, at, stop, stop + segment_size);
    } catch (const std::system_error&) {
      return nullptr;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  };
  // The work of a segment that is done with, its thread joined.
  auto count = [&](segment& s) {
    s.stop();
    result.parsed += s.src.at.load(std::memory_order_relaxed) - s.start;
    result.shrank |= s.src.shrank;
  };
  // Where a guess goes wrong (an input that looks like batches from places
  // where none starts), the guesses queued behind it are dropped and
  // guessing pauses: the next segments run one after the other from checked
  // starts, as on one thread, for twice as many segments each time a guess
  // fails again. On an input where guesses keep failing, they cost a few
  // segments in all.
  constexpr std::uint64_t max_pause = 64;
  std::uint64_t pause = 0;        // segments still to start without a guess after them
  std::uint64_t next_pause = 1;
  auto launch = [&](std::uint64_t at) {
    const std::uint64_t stop = at + segment_size;
    std::unique_ptr<segment> s = start(at, stop);
    if (s == nullptr) return false;
    running.push_back(std::move(s));
    if (pause > 0) {
      --pause;
      guess = in.size;  // the next segment starts where this one ends
    } else {
      guess = stop < in.size ? next_cut(in, stop, segment_size, result.scanned) : in.size;
    }
    return true;
  };
  // Segments that finished ahead of their turn hold their output and no
  // longer need a core: as many segments run as there are jobs, and at most
  // twice as many more wait with their output.
  auto fill = [&](std::size_t streaming) {  // 1 while the head runs outside `running`
    for (;;) {
      std::size_t active = streaming;
      for (const auto& r : running) active += r->finished() ? 0 : 1;
      if (active >= jobs || running.size() >= 3 * std::size_t{jobs} || guess >= in.size || !launch(guess))
        return;
    }
  };
  auto tick = [&](std::uint64_t at) {
    fill(1);
    if (meter != nullptr) meter->update(at);
  };
  try {
    for (;;) {
      // A batch starts at `checked`: where a run on one thread can take over.
      result.resume = checked;
      result.kept = result.written;
      if (running.empty() && guess != checked) guess = checked;  // all guesses used up
      fill(0);
      // At the end of the input a count is due; with no thread at all, the
      // caller goes on alone.
      if (running.empty() && !launch(checked)) break;
      std::unique_ptr<segment> s = std::move(running.front());
      running.pop_front();
      if (s->start != checked) {
        // A wrong guess: run again from where the segment before ended.
        const std::uint64_t stop = std::max(s->stop_after, checked + 1);
        ++result.wrong;
        // The guesses queued behind it were made the same way: dropped too.
        pause = next_pause;
        next_pause = std::min(2 * next_pause, max_pause);
        for (auto& r : running) count(*r);
        running.clear();
        guess = in.size;
        count(*s);
        s.reset();
        s = start(checked, stop);
        if (s == nullptr) break;
      }
      ++result.segments;
      if (!s->stream(out, result.written, tick)) {
        result.finished = true;
        break;
      }
      run_ending ending;
      {
        std::lock_guard<std::mutex> lock(s->m);
        ending = s->ending;
        if (ending == run_ending::boundary) {
          checked = s->end;
          if (s->end_line > 1) result.line_start = s->start + s->end_line_start;
          result.line += s->end_line - 1;
        }
      }
      count(*s);
      if (result.shrank) break;
      if (meter != nullptr) meter->update(checked);
      if (ending == run_ending::goodbye) {
        result.finished = out.flush();
        break;
      }
      if (ending == run_ending::failed) {
        out.flush();
        result.finished = out.failed();
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    // The run on one thread will tell whether memory suffices.
    out.flush();
    result.finished = out.failed();
  }
  // Guesses not needed any more: dropped, but their work counts.
  for (auto& r : running) count(*r);
  return result;
}

}  // namespace bank
