#include "console/cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <new>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/check.h"
#include "base/fdio.h"
#include "console/run/driver.h"
#include "console/cli/inputs.h"
#include "console/cli/options.h"
#include "console/threads/parallel.h"
#include "console/run/progress.h"
#include "console/run/warning_tally.h"

namespace bank {

namespace {

// The exit status of a run that came to `e`.
int status_of(console& io, run_ending e) {
  // What was answered before a failure stays answered.
  const bool written = io.out.flush();
  if (e == run_ending::goodbye && written) return exit_ok;
  const bool trouble = !written || io.out_of_memory || io.in.state() == reader::stop::read_error;
  return trouble ? exit_trouble : exit_bad_input;
}

// The exit status of threads that finished, writing to `out`.
int finished_status(const writer& out, std::string& message) {
  if (!out.failed()) return exit_ok;
  message = write_error(out.error());
  return exit_trouble;
}

}  // namespace

int run(console& io) { return status_of(io, run_batches(io, UINT64_MAX)); }

int run_status(console& io, run_ending e) { return status_of(io, e); }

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

// Warnings: on standard error, in the meter's place when there is one,
// and summed up at the end.
class stderr_warnings final : public warning_sink {
 public:
  explicit stderr_warnings(progress* meter) : meter_(meter) {}
  void say(const warning& w) override {
    tally_.add(w);
    if (meter_ == nullptr) {
      report(w.message);
      return;
    }
    std::string line = "bank: ";
    line += w.message;
    line += '\n';
    meter_->above(line);
  }
  const warning_tally& tally() const { return tally_; }

 private:
  progress* meter_;
  warning_tally tally_;
};

// Standard output is the null device, which takes a write at no cost and
// never waits.
bool stdout_discards() {
  struct stat out{};
  struct stat null{};
  return ::fstat(STDOUT_FILENO, &out) == 0 && S_ISCHR(out.st_mode) &&
         ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && out.st_rdev == null.st_rdev;
}

// Standard output is the terminal that the meter would be drawn on: the
// answers would be written into the meter's line, and each redraw would
// be drawn over the last answer. The meter is left out then; erasing it
// before every write of the answers would not do, since the threads write
// them while the meter is redrawn, and a line seen for a moment is no use
// where the answers scroll past.
bool answers_on_meter() {
  struct stat out{};
  struct stat err{};
  return ::isatty(STDOUT_FILENO) && ::fstat(STDOUT_FILENO, &out) == 0 &&
         ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

// A regular file from where reading starts in it, read at any offset.
class file_range final : public file_reader {
 public:
  file_range(int fd, std::uint64_t start) : fd_(fd), start_(start) {}
  std::ptrdiff_t read_at(std::uint64_t at, char* buf, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buf, size, static_cast<off_t>(start_ + at));
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fd_;
  std::uint64_t start_;
};

// Address space that the threads give back is given back for good, for a
// run on one thread that may follow (bad input, no memory) under a memory
// limit: one heap for every thread, where the C library would reserve a
// heap for each and keep it, and buffers in mappings of their own, where it
// would keep them in a heap that does not shrink.
void heap_for_threads() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 10);
}

// The inputs on several threads where they are large enough to pay for
// them: a file from its size, a stream (pipes, terminals, several files)
// once it has shown itself large. Returns true when that ran, with
// `status`.
bool run_threads(const options& o, inputs& in, progress* meter, byte_sink& out,
                 const command_checks& checks, bool free_writes,
                 int& status, std::string& message) {
  // More threads than processors would only cost time and memory, and so
  // would threads on processors that other work keeps busy: each would
  // wait for its turn there, and every segment after it for that one. -j
  // N asks for at most N, and -j 1 for no look at the load.
  if (o.jobs == 1) return false;
  const unsigned cores = available_cores();
  const unsigned most = most_jobs(cores - busy_processors(cores));
  unsigned jobs = o.jobs != 0 && o.jobs < most ? o.jobs : most;
  rlimit space{};
  if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
    jobs = jobs_in_space(space.rlim_cur, jobs);
  if (jobs < 2) return false;
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  const int fd = in.single_file(start, size);
  if (fd >= 0 && size < 2 * default_segment) return false;
  heap_for_threads();
  if (fd < 0) {
    const stream_source src{&in, in.shown(0)};
    // The meter follows the inputs as they are read.
    status = run_streamed(src, jobs, stream_segment, out, message, stream_switch{}, checks,
                          free_writes);
  } else {
    file_range range(fd, start);
    const random_source src{&range, size, in.shown(0)};
    const unsigned paying = file_jobs(size, jobs);
    status = run_seekable(src, paying, file_segment(size, paying), out, in.shown(0), meter,
                          message, checks, free_writes);
  }
  return true;
}

// The message for an input that ended before its size.
std::string shrank(const std::string& name) { return name + ": file shrank while being read"; }

// The input from a batch's start, read in order, for the run on one thread.
// It ends where the file ends when the reading gets there, as the threads
// read it, and a file that ends before the size it had is cut short.
class sequential final : public byte_source {
 public:
  sequential(const random_source& in, std::uint64_t from, progress* meter)
      : in_(in), at_(from), meter_(meter) {}
  std::ptrdiff_t read(char* buf, std::size_t size) override {
    const std::ptrdiff_t n = in_.file->read_at(at_, buf, size);
    if (n > 0) {
      at_ += static_cast<std::uint64_t>(n);
      if (meter_ != nullptr) meter_->update(at_);
    }
    if (n == 0 && at_ < in_.size) {
      shrank_ = true;
      errno = EIO;
      return -1;
    }
    return n;
  }
  bool shrank() const { return shrank_; }

 private:
  const random_source& in_;
  std::uint64_t at_;
  progress* meter_;
  bool shrank_ = false;
};

// Says the warnings of `to` but the first `skip`: those of a run done again
// after an earlier run said them.
class skipping_warnings final : public warning_sink {
 public:
  skipping_warnings(warning_sink* to, std::uint64_t skip) : to_(to), skip_(skip) {}
  void say(const warning& w) override {
    if (skip_ > 0) {
      --skip_;
    } else if (to_ != nullptr) {
      to_->say(w);
    }
  }

 private:
  warning_sink* to_;
  std::uint64_t skip_;
};

int run_seekable_unguarded(const random_source& in, unsigned jobs, std::uint64_t segment,
                           byte_sink& sink, const std::string& name,
                           progress* meter, std::string& message, const command_checks& checks,
                           bool free_writes) {
  parallel_outcome p;
  {
    writer out(sink);
    p = run_parallel(in, out, jobs, segment, meter, checks, free_writes);
    if (p.finished) return finished_status(out, message);
    if (p.shrank) {
      message = shrank(name);
      return exit_trouble;
    }
    if (p.failed) {  // the input failed where the threads ran it
      message = p.message;
      return p.trouble ? exit_trouble : exit_bad_input;
    }
  }
  // No thread or memory to be had: on one thread from the start of the
  // batch where the threads stopped, which may have what they took.
  sequential again(in, p.resume, meter);
  console io(again, sink, reader::default_capacity, name);
  io.in.resume_at(p.resume, p.line, p.line_start);
  io.out.skip(p.written - p.kept);
  skipping_warnings warnings(checks.warnings, p.warned - p.warned_kept);
  io.checks = {checks.unknown, &warnings};
  const int status = run(io);
  if (again.shrank()) {
    message = shrank(name);
    return exit_trouble;
  }
  if (status != exit_ok) message = error_message(io);
  return status;
}

}  // namespace

int run_seekable(const random_source& in, unsigned jobs, std::uint64_t segment,
                 byte_sink& out, const std::string& name, progress* meter, std::string& message,
                 const command_checks& checks, bool free_writes) {
  try {
    return run_seekable_unguarded(in, jobs, segment, out, name, meter, message, checks,
                                  free_writes);
  } catch (const std::bad_alloc&) {  // not even the one thread's buffers
    message = "out of memory";
    return exit_trouble;
  }
}

namespace {

// Where the threads take over from the run on one thread in `io`, which
// stopped at a batch's start.
stream_start handed_over(const reader& in) {
  stream_start from;
  from.offset = in.position();
  in.line_of_position(from.line, from.line_start);
  const reader::view rest = in.buffered();
  from.held = std::string_view(rest.data + rest.pos, rest.end - rest.pos);
  for (std::size_t i = in.input_of_position(); i < in.inputs_begun(); ++i)
    from.inputs.push_back({in.input_start(i), in.input_name(i)});
  from.ended = in.source_ended();
  return from;
}

// The input holds `ready` bytes past where `in` stands, read or waiting to
// be read.
bool ready_ahead(const stream_source& src, const reader& in, std::uint64_t ready) {
  const reader::view rest = in.buffered();
  return rest.end - rest.pos + bytes_waiting(src.in->descriptor()) >= ready;
}

}  // namespace

int run_streamed(const stream_source& in, unsigned jobs, std::uint64_t segment, byte_sink& out,
                 std::string& message, const stream_switch& when, const command_checks& checks,
                 bool free_writes) {
  try {
    console io(*in.in, out, reader::default_capacity, in.name);
    io.checks = checks;
    widen_pipe(in.in->descriptor());
    BANK_ASSERT(when.check > 0);
    run_ending e = run_batches(io, std::min(when.alone, when.early));
    while (e == run_ending::boundary && io.in.position() < when.alone &&
           !ready_ahead(in, io.in, when.ready))
      e = run_batches(io, io.in.position() + when.check);
    // Every answer so far goes out before the threads may wait for input.
    if (e == run_ending::boundary && io.out.flush()) {
      const parallel_outcome p =
          run_parallel(in, io.out, jobs, segment, nullptr, handed_over(io.in), checks, free_writes);
      if (p.started) {
        if (p.finished) return finished_status(io.out, message);
        message = p.message;
        return p.trouble ? exit_trouble : exit_bad_input;
      }
      // No thread could be had, and nothing more was read: one thread goes on.
      e = run_batches(io, UINT64_MAX);
    } else if (e == run_ending::boundary) {
      e = run_ending::failed;  // writing failed
    }
    const int status = status_of(io, e);
    if (status != exit_ok) message = error_message(io);
    return status;
  } catch (const std::bad_alloc&) {
    message = "out of memory";
    return exit_trouble;
  }
}

int run_opened(const options& o, inputs& in, progress* meter, byte_sink& out,
               std::string& message, command_checks checks, bool free_writes) {
  try {
    checks.unknown = o.strict ? unknown_command::reject
                     : o.warn ? unknown_command::warn
                              : unknown_command::answer;
    int status = exit_ok;
    if (!run_threads(o, in, meter, out, checks, free_writes, status, message)) {
      console io(in, out, reader::default_capacity, in.shown(0));
      io.checks = checks;
      status = run(io);
      if (status != exit_ok) message = error_message(io);
    }
    // An input that ended before its size changed while it was read, on
    // one thread as on threads, wherever it ended.
    if (!in.shrank().empty() && status != exit_ok) {
      message = shrank(in.shrank());
      status = exit_trouble;
    }
    return status;
  } catch (const std::bad_alloc&) {  // not even the buffers could be had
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
    // Not drawn into the lines a person types, nor into the answers.
    if (o.progress && ::isatty(STDERR_FILENO) && !in.reads_terminal() && !answers_on_meter()) {
      meter = std::make_unique<progress>(STDERR_FILENO, o.size != 0 ? o.size : in.total());
      meter->erase_on_signals();
      in.show_progress(meter.get());
    }
    // A pipe that holds more takes the output's writes with fewer turns
    // between us and its reader.
    widen_pipe(STDOUT_FILENO);
    stderr_warnings warnings(meter.get());
    const command_checks checks{unknown_command::answer, &warnings};
    fd_sink out(STDOUT_FILENO);
    const int status = run_opened(o, in, meter.get(), out, message, checks, stdout_discards());
    if (meter) meter->finish();
    // The summary before the message: a program that reads standard error
    // finds what stopped the run last, as without warnings.
    if (const std::string summary = warnings.tally().summary(); !summary.empty()) report(summary);
    if (status != exit_ok) report(message);
    return status;
  } catch (const std::bad_alloc&) {  // not even the buffers could be had
    report("out of memory");
    return exit_trouble;
  }
}

}  // namespace bank
