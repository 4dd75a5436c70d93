#include "console/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <new>
#include <system_error>
#include <unistd.h>

#include "accounts/commands.h"
#include "accounts/ucet.h"
#include "console/command.h"
#include "console/fdio.h"
#include "console/inputs.h"
#include "console/options.h"
#include "console/parse.h"
#include "console/parallel.h"
#include "console/progress.h"

namespace bank {
namespace {

// The balance line, formatted again only when the primary balance changes.
class balance_line {
 public:
  void put(writer& out, float balance) {
    std::uint32_t bits;
    std::memcpy(&bits, &balance, sizeof bits);
    if (bits != bits_ || size_ == 0) {
      char* p = put_text(text_, "zustatek ");
      p = format_amount(p, balance);
      *p++ = '\n';
      size_ = static_cast<std::size_t>(p - text_);
      bits_ = bits;
    }
    // A fixed block, whatever the line's length: one copy without a call.
    char* p = out.reserve(sizeof text_);
    std::memcpy(p, text_, 64);
    out.commit(p + size_);
  }

 private:
  static_assert(max_amount_chars + 10 <= 64, "a balance line fits the block copied");
  char text_[max_line] = {};
  std::size_t size_ = 0;
  std::uint32_t bits_ = 0;
};

// The commands that lie whole in the input buffer, run straight from it:
// most commands of a large input. The first one that needs more ("end", a
// word or amount that may go on past the buffer, an amount that is not one)
// is left for the reader. Tokens end exactly where the reader would end
// them, and the look-ahead is stepped once for each command, at its start,
// as the reader's path steps it.
void run_buffered(console& io, accounts& list, balance_line& shown) {
  if (io.in.state() != reader::stop::none) return;
  const reader::view in = io.in.buffered();
  std::size_t pos = in.pos;
  // The next word, when it ends before the end of the buffer.
  const auto next_word = [&](std::size_t& at, std::string_view& w) {
    std::size_t first;
    std::size_t last;
    in.word_after(at, first, last);
    if (last >= in.end) return false;
    w = std::string_view(in.data + first, last - first);
    at = last;
    return true;
  };
  const auto hash = [&](std::string_view name) {
    const std::uint64_t at = in.base + static_cast<std::uint64_t>(name.data() - in.data);
    return io.ahead.name_hash(list, at, name);
  };
  // The next amount, when it ends before the end of the buffer and is one.
  const auto next_amount = [&](std::size_t& at, amount& sum) {
    std::size_t start;
    std::size_t word_end;
    in.word_after(at, start, word_end);
    const char* const first = in.data + start;
    const char* const data_end = in.data + in.end;
    // Most amounts end where their word does: the bitmap says where, sooner
    // than the parse.
    const char* last = parse_plain_amount(first, sum);
    if (last == in.data + word_end && word_end < in.end) [[likely]] {
      at = word_end;
      return true;
    }
    if (last == nullptr) {
      // Exponents and long digit runs: the reader's scanner, on the bytes at
      // hand; a bad amount is the reader's to report.
      sum = {};
      const parse_result r = parse_amount(first, data_end, sum.value);
      if (r.ec != std::errc{}) return false;
      last = r.ptr;
    }
    if (last >= data_end) return false;  // it may go on in bytes not read yet
    at = static_cast<std::size_t>(last - in.data);
    return true;
  };
  for (;;) {
    std::size_t at = pos;
    std::string_view word;
    std::string_view name;
    std::string_view to;
    if (!next_word(at, word)) break;
    const command c = command_of(word);
    const arguments args = arguments_of(c);
    if (c == command::end) break;  // the reader's, which ends the batch
    if ((args.names >= 1 && !next_word(at, name)) || (args.names == 2 && !next_word(at, to))) break;
    amount sum;
    if (args.amount && !next_amount(at, sum)) break;
    if (io.ahead.active(list)) {
      io.in.advance(pos);
      io.ahead.step(io.in, list);
    }
    pos = at;
    switch (c) {
      case command::other:  // a word that is no command: only the balance line
        break;
      case command::create:
        create(list, io.out, name, hash(name));
        break;
      case command::deposit:
        deposit(list, io.out, name, hash(name), sum);
        break;
      case command::withdraw:
        withdraw(list, io.out, name, hash(name), sum);
        break;
      default: {  // transfer, the one with two names
        const std::uint64_t from_hash = hash(name);  // in input order, as the look-ahead hashes
        transfer(list, io.out, name, from_hash, to, hash(to), sum);
      }
    }
    shown.put(io.out, list.balance(accounts::primary));
  }
  io.in.advance(pos);
}

// One batch after its count: the initial accounts, then commands up to "end".
// False when the input failed.
bool run_batch(console& io, accounts& list, std::int32_t count, balance_line& shown) {
  for (std::int32_t i = 0; i < count; ++i) {
    reader::word name;
    float balance;
    io.in.begin_command();
    if (!io.in.read_word(name, "an account name") || !io.in.read_amount(balance)) return false;
    list.add(io.in.text(name), balance);
  }
  io.ahead.reset();
  for (;;) {
    run_buffered(io, list, shown);
    io.in.begin_command();
    io.ahead.step(io.in, list);
    std::string_view word;
    if (!io.in.read_word(word, "a command")) return false;
    switch (command_of(word)) {
      case command::end:
        put_line(io.out, "end\n\n");
        return true;
      case command::create:
        create(list, io);
        break;
      case command::deposit:
        deposit(list, io);
        break;
      case command::withdraw:
        withdraw(list, io);
        break;
      case command::transfer:
        transfer(list, io);
        break;
      case command::other:
        break;
    }
    if (io.in.state() != reader::stop::none) return false;
    shown.put(io.out, list.balance(accounts::primary));
  }
}

}  // namespace

run_ending run_batches(console& io, std::uint64_t stop_after) {
  try {
    accounts list;
    balance_line shown;
    for (;;) {
      if (io.in.position() >= stop_after) return run_ending::boundary;
      std::int32_t count;
      io.in.begin_command();
      if (!io.in.read_count(count)) {
        // The input may end where a count is due, just as with a count of 0.
        if (io.in.state() != reader::stop::end_of_input) return run_ending::failed;
        break;
      }
      if (count == 0) break;
      list.clear();
      if (!run_batch(io, list, count, shown)) return run_ending::failed;
    }
  } catch (const std::bad_alloc&) {
    io.out_of_memory = true;
    return run_ending::failed;
  }
  put_line(io.out, "goodbye\n");
  return run_ending::goodbye;
}

int run(console& io) {
  const run_ending e = run_batches(io, UINT64_MAX);
  // What was answered before a failure stays answered.
  const bool written = io.out.flush();
  if (e == run_ending::goodbye && written) return exit_ok;
  const bool trouble = !written || io.out_of_memory || io.in.state() == reader::stop::read_error;
  return trouble ? exit_trouble : exit_bad_input;
}

std::string write_error(int err) {
  return std::string("write error: ") + std::strerror(err);
}

std::string error_message(const console& io) {
  if (io.out.failed()) return write_error(io.out.error());
  if (io.out_of_memory) return "out of memory";
  return io.in.message();
}

namespace {

// No allocation: this may run when memory has run out.
void write_line(std::string_view prefix, std::string_view text) {
  char line[1024];
  const std::size_t n = std::min(text.size(), sizeof line - prefix.size() - 1);
  std::memcpy(line, prefix.data(), prefix.size());
  std::memcpy(line + prefix.size(), text.data(), n);
  line[prefix.size() + n] = '\n';
  // Nothing more can be done if standard error fails too.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, prefix.size() + n + 1);
}

}  // namespace

void report(std::string_view message) { write_line("bank: ", message); }

void report_line(std::string_view line) { write_line("", line); }

namespace {

std::ptrdiff_t write_stdout(void*, const char* data, std::size_t size) {
  return write_waiting(STDOUT_FILENO, data, size);
}

struct file_range {
  int fd;
  std::uint64_t start;
};

std::ptrdiff_t read_file_at(void* ctx, std::uint64_t at, char* buf, std::size_t size) {
  const auto* f = static_cast<const file_range*>(ctx);
  for (;;) {
    const ssize_t n = ::pread(f->fd, buf, size, static_cast<off_t>(f->start + at));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The one input on several threads, when it is a regular file large enough
// to pay for them. Returns true when that ran, with `status`.
bool run_threads(const options& o, inputs& in, progress* meter, int& status) {
  // More threads than processors would only cost memory: -j N asks for at
  // most N.
  const unsigned cores = available_cores();
  const unsigned jobs = o.jobs != 0 && o.jobs < cores ? o.jobs : cores;
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  const int fd = jobs > 1 ? in.single_file(start, size) : -1;
  if (fd < 0 || size < 2 * default_segment) return false;
  file_range range{fd, start};
  const random_source src{read_file_at, &range, size};
  // Address space that the threads give back is given back for good, for
  // a run on one thread that may follow (bad input, no memory) under a
  // memory limit: one heap for every thread, where the C library would
  // reserve a heap for each and keep it, and output blocks in mappings of
  // their own, where it would keep them in a heap that does not shrink.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 10);
  std::string message;
  status = run_seekable(src, jobs, default_segment, write_stdout, nullptr, in.shown(0), meter,
                        message);
  if (meter != nullptr) meter->finish();
  if (status != exit_ok) report(message);
  return true;
}

// The message for an input that ended before its size.
std::string shrank(const std::string& name) { return name + ": file shrank while being read"; }

// The input from its start, read in order, for the run on one thread. It
// ends at the size the segments were cut from: what a file grows by while
// it is read is not read.
struct sequential {
  const random_source* in;
  std::uint64_t at = 0;
  progress* meter;
  bool shrank = false;

  static std::ptrdiff_t read(void* ctx, char* buf, std::size_t size) {
    auto* self = static_cast<sequential*>(ctx);
    if (self->at >= self->in->size) return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, self->in->size - self->at));
    const std::ptrdiff_t n = self->in->read_at(self->in->ctx, self->at, buf, size);
    if (n > 0) {
      self->at += static_cast<std::uint64_t>(n);
      if (self->meter != nullptr) self->meter->update(self->at);
    }
    if (n == 0) {
      self->shrank = true;
      errno = EIO;
      return -1;
    }
    return n;
  }
};

int run_seekable_unguarded(const random_source& in, unsigned jobs, std::uint64_t segment,
                           writer::write_fn write, void* write_ctx, const std::string& name,
                           progress* meter, std::string& message) {
  parallel_outcome p{false, 0};
  {
    writer out(write, write_ctx);
    p = run_parallel(in, out, jobs, segment, meter);
    if (p.finished) {
      if (!out.failed()) return exit_ok;
      message = write_error(out.error());
      return exit_trouble;
    }
    if (p.shrank) {
      message = shrank(name);
      return exit_trouble;
    }
  }
  // Bad input somewhere: on one thread from the start of the batch where
  // the threads stopped, for the exact message and the lines before it.
  sequential again{&in, p.resume, meter};
  console io(sequential::read, &again, write, write_ctx, reader::default_capacity, nullptr, name);
  io.in.resume_at(p.resume, p.line, p.line_start);
  io.out.skip(p.written - p.kept);
  const int status = run(io);
  if (again.shrank) {
    message = shrank(name);
    return exit_trouble;
  }
  if (status != exit_ok) message = error_message(io);
  return status;
}

}  // namespace

int run_seekable(const random_source& in, unsigned jobs, std::uint64_t segment,
                 writer::write_fn write, void* write_ctx, const std::string& name,
                 progress* meter, std::string& message) {
  try {
    return run_seekable_unguarded(in, jobs, segment, write, write_ctx, name, meter, message);
  } catch (const std::bad_alloc&) {  // not even the one thread's buffers
    message = "out of memory";
    return exit_trouble;
  }
}

int run_main(const options& o) {
  try {
    inputs in(o.files);
    std::string message;
    if (!in.check(message)) {
      report(message);
      return exit_trouble;
    }
    std::unique_ptr<progress> meter;
    if (o.progress && ::isatty(STDERR_FILENO)) {
      meter = std::make_unique<progress>(STDERR_FILENO, in.total());
      in.show_progress(meter.get());
    }
    int status = exit_ok;
    if (run_threads(o, in, meter.get(), status)) return status;
    console io(inputs::read, &in, write_stdout, nullptr, reader::default_capacity, inputs::next,
               in.shown(0));
    status = run(io);
    if (meter) meter->finish();
    if (status != exit_ok) report(error_message(io));
    return status;
  } catch (const std::bad_alloc&) {  // not even the buffers could be had
    report("out of memory");
    return exit_trouble;
  }
}

}  // namespace bank
