#include "console/parallel.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <system_error>
#include <vector>

#include "base/fdio.h"
#include "base/pages.h"
#include "console/console.h"
#include "console/cuts.h"
#include "console/driver.h"
#include "console/progress.h"

namespace bank {
namespace {

struct segment;
struct segment_source;

// The main thread's wake-up call: an eventfd that a worker writes when it
// has news (a segment done, a head waiting for input, a chunk read
// through), and that the main thread waits on along with its input.
class wakeup {
 public:
  wakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}  // without one, waits are timed
  wakeup(const wakeup&) = delete;
  wakeup& operator=(const wakeup&) = delete;
  ~wakeup() {
    if (fd_ >= 0) ::close(fd_);
  }
  void signal() {
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto put = ::write(fd_, &one, sizeof one);
  }
  // Until signalled, `input` (when not -1) has something to read, or `ms`
  // milliseconds.
  void wait(int input, int ms) {
    pollfd p[2];
    nfds_t n = 0;
    if (input >= 0) p[n++] = {input, POLLIN, 0};
    if (fd_ >= 0) p[n++] = {fd_, POLLIN, 0};
    if (::poll(p, n, ms) > 0 && fd_ >= 0) {
      std::uint64_t count;
      [[maybe_unused]] const auto got = ::read(fd_, &count, sizeof count);
    }
  }

 private:
  int fd_;
};

// What the segments and the guesses read: a file where it lies, or a
// stream's window.
class input_view : public peekable {
 public:
  // The input that offset `at` is in (the last one to begin there or
  // before): its index, name and where it began.
  virtual std::size_t input_at(std::uint64_t at, std::string& name, std::uint64_t& start) = 0;
  // For a segment's reader: read_fn and next_fn at the segment's offset.
  virtual std::ptrdiff_t read(segment_source& s, char* buf, std::size_t size) = 0;
  virtual int next(segment_source& s, std::string& name) = 0;
  // A segment was dropped, confirmed or done: a segment waiting for input
  // looks again, and the main thread wakes.
  virtual void wake() { news.signal(); }
  // The main thread, with nothing to do: until there is news, or input to
  // read, or `ms` milliseconds.
  virtual void idle(int ms) { news.wait(-1, ms); }

  wakeup news;
};

// A segment's input: from `start` on. Past `limit` it waits until its
// segment is confirmed (at the head) before it reads on.
struct segment_source {
  input_view* in;
  segment* owner;
  std::atomic<std::uint64_t> at;         // read so far; read by the main thread
  std::atomic<std::uint64_t> kept_from;  // what the segment's reader still holds
  std::uint64_t limit;
  std::size_t next_input = 0;  // the next input to begin, in a stream
  const reader* rd = nullptr;  // the reader reading this
  writer* out = nullptr;       // its writer, flushed before a wait for input
  bool shrank = false;         // a file ended before its size

  static std::ptrdiff_t read(segment_source& self, char* buf, std::size_t size);
};

// Pieces of one size cut from slabs that live as long as their owner, so a
// piece is had again without asking the system: a piece mapped on its own
// would cost a mapping and a page fault for each of its pages every time,
// and when given back, a flush of every core's TLB. A slab is 2 MiB, which
// the system serves with one huge page where it can: one fault where small
// pages take 512 (on a virtual machine here, 0.2 to 0.6 ms against 0.9 to
// 1.7). Pieces given back are taken first, their lines still in cache; a
// slab is added only when every piece is out, so the slabs hold as many
// pieces as were ever out at once, rounded up to a slab.
class slab_pieces {
 public:
  static constexpr std::size_t slab = std::size_t{2} << 20;

  // `populate`: a piece's pages are all written soon after it is taken, so
  // a fresh one has them mapped in one call rather than a fault each (where
  // the system knows how).
  slab_pieces(std::size_t piece, bool populate) : piece_(piece), populate_(populate) {
    assert(piece > 0 && slab % piece == 0);
  }

  // Throws std::bad_alloc, and then holds what it held.
  char* take() {
    if (!given_.empty()) {
      char* const p = given_.back();
      given_.pop_back();
      ++out_;
      return p;
    }
    // None given back: every piece is out, or never taken (the last slab's
    // last ones).
    if (out_ == slabs_.size() * per_slab()) {
      // Room for every piece first: giving one back never allocates.
      given_.reserve((slabs_.size() + 1) * per_slab());
      slabs_.emplace_back(slab);
    }
    char* const p = slabs_.back().data() + (out_ - (slabs_.size() - 1) * per_slab()) * piece_;
    ++out_;
#if BANK_MMAP && defined(MADV_POPULATE_WRITE)
    if (populate_) ::madvise(p, piece_, MADV_POPULATE_WRITE);
#else
    (void)populate_;
#endif
    return p;
  }
  void give(char* p) {
    assert(out_ > 0 && given_.size() < given_.capacity());
    given_.push_back(p);
    --out_;
  }
  // Pieces taken and not given back.
  std::size_t out() const { return out_; }

 private:
  std::size_t per_slab() const { return slab / piece_; }

  std::size_t piece_;
  bool populate_;
  std::deque<pages> slabs_;
  std::vector<char*> given_;  // given back, taken last first
  std::size_t out_ = 0;       // taken and not given back
};

// Output buffers, handed from the segments to the main thread and back,
// cut from slabs that live as long as the pool.
//
// What the segments hold while they wait their turn is bounded in all, not
// only for each: a segment not at the head gets a buffer only while fewer
// than `budget` are out (held, or being filled). Otherwise a slow reader of
// our output would find every segment in flight holding its `hold`: with
// mixed commands a segment's whole output, twice its input. The head never
// waits for the budget, and every buffer it holds goes back as the main
// thread writes it, so no segment waits for ever. The pool holds at most as
// many buffers as were ever out at once.
class block_pool {
 public:
  // Four times the writer's usual: the main thread writes each with a
  // call of its own, and a segment hands each over under its lock.
  static constexpr std::size_t capacity = output_buffer;
  // At most `budget` buffers out at once for segments not at the head,
  // more than a segment's hold.
  explicit block_pool(std::size_t budget_bytes) : budget_(budget_bytes / capacity) {
    assert(budget_ * capacity == budget_bytes);
  }

  // A buffer. `exempt()` says whether the caller may go past the budget (it
  // is at the head, or dropped and about to give everything back); until
  // it may, or buffers come back, it waits.
  template <class Exempt>
  char* take(Exempt exempt) {
    std::unique_lock<std::mutex> lock(m_);
    if (buffers_.out() >= budget_ && !exempt()) {
      ++waiting_;
      room_.wait(lock, [&] { return buffers_.out() < budget_ || exempt(); });
      --waiting_;
    }
    char* const b = buffers_.take();
    peak_ = std::max(peak_, buffers_.out());
    return b;
  }
  char* take() {
    return take([] { return true; });
  }
  void give(char* b) {
    std::lock_guard<std::mutex> lock(m_);
    buffers_.give(b);
    // One buffer is room for one segment: waking them all would send all
    // but one back to sleep. A segment that may go past the budget is woken
    // by wake().
    if (waiting_ > 0) room_.notify_one();
  }
  // Whatever `exempt()` says of a waiting segment may have changed.
  void wake() {
    std::lock_guard<std::mutex> lock(m_);
    room_.notify_all();
  }
  // The most buffers out at once so far.
  std::size_t peak() const {
    std::lock_guard<std::mutex> lock(m_);
    return peak_;
  }

 private:
  const std::size_t budget_;
  mutable std::mutex m_;
  std::condition_variable room_;
  slab_pieces buffers_{capacity, false};  // and how many are out
  std::size_t peak_ = 0;
  std::size_t waiting_ = 0;  // segments waiting for room
};

// A segment, run by a worker of the pool. Its output is handed over in the
// writer's buffers: the segment at the head of the input streams them out
// as they come, the others hold at most `hold` bytes before they wait for
// their turn, so memory stays bounded whatever a batch holds.
struct segment {

  struct block {
    char* data;
    std::size_t size;
  };

  block_pool* pool;
  std::uint64_t start;
  std::uint64_t stop_after;  // runs until the first batch that ends here or later
  std::size_t hold;          // output held at most before its turn

  std::mutex m;
  std::condition_variable cv;
  std::deque<block> blocks;
  std::size_t held = 0;
  writer* direct = nullptr;  // at the head, with nothing held: write straight there
  std::uint64_t* written = nullptr;
  std::atomic<bool> head{false};
  std::atomic<bool> cancelled{false};
  bool done = false;
  bool posted = false;  // handed to the pool, which marks it done
  // What the run came to, once done.
  run_ending ending = run_ending::failed;
  std::uint64_t end = 0;             // where its last batch ended
  std::size_t end_input = 0;         // inputs begun between start and end
  std::uint64_t end_line = 1;        // the line of `end`, counted from start's line as 1
  std::uint64_t end_line_start = 0;  // where that line starts
  reader::failure failure;
  bool out_of_memory = false;
  segment_source src;
  // Warnings, placed from the segment's start: held until it is at the
  // head, then said as they come, placed from the line it starts on.
  const command_checks* checks;
  std::deque<reader::failure> warnings;
  bool warn_direct = false;
  std::uint64_t warn_line = 1;
  std::uint64_t warn_line_start = 0;
  std::uint64_t said = 0;  // warnings said

  segment(input_view* in, block_pool* spare, std::uint64_t first, std::uint64_t stop,
          std::uint64_t limit, std::size_t most_held, const command_checks* words)
      : pool(spare), start(first), stop_after(stop), hold(most_held),
        src{in, this, first, first, limit}, checks(words) {}
  segment(const segment&) = delete;
  segment& operator=(const segment&) = delete;
  ~segment() {
    if (posted) stop();
    for (block& b : blocks) pool->give(b.data);
  }

  // Drops the segment's work, if it is still at it or not yet begun, and
  // waits until no worker has it.
  void stop() {
    std::unique_lock<std::mutex> lock(m);
    cancelled = true;
    cv.notify_all();
    pool->wake();
    src.in->wake();
    cv.wait(lock, [this] { return done || !posted; });
  }

  // The writer's full buffer: written at once at the head, held otherwise,
  // and a spare one returned in its place. The spare is had before the
  // buffer is given up: once held, the main thread may take it any time.
  char* handoff(char* full, std::size_t size, int& error) {
    char* spare = nullptr;
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      // At the head the main thread writes what was held, then lets the
      // segment write itself: until then it holds no more than the others.
      cv.wait(lock, [this] { return direct != nullptr || cancelled || held < hold; });
      if (cancelled) {
        if (spare != nullptr) pool->give(spare);
        error = ECANCELED;  // the writer fails, and the reader stops at once
        return full;
      }
      if (direct != nullptr) {
        // The main thread waits for us meanwhile: its writer is ours.
        if (spare != nullptr) pool->give(spare);
        direct->put({full, size});
        direct->flush();
        *written += size;
        if (direct->failed()) error = EIO;
        return full;
      }
      if (spare != nullptr) break;
      lock.unlock();
      try {
        spare = pool->take([this] { return head.load() || cancelled.load(); });
      } catch (const std::bad_alloc&) {
        error = ENOMEM;  // nothing was handed over
        lock.lock();
        out_of_memory = true;
        return full;
      }
      lock.lock();  // and look again: the segment may be at the head now
    }
    try {
      blocks.push_back({full, size});
    } catch (const std::bad_alloc&) {
      pool->give(spare);
      error = ENOMEM;
      out_of_memory = true;
      return full;
    }
    held += size;
    cv.notify_all();
    return spare;
  }

  // A warning from the segment's reader: held, or said at the head. A
  // segment that holds held_warnings waits for its turn (or to be dropped).
  void warned(const reader::failure& where) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return warn_direct || cancelled || warnings.size() < held_warnings; });
    if (cancelled) return;
    if (!warn_direct) {
      warnings.push_back(where);
      return;
    }
    const std::string message = where.message_from(warn_line, warn_line_start);
    ++said;
    lock.unlock();
    say(message);
  }
  static void warned(void* self, const reader::failure& where) {
    static_cast<segment*>(self)->warned(where);
  }
  void say(const std::string& message) const {
    if (checks->say != nullptr) checks->say(checks->ctx, message);
  }

  // Until this segment is at the head; false when it was dropped instead.
  bool wait_for_head() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return head || cancelled; });
    return !cancelled;
  }

  void run(console& io) {
    run_ending e = run_ending::failed;
    try {
      if (!cancelled) {
        std::string name;
        std::uint64_t input_start = 0;
        src.next_input = src.in->input_at(start, name, input_start) + 1;
        io.out.reset();
        io.ahead = lookahead();
        io.out_of_memory = false;
        io.checks = *checks;
        io.placed_warning = &segment::warned;
        io.placed_ctx = this;
        io.in.restart(std::move(name), start, input_start);
        src.rd = &io.in;
        src.out = &io.out;
        e = run_batches(io, stop_after);
        // The last lines handed over, or the run is no good.
        if (!io.out.flush()) e = run_ending::failed;
        end = io.in.position();
        io.in.line_of_position(end_line, end_line_start);
        end_input = io.in.input_of_position();
        failure = io.in.failed();
        out_of_memory = out_of_memory || io.out_of_memory;
      }
    } catch (const std::bad_alloc&) {
      // Not even the buffers.
      e = run_ending::failed;
      out_of_memory = true;
    }
    // Once done, the segment is the main thread's to drop: nothing of it
    // may be touched after.
    input_view* const in = src.in;
    {
      std::lock_guard<std::mutex> lock(m);
      ending = e;
      done = true;
      cv.notify_all();
    }
    in->wake();
  }

  // No console could be had for it.
  void run_without_console() {
    input_view* const in = src.in;
    {
      std::lock_guard<std::mutex> lock(m);
      out_of_memory = true;
      ending = run_ending::failed;
      done = true;
      cv.notify_all();
    }
    in->wake();
  }

  bool finished() {
    std::lock_guard<std::mutex> lock(m);
    return done;
  }

  // At the head: writes what was held to `out`, then lets the segment write
  // there itself until it is done, calling `tick` now and then meanwhile
  // (it returns true when it did something and may be called again at once).
  // False when writing failed.
  // Its warnings are placed from `line`, which starts at `line_start`.
  template <class Tick>
  bool stream(writer& out, std::uint64_t& total, std::uint64_t line, std::uint64_t line_start,
              Tick tick) {
    std::unique_lock<std::mutex> lock(m);
    head = true;
    pool->wake();
    src.in->wake();
    while (!warnings.empty()) {
      std::deque<reader::failure> taken;
      taken.swap(warnings);
      lock.unlock();
      for (const reader::failure& w : taken) say(w.message_from(line, line_start));
      lock.lock();
      said += taken.size();
    }
    warn_line = line;
    warn_line_start = line_start;
    warn_direct = true;
    cv.notify_all();
    while (!blocks.empty()) {
      std::deque<block> taken;
      taken.swap(blocks);
      held = 0;
      cv.notify_all();  // a segment that waits with its hold full goes on
      lock.unlock();
      for (block& b : taken) {
        out.put({b.data, b.size});
        total += b.size;
        pool->give(b.data);
      }
      lock.lock();
    }
    // What was held goes out now, not with the segment's next buffer: the
    // segment may have flushed its last answers before it came to the head
    // and now wait for input, and the main thread may then wait for input
    // too, with those answers still in its writer.
    if (!out.flush()) return false;
    assert(out.buffered() == 0);
    direct = &out;
    written = &total;
    while (!done) {
      lock.unlock();
      const bool busy = tick(src.at.load(std::memory_order_relaxed));
      lock.lock();
      if (!busy) cv.wait_for(lock, std::chrono::milliseconds(1), [this] { return done; });
    }
    direct = nullptr;
    return !out.failed();
  }
};

std::ptrdiff_t segment_source::read(segment_source& self, char* buf, std::size_t size) {
  if (self.owner->cancelled) {
    errno = ECANCELED;  // dropped: the reader stops at once
    return -1;
  }
  if (self.at.load(std::memory_order_relaxed) >= self.limit && !self.owner->wait_for_head()) {
    errno = ECANCELED;  // dropped: the reader stops at once
    return -1;
  }
  // Called by the reader with everything before kept_from() dropped.
  if (self.rd != nullptr) self.kept_from.store(self.rd->kept_from(), std::memory_order_relaxed);
  const std::ptrdiff_t n = self.in->read(self, buf, size);
  if (n > 0) self.at.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
  return n;
}

// A regular file, read where each segment lies.
class file_view final : public input_view {
 public:
  explicit file_view(const random_source& in) : in_(in) {}
  std::uint64_t known() const override { return in_.size; }
  bool complete() const override { return true; }
  std::ptrdiff_t peek(std::uint64_t at, char* buf, std::size_t size) override {
    if (at >= in_.size) return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, in_.size - at));
    return in_.read_at(in_.ctx, at, buf, size);
  }
  std::size_t input_at(std::uint64_t, std::string& name, std::uint64_t& start) override {
    name = in_.name;
    start = 0;
    return 0;
  }
  std::ptrdiff_t read(segment_source& s, char* buf, std::size_t size) override {
    const std::uint64_t from = s.at.load(std::memory_order_relaxed);
    // Segments are cut from the size the file had, but the one that runs
    // past it reads what the file has grown by, as one thread would read it
    // to the end it has when the reading gets there.
    const std::ptrdiff_t n = in_.read_at(in_.ctx, from, buf, size);
    if (n == 0 && from < in_.size) {
      // Cut short while we read it: no batch may end here as if it ended.
      s.shrank = true;
      errno = EIO;
      return -1;
    }
    return n;
  }
  int next(segment_source&, std::string&) override { return 0; }

 private:
  random_source in_;
};

// A stream read in order into chunks, which the segments read from. The
// main thread reads (pump), and drops the chunks that every segment has
// read (release); it reads no further ahead than `cap` bytes from the
// oldest byte still needed.
class window final : public input_view {
 public:
  static constexpr std::size_t chunk = window_chunk;

  // From `from.offset` on, with what a run on one thread read from there.
  window(const stream_source& in, std::uint64_t cap, const stream_start& from)
      : in_(in), cap_(cap), first_(from.offset), known_(from.offset), complete_(from.ended) {
    if (from.inputs.empty()) {
      starts_.push_back({0, in.name});
    } else {
      for (const auto& i : from.inputs) starts_.push_back({i.start, i.name});
    }
    assert(starts_.front().at <= from.offset);
    for (std::size_t done = 0; done < from.held.size();) {
      const std::size_t n = std::min(chunk, from.held.size() - done);
      std::memcpy(add_chunk(), from.held.data() + done, n);
      done += n;
      known_.store(known_ + n, std::memory_order_relaxed);
    }
  }

  std::uint64_t known() const override { return known_.load(std::memory_order_acquire); }
  bool complete() const override { return complete_.load(std::memory_order_acquire); }

  std::ptrdiff_t peek(std::uint64_t at, char* buf, std::size_t size) override {
    std::lock_guard<std::mutex> lock(m_);
    if (at < first_) return -1;
    std::size_t got = 0;
    while (got < size && at + got < known_) got += copy(at + got, buf + got, size - got, UINT64_MAX);
    return static_cast<std::ptrdiff_t>(got);
  }

  std::size_t input_at(std::uint64_t at, std::string& name, std::uint64_t& start) override {
    std::lock_guard<std::mutex> lock(m_);
    std::size_t i = starts_.size() - 1;
    while (starts_[i].at > at) --i;
    name = starts_[i].name;
    start = starts_[i].at;
    return i;
  }

  std::ptrdiff_t read(segment_source& s, char* buf, std::size_t size) override {
    const std::uint64_t at = s.at.load(std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      const bool boundary = s.next_input < starts_.size();
      if (boundary && starts_[s.next_input].at == at) return 0;  // this input ends here
      if (at < known_) {
        assert(at >= first_);  // nothing a segment still reads is dropped
        if (at < first_) {
          errno = EIO;  // never so; a segment that got here fails, never reads astray
          return -1;
        }
        const std::size_t n = copy(at, buf, size, boundary ? starts_[s.next_input].at : UINT64_MAX);
        if ((at + n) / chunk != at / chunk) {
          // A chunk read through may be dropped, and the window read on.
          lock.unlock();
          news.signal();
        }
        return static_cast<std::ptrdiff_t>(n);
      }
      if (complete_) {
        if (error_ != 0 && !error_opening_) {
          errno = error_;
          return -1;
        }
        return 0;
      }
      if (s.owner->cancelled) {
        errno = ECANCELED;
        return -1;
      }
      if (s.out != nullptr && s.out->buffered() > 0) {
        // Every answer so far goes out before we wait for more input.
        lock.unlock();
        s.out->flush();
        lock.lock();
        continue;
      }
      const bool head = s.owner->head;
      if (head && head_wants_ != at) {
        head_wants_ = at;
        news.signal();  // the main thread may read now, waiting if need be
      }
      cv_.wait(lock);
      if (head) head_wants_ = UINT64_MAX;
    }
  }

  int next(segment_source& s, std::string& name) override {
    const std::uint64_t at = s.at.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_);
    if (s.next_input < starts_.size() && starts_[s.next_input].at == at) {
      name = starts_[s.next_input++].name;
      return 1;
    }
    if (error_opening_ && at == known_) {
      name = error_name_;
      errno = error_;
      return -1;
    }
    return 0;
  }

  void wake() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      cv_.notify_all();
    }
    news.signal();
  }

  // Or the input has something to read, when there is room for it.
  void idle(int ms) override {
    news.wait(complete() || full() ? -1 : in_.descriptor(in_.ctx), ms);
  }

  // The head segment waits for input not yet read: nothing read so far is
  // left unanswered, and a read that waits keeps nobody waiting.
  bool head_starved() {
    std::lock_guard<std::mutex> lock(m_);
    return head_wants_ != UINT64_MAX && head_wants_ >= known_;
  }
  bool full() const { return known() - first_.load(std::memory_order_relaxed) >= cap_; }
  std::uint64_t held() const { return known() - first_.load(std::memory_order_relaxed); }

  // Reads once, if the input has something now, or at all when `wait`.
  // True when it read something, or the input moved on or ended.
  bool pump(bool wait) {
    // A head that waits is fed whatever the window holds: what it holds
    // then is what the head's own reader holds, and a batch longer than the
    // window goes on.
    if (complete() || (full() && !wait)) return false;
    const int fd = in_.descriptor(in_.ctx);
    if (fd != widened_ && fd >= 0) {
      widened_ = fd;
      widen_pipe(fd);
    }
    if (!wait) {
      if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
      }
    }
    const std::uint64_t k = known();
    const std::size_t fill = static_cast<std::size_t>((k - first_) % chunk);
    if (fill == 0 && k - first_ == chunks_.size() * chunk) add_chunk();
    char* tail = chunks_.back() + fill;
    const std::ptrdiff_t n = in_.read(in_.ctx, tail, chunk - fill);
    std::lock_guard<std::mutex> lock(m_);
    if (n > 0) {
      known_.store(k + static_cast<std::uint64_t>(n), std::memory_order_release);
    } else if (n == 0) {
      std::string name;
      const int opened = in_.next(in_.ctx, name);
      if (opened > 0) {
        starts_.push_back({k, std::move(name)});
      } else {
        if (opened < 0) {
          error_ = errno != 0 ? errno : EIO;
          error_opening_ = true;
          error_name_ = std::move(name);
        }
        complete_.store(true, std::memory_order_release);
      }
    } else if (errno == EINTR) {
      return true;
    } else {
      error_ = errno != 0 ? errno : EIO;
      complete_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
    return true;
  }

  // Drops the chunks wholly before `before`.
  void release(std::uint64_t before) {
    std::lock_guard<std::mutex> lock(m_);
    while (chunks_.size() > 1 && first_ + chunk <= before) {
      spare_.give(chunks_.front());
      chunks_.pop_front();
      first_.store(first_ + chunk, std::memory_order_relaxed);
    }
  }

 private:
  // A chunk added after the last; none is lost when this throws.
  char* add_chunk() {
    char* const c = spare_.take();  // only this thread takes and gives chunks
    std::lock_guard<std::mutex> lock(m_);
    try {
      chunks_.push_back(c);
    } catch (const std::bad_alloc&) {
      spare_.give(c);
      throw;
    }
    return c;
  }

  // Copies known bytes at `at` from one chunk, no further than `stop`.
  std::size_t copy(std::uint64_t at, char* buf, std::size_t size, std::uint64_t stop) const {
    const std::uint64_t rel = at - first_;
    const std::size_t off = static_cast<std::size_t>(rel % chunk);
    std::uint64_t n = std::min<std::uint64_t>({size, known_ - at, chunk - off, stop - at});
    std::memcpy(buf, chunks_[static_cast<std::size_t>(rel / chunk)] + off, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }

  struct input_start {
    std::uint64_t at;
    std::string name;
  };

  stream_source in_;
  std::uint64_t cap_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<char*> chunks_;  // chunks_[i] holds [first_ + i * chunk, ...)
  slab_pieces spare_{chunk, true};  // every chunk's memory; the main thread's alone
  std::atomic<std::uint64_t> first_;
  std::atomic<std::uint64_t> known_;
  std::atomic<bool> complete_;
  std::vector<input_start> starts_;
  int error_ = 0;               // reading failed at known_
  bool error_opening_ = false;  // opening the input after known_ failed
  std::string error_name_;
  std::uint64_t head_wants_ = UINT64_MAX;  // where the head waits for input
  int widened_ = -1;  // the descriptor last given a larger pipe

};

// The pool: `jobs` threads started once, each with a console of its own
// that it keeps from segment to segment, running the segments in the order
// they are handed out. In that order, a segment that waits for the head
// never keeps the head from a thread.
class crew {
 public:
  // Workers whose writers take their buffers from `pool`, which outlives them.
  crew(unsigned jobs, block_pool& pool) : pool_(pool) {
    workers_.reserve(jobs);
    try {
      for (unsigned i = 0; i < jobs; ++i) {
        workers_.push_back(std::make_unique<worker>());
        workers_.back()->owner = this;
        workers_.back()->start();
      }
    } catch (...) {
      quit();
      throw;
    }
  }
  crew(const crew&) = delete;
  crew& operator=(const crew&) = delete;
  ~crew() { quit(); }

  void post(segment* s) {
    std::lock_guard<std::mutex> lock(m_);
    queue_.push_back(s);
    cv_.notify_one();
  }

 private:
  struct worker {
    crew* owner = nullptr;
    std::unique_ptr<console> io;
    segment* current = nullptr;
    pthread_t thread{};
    bool joinable = false;
    // A worker needs little stack. It is mapped here and unmapped once the
    // thread ends, where the C library would keep it in a cache: the run on
    // one thread that may follow, under a memory limit, needs the room.
    static constexpr std::size_t stack_size = std::size_t{1} << 20;
    void* stack = MAP_FAILED;

    void start() {
      stack = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (stack == MAP_FAILED) throw std::bad_alloc();
      pthread_attr_t attr;
      int err = pthread_attr_init(&attr);
      if (err == 0) {
        err = pthread_attr_setstack(&attr, stack, stack_size);
        if (err == 0) err = pthread_create(&thread, &attr, main, this);
        pthread_attr_destroy(&attr);
      }
      if (err != 0) throw std::system_error(err, std::generic_category());
      joinable = true;
    }
    ~worker() {
      if (joinable) pthread_join(thread, nullptr);
      if (stack != MAP_FAILED) ::munmap(stack, stack_size);
    }
    static void* main(void* self) {
      static_cast<worker*>(self)->work();
      return nullptr;
    }
    static std::ptrdiff_t read(void* ctx, char* buf, std::size_t size) {
      return segment_source::read(static_cast<worker*>(ctx)->current->src, buf, size);
    }
    static int next(void* ctx, std::string& name) {
      segment_source& s = static_cast<worker*>(ctx)->current->src;
      return s.in->next(s, name);
    }
    static char* handoff(void* ctx, char* full, std::size_t size, int& error) {
      auto* self = static_cast<worker*>(ctx);
      if (full == nullptr) {  // the writer's first buffer
        try {
          return self->owner->pool_.take();
        } catch (const std::bad_alloc&) {
          return nullptr;
        }
      }
      return self->current->handoff(full, size, error);
    }
    static void release(void* ctx, char* buffer) {
      static_cast<worker*>(ctx)->owner->pool_.give(buffer);
    }
    void work() {
      while (segment* s = owner->take()) {
        current = s;
        if (io == nullptr && !s->cancelled) {
          try {
            io = std::make_unique<console>(read, this, next, handoff, release, this,
                                           block_pool::capacity);
          } catch (const std::bad_alloc&) {
            // Run without one: the segment fails for want of memory.
          }
        }
        if (io != nullptr) {
          s->run(*io);
        } else {
          s->run_without_console();
        }
        current = nullptr;
      }
    }
  };

  segment* take() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return quitting_ || !queue_.empty(); });
    if (queue_.empty()) return nullptr;
    segment* s = queue_.front();
    queue_.pop_front();
    return s;
  }
  void quit() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quitting_ = true;
      cv_.notify_all();
    }
    workers_.clear();  // joins them
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<segment*> queue_;
  bool quitting_ = false;
  block_pool& pool_;  // the workers' writers' buffers
  std::vector<std::unique_ptr<worker>> workers_;
};

// The main thread's part: hands out segments at guessed cuts, writes each
// one's output in input order once its start is confirmed, reads a stream
// into the window meanwhile, and keeps the line where the next batch
// starts, for messages.
class conductor {
 public:
  // The input from `from` on, where a batch starts on line `line`, which
  // starts at `line_start`.
  conductor(input_view& in, window* stream, writer& out, unsigned jobs, std::uint64_t segment_size,
            progress* meter, const command_checks& checks, std::uint64_t from = 0,
            std::uint64_t line = 1, std::uint64_t line_start = 0)
      : in_(in), stream_(stream), out_(out), jobs_(jobs), segment_(segment_size), meter_(meter),
        checks_(checks), pool_(held_output_budget(jobs, segment_size)), guess_(from),
        checked_(from), line_(line), line_start_(line_start) {}

  parallel_outcome run() {
    try {
      workers_ = std::make_unique<crew>(jobs_, pool_);
    } catch (const std::system_error&) {
      return result_;  // no thread: nothing was read, one thread can do it all
    } catch (const std::bad_alloc&) {
      return result_;
    }
    result_.started = true;
    try {
      while (next_head()) {
      }
    } catch (const std::bad_alloc&) {
      // The run on one thread will tell whether memory suffices.
      out_.flush();
      result_.finished = out_.failed();
    }
    // Guesses not needed any more: dropped, but their work counts.
    for (auto& r : running_) count(*r);
    running_.clear();
    result_.peak_output = pool_.peak() * block_pool::capacity;
    if (stream_ != nullptr && !result_.finished && !result_.failed) {
      // A stream cannot be run again.
      fail("out of memory", true);
    }
    return result_;
  }

 private:
  // Where a guess goes wrong, guessing pauses for this many segments at
  // most (see drop_guesses).
  static constexpr std::uint64_t max_pause = 64;

  // Runs the segment that starts at `checked_` to its end, writing its
  // output; false when the run is over.
  bool next_head() {
    // A batch starts at `checked_`: where a run on one thread can take over.
    result_.resume = checked_;
    result_.kept = result_.written;
    result_.warned_kept = result_.warned;
    result_.line = line_;
    result_.line_start = line_start_;
    if (running_.empty() && guess_ != checked_) {  // all guesses used up
      guess_ = checked_;
      cut_from_ = no_cut;
    }
    fill(0);
    // At the end of the input a count is due; with no memory for a segment,
    // the caller goes on alone.
    if (running_.empty() && !launch(checked_)) return false;
    std::unique_ptr<segment> s = std::move(running_.front());
    running_.pop_front();
    if (s->start != checked_) {
      // A wrong guess: run again from where the segment before ended.
      const std::uint64_t stop = std::max(s->stop_after, checked_ + 1);
      ++result_.wrong;
      // The guesses queued behind it were made the same way: dropped too.
      drop_guesses();
      count(*s);
      s.reset();
      s = start(checked_, stop);
      if (s == nullptr) return false;
    }
    ++result_.segments;
    head_ = s.get();
    const bool streamed = s->stream(out_, result_.written, line_, line_start_,
                                    [this](std::uint64_t at) { return tick(at); });
    head_ = nullptr;
    result_.warned += s->said;  // done: the worker is through with it
    if (!streamed) {
      result_.finished = true;
      return false;
    }
    const run_ending ending = s->ending;  // done: the worker is through with it
    if (ending == run_ending::boundary) move_on(*s);
    count(*s);
    if (result_.shrank) return false;
    if (meter_ != nullptr) meter_->update(checked_);
    if (ending == run_ending::goodbye) {
      result_.finished = out_.flush();
      return false;
    }
    if (ending == run_ending::failed) {
      out_.flush();
      result_.finished = out_.failed();
      if (!result_.finished && stream_ != nullptr) {
        // Where a stream failed: placed by the lines counted before.
        if (s->out_of_memory) {
          fail("out of memory", true);
        } else {
          fail(s->failure.message_from(line_, line_start_),
               s->failure.why == reader::stop::read_error);
        }
      }
      return false;
    }
    return true;
  }

  // The next batch starts where `s` ended: on the line its reader counted
  // from `line_`, in the input it was in.
  void move_on(const segment& s) {
    assert(s.end >= checked_);
    checked_ = s.end;
    if (s.end_input == 0) {
      if (s.end_line > 1) line_start_ = s.end_line_start;
      line_ += s.end_line - 1;
    } else {
      // A later input: its lines count from 1. The reader has seen it begin,
      // since it reads past a word's end to know that it ended.
      line_ = s.end_line;
      line_start_ = s.end_line_start;
    }
  }

  void fail(std::string message, bool trouble) {
    result_.failed = true;
    result_.trouble = trouble;
    result_.message = std::move(message);
  }

  // A segment handed to the pool; null when there is no memory for it.
  std::unique_ptr<segment> start(std::uint64_t at, std::uint64_t stop) {
    try {
      auto s = std::make_unique<segment>(&in_, &pool_, at, stop, stop + segment_,
                                         segment_hold(segment_), &checks_);
      workers_->post(s.get());
      s->posted = true;
      return s;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  // The work of a segment that is done with, and no worker's any more.
  void count(segment& s) {
    s.stop();
    result_.parsed += s.src.at.load(std::memory_order_relaxed) - s.start;
    result_.shrank |= s.src.shrank;
  }

  // The guess after a segment that stops at `stop`. A stream's guess waits
  // until the input is read far enough for it: guesses look only at input
  // already read.
  void guess_after(std::uint64_t stop) {
    guess_ = no_cut;
    cut_from_ = no_cut;
    if (in_.complete() && stop >= in_.known()) return;  // nothing after it
    if (!in_.complete() && in_.known() < stop + segment_ + 2 * look) {
      cut_from_ = stop;
      return;
    }
    guess_ = next_cut(in_, stop, segment_, result_.scanned, cut_buffer_);
  }

  // Where a guess goes wrong (an input that looks like batches from places
  // where none starts), the guesses queued behind it are dropped and
  // guessing pauses: the next segments run one after the other from checked
  // starts, as on one thread, for twice as many segments each time a guess
  // fails again. On an input where guesses keep failing, they cost a few
  // segments in all.
  void drop_guesses() {
    pause_ = next_pause_;
    next_pause_ = std::min(2 * next_pause_, max_pause);
    for (auto& r : running_) count(*r);
    running_.clear();
    guess_ = no_cut;
    cut_from_ = no_cut;
  }

  bool launch(std::uint64_t at) {
    const std::uint64_t stop = at + segment_;
    std::unique_ptr<segment> s = start(at, stop);
    if (s == nullptr) return false;
    running_.push_back(std::move(s));
    if (pause_ > 0) {
      --pause_;
      guess_ = no_cut;  // the next segment starts where this one ends
      cut_from_ = no_cut;
    } else {
      guess_after(stop);
    }
    return true;
  }

  // Segments that finished ahead of their turn hold their output and no
  // longer need a core: as many segments run as there are jobs, one more
  // waits in the pool's queue (a worker that is through takes it at once,
  // without waiting for this thread to wake), and at most twice as many
  // more wait with their output. `streaming` is 1 while the head runs
  // outside `running_`.
  void fill(std::size_t streaming) {
    for (;;) {
      if (guess_ == no_cut && cut_from_ != no_cut) guess_after(cut_from_);
      std::size_t active = streaming;
      for (const auto& r : running_) active += r->finished() ? 0 : 1;
      if (active > jobs_ || running_.size() >= 3 * std::size_t{jobs_} || guess_ == no_cut ||
          (in_.complete() && guess_ >= in_.known()) || !launch(guess_))
        return;
    }
  }

  // A stream's window keeps what a segment may still read, and what a
  // guess not yet started and the next guess start from. The next head
  // starts where the head ends, after what the head's reader still holds.
  void release() {
    assert(head_ != nullptr);  // only while a head streams
    std::uint64_t floor = guess_;
    if (cut_from_ != no_cut) floor = std::min(floor, cut_from_ >= 4 ? cut_from_ - 4 : 0);
    floor = std::min(floor, head_->src.kept_from.load(std::memory_order_relaxed));
    for (const auto& r : running_) floor = std::min(floor, r->src.kept_from.load(std::memory_order_relaxed));
    stream_->release(floor);
  }

  // While the head runs: a stream is read on, and more segments started;
  // with nothing to do, until there is. Always true: call again.
  bool tick(std::uint64_t at) {
    bool busy = false;
    if (stream_ != nullptr) {
      const bool starved = stream_->head_starved();
      // The window is full of what guesses hold, and the head waits for
      // more: the guesses go (a batch longer than the window).
      if (starved && stream_->full() && !running_.empty()) drop_guesses();
      release();
      busy = stream_->pump(starved);
      result_.peak_window = std::max(result_.peak_window, stream_->held());
    }
    fill(1);
    if (meter_ != nullptr) meter_->update(at);
    // Nothing to read now: until there is, or a segment has news.
    if (!busy) in_.idle(2);
    return true;
  }

  input_view& in_;
  window* stream_;  // the window, when the input is a stream
  writer& out_;
  const unsigned jobs_;
  const std::uint64_t segment_;
  progress* meter_;
  const command_checks& checks_;
  parallel_outcome result_;
  block_pool pool_;
  std::unique_ptr<crew> workers_;
  // Declared after the pool, so destroyed before it: every segment is done
  // with before its worker goes.
  std::deque<std::unique_ptr<segment>> running_;
  segment* head_ = nullptr;         // the segment streaming, out of `running_`
  std::uint64_t guess_;             // where the next segment to start begins, as guessed
  std::uint64_t cut_from_ = no_cut; // a guess to make from here, once input is read that far
  std::uint64_t checked_;           // where the next segment to write must begin
  std::uint64_t line_;              // the line `checked_` is on, in its input,
  std::uint64_t line_start_;        // and where that line starts
  std::string cut_buffer_;          // next_cut's, kept from guess to guess
  std::uint64_t pause_ = 0;         // segments still to start without a guess after them
  std::uint64_t next_pause_ = 1;
};

}  // namespace

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

parallel_outcome run_parallel(const random_source& in, writer& out, unsigned jobs,
                              std::uint64_t segment_size, progress* meter,
                              const command_checks& checks) {
  file_view view(in);
  return conductor(view, nullptr, out, jobs, segment_size, meter, checks).run();
}

parallel_outcome run_parallel(const stream_source& in, writer& out, unsigned jobs,
                              std::uint64_t segment_size, progress* meter,
                              const stream_start& from, const command_checks& checks) {
  window view(in, window_segments * jobs * segment_size, from);
  return conductor(view, &view, out, jobs, segment_size, meter, checks, from.offset, from.line,
                   from.line_start)
      .run();
}

}  // namespace bank
