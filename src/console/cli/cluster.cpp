#include "console/cli/cluster.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/check.h"
#include "base/fdio.h"
#include "console/cli/cli.h"
#include "console/cli/options.h"
#include "console/cli/shell_quote.h"
#include "console/run/driver.h"
#include "console/text/space.h"

namespace bank {
namespace {

// The inputs, regular files all, as one stream read at any offset.
class file_set final : public peekable {
 public:
  file_set() = default;
  file_set(const file_set&) = delete;
  file_set& operator=(const file_set&) = delete;
  ~file_set() override {
    for (const file& f : files_) ::close(f.fd);
  }

  // Opens every input; false with the message when one cannot be opened
  // or is no regular file (standard input is read only in order).
  bool open(const std::vector<std::string>& names, std::string& message) {
    if (names.empty()) {
      message = "no input named: ranges are of files, read at any offset";
      return false;
    }
    for (const std::string& name : names) {
      if (name == "-") {
        message = "-: standard input cannot be read at any offset: name the files";
        return false;
      }
      const std::string shown = shell_quote(name);
      const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st{};
      if (fd < 0 || ::fstat(fd, &st) != 0) {
        message = shown + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
      }
      files_.push_back({fd, size_, static_cast<std::uint64_t>(st.st_size), shown});
      if (!S_ISREG(st.st_mode)) {
        message = shown + ": not a regular file: ranges are of files, read at any offset";
        return false;
      }
      size_ += static_cast<std::uint64_t>(st.st_size);
    }
    return true;
  }

  std::uint64_t size() const { return size_; }
  std::size_t count() const { return files_.size(); }
  std::uint64_t start(std::size_t i) const { return files_[i].start; }
  std::uint64_t end(std::size_t i) const { return files_[i].start + files_[i].size; }
  const std::string& shown(std::size_t i) const { return files_[i].shown; }
  // What each file holds, as input_identity samples it: about 12 KiB
  // read from each. False with the message when one cannot be read.
  bool identify(std::vector<input_identity>& ids, std::string& message) const {
    ids.clear();
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const file& f = files_[i];
      std::uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
      const auto take = [&](std::uint64_t at, std::size_t n) {
        errno = 0;  // 0 after a short read: the file shrank
        char buf[4096];
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, f.size - std::min(at, f.size)));
        const std::ptrdiff_t got = read_in(i, f.start + at, buf, n);
        if (got != static_cast<std::ptrdiff_t>(n)) return false;
        for (std::size_t k = 0; k < n; ++k) h = (h ^ static_cast<unsigned char>(buf[k])) * 0x100000001b3u;
        return true;
      };
      bool ok = take(0, 4096) && take(f.size >= 4096 ? f.size - 4096 : 0, 4096);
      for (std::uint64_t k = 1; ok && k <= 62; ++k) ok = take(f.size / 63 * k, 64);
      if (!ok) {
        message = f.shown + ": " + (errno != 0 ? std::strerror(errno) : "file shrank while being read");
        return false;
      }
      ids.push_back({f.size, h});
    }
    return true;
  }
  // The input `at` is in, as the reader counts inputs: the last to start
  // at or before it (an empty input holds no offset of its own).
  std::size_t input_of(std::uint64_t at) const {
    std::size_t i = files_.size() - 1;
    while (i > 0 && files_[i].start > at) --i;
    return i;
  }
  // Up to `size` bytes at `at` within input i.
  std::ptrdiff_t read_in(std::size_t i, std::uint64_t at, char* buf, std::size_t size) const {
    const file& f = files_[i];
    if (at >= f.start + f.size) return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, f.start + f.size - at));
    for (;;) {
      const ssize_t n = ::pread(f.fd, buf, size, static_cast<off_t>(at - f.start));
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  // What the guesses read.
  std::uint64_t known() const override { return size_; }
  bool complete() const override { return true; }
  std::ptrdiff_t peek(std::uint64_t at, char* buf, std::size_t size) override {
    std::size_t got = 0;
    while (got < size && at + got < size_) {
      const std::size_t i = input_of(at + got);
      const std::ptrdiff_t n = read_in(i, at + got, buf + got, size - got);
      if (n < 0) return got > 0 ? static_cast<std::ptrdiff_t>(got) : -1;
      if (n == 0) break;  // it shrank
      got += static_cast<std::size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(got);
  }

 private:
  struct file {
    int fd;
    std::uint64_t start;  // in the stream
    std::uint64_t size;
    std::string shown;    // as messages name it
  };
  std::vector<file> files_;
  std::uint64_t size_ = 0;
};

// The stream from `at` on, in order, each input's end an end the reader
// moves on from, naming the next.
class file_stream final : public byte_source {
 public:
  file_stream(const file_set& set, std::uint64_t at) : set_(set), input_(set.input_of(at)), at_(at) {}
  std::ptrdiff_t read(char* buf, std::size_t size) override {
    const std::ptrdiff_t n = set_.read_in(input_, at_, buf, size);
    if (n > 0) at_ += static_cast<std::uint64_t>(n);
    if (n == 0 && at_ < set_.end(input_)) {  // it shrank since it was opened
      errno = EIO;
      return -1;
    }
    return n;
  }
  int next(std::string& name) override {
    if (input_ + 1 >= set_.count()) return 0;
    ++input_;
    at_ = set_.start(input_);
    name = set_.shown(input_);
    return 1;
  }

 private:
  const file_set& set_;
  std::size_t input_;
  std::uint64_t at_;
};

// A sink that counts what it took.
class counting_sink final : public byte_sink {
 public:
  explicit counting_sink(int fd) : fd_(fd) {}
  std::ptrdiff_t write(const char* data, std::size_t size) override {
    const std::ptrdiff_t n = write_waiting(fd_, data, size);
    if (n > 0) taken_ += static_cast<std::uint64_t>(n);
    return n;
  }
  std::uint64_t taken() const { return taken_; }

 private:
  int fd_;
  std::uint64_t taken_ = 0;
};

// A batch can begin at `at`: the stream's start, or right after a word
// "end", as the one before it ends (whitespace or the end after it).
bool batch_may_begin(file_set& in, std::uint64_t at) {
  if (at == 0) return true;
  if (at < 3) return false;
  char b[5] = {};
  const std::uint64_t from = at >= 4 ? at - 4 : 0;
  const std::size_t want = static_cast<std::size_t>(at - from) + 1;
  const std::ptrdiff_t n = in.peek(from, b, want);
  if (n < static_cast<std::ptrdiff_t>(at - from)) return false;
  const char* e = b + (at - from) - 3;
  if (std::memcmp(e, "end", 3) != 0) return false;
  if (e > b && !is_space(e[-1])) return false;
  return at == in.size() || (n == static_cast<std::ptrdiff_t>(want) && is_space(b[want - 1]));
}

// What a run of batches from `at` (a batch start) came to, on one thread,
// writing to `out`.
struct ran {
  run_ending ending;
  int status = exit_ok;  // for goodbye and failed
  std::string message;   // for failed
  bool output_failed = false;
  std::uint64_t stopped = 0;
  std::uint64_t input = 0;
  std::uint64_t line = 1;
  std::uint64_t line_start = 0;
};

// Runs batches from `at` until the first that begins at or past `stop`.
// `line`, `line_start`: where `at` is, when known; 0 to count lines from
// `at` as line 1, as a range must.
ran run_from(const file_set& set, std::uint64_t at, std::uint64_t line, std::uint64_t line_start,
             std::uint64_t stop, byte_sink& out) {
  const std::size_t input = set.input_of(at);
  file_stream src(set, at);
  console io(src, out, reader::default_capacity, set.shown(input));
  if (line != 0) {
    io.in.restart(src, set.shown(input), at, set.start(input), line, line_start);
  } else {
    io.in.restart(src, set.shown(input), at, set.start(input));
  }
  ran r;
  r.ending = run_batches(io, stop);
  if (r.ending == run_ending::boundary) {
    if (!io.out.flush()) {
      r.ending = run_ending::failed;
      r.status = exit_trouble;
      r.message = error_message(io);
    }
  } else {
    r.status = run_status(io, r.ending);
    if (r.status != exit_ok) r.message = error_message(io);
  }
  r.output_failed = io.out.failed();
  r.stopped = io.in.position();
  r.input = input + io.in.input_of_position();
  io.in.line_of_position(r.line, r.line_start);
  return r;
}

// A small file whole: a plan or a report. False with the message.
bool read_small(const std::string& path, std::size_t most, std::string& text, std::string& message) {
  const std::string shown = shell_quote(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    message = shown + ": " + std::strerror(errno);
    return false;
  }
  text.clear();
  char buf[1 << 16];
  for (;;) {
    const std::ptrdiff_t n = read_waiting(fd, buf, sizeof buf);
    if (n < 0) {
      message = shown + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > most) {
      message = shown + ": too large for what it should be";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// `text` as the file `path`, whole or not at all, whatever stops us:
// written beside it, then renamed over it. (Not synced: the output the
// report describes is not either, and a crash of the machine loses both.)
bool write_whole(const std::string& path, const std::string& text, std::string& message) {
  // A name of its own, even beside the same range run at once elsewhere
  // on shared storage; read and written as a file made by open(2) is.
  std::string part = path + ".XXXXXX";
  const int fd = ::mkostemp(part.data(), O_CLOEXEC);
  if (fd < 0) {
    message = shell_quote(path) + ": " + std::strerror(errno);
    return false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  std::size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    const std::ptrdiff_t n = write_waiting(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(part.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(part.c_str());
    message = shell_quote(path) + ": " + std::strerror(err);
    return false;
  }
  return true;
}

// Copies `size` bytes of `from` (a regular file, from its start) to `to`:
// within the kernel where it can (copy_file_range to a file, sendfile to
// anything else), by read and write where it cannot. False with errno;
// EIO when `from` holds fewer.
bool copy_out(int from, std::uint64_t size, int to) {
  off_t at = 0;
  const auto left = [&] { return static_cast<std::size_t>(std::min<std::uint64_t>(size - static_cast<std::uint64_t>(at), 1u << 30)); };
  enum { file_to_file, in_kernel, by_hand } way = file_to_file;  // each a fallback of the one before
  while (static_cast<std::uint64_t>(at) < size) {
    ssize_t n;
    if (way == file_to_file) {
      n = ::copy_file_range(from, &at, to, nullptr, left(), 0);
      if (n < 0 && errno != EINTR) {
        way = in_kernel;  // not between these two: sendfile tells if it is a fault
        continue;
      }
    } else if (way == in_kernel) {
      n = ::sendfile(to, from, &at, left());
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        way = by_hand;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{to, POLLOUT, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
    } else {
      char buf[1 << 16];
      const ssize_t got = ::pread(from, buf, std::min(left(), sizeof buf), at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return false;
      }
      for (ssize_t put = 0; put < got;) {
        const std::ptrdiff_t w = write_waiting(to, buf + put, static_cast<std::size_t>(got - put));
        if (w < 0) return false;
        put += w;
      }
      at += got;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {  // the part holds fewer bytes than its report says
      errno = EIO;
      return false;
    }
  }
  return true;
}

// Range i's files: PLAN.I.report and PLAN.I.out.
std::string part_path(const std::string& plan, std::size_t i, const char* what) {
  return plan + "." + std::to_string(i + 1) + "." + what;
}

// The FILEs, every one opened, or a message said.
bool open_inputs(const options& o, file_set& in) {
  std::string message;
  if (in.open(o.files, message)) return true;
  report(message);
  return false;
}

}  // namespace

std::vector<byte_range> plan_ranges(peekable& in, std::uint64_t n, std::uint64_t& scanned) {
  BANK_ASSERT(n >= 1);
  const std::uint64_t size = in.known();
  // The even cut i of n, without overflow.
  const auto even = [&](std::uint64_t i) {
    return size / n * i + static_cast<std::uint64_t>((static_cast<unsigned __int128>(size % n) * i) / n);
  };
  std::vector<byte_range> ranges;
  ranges.reserve(static_cast<std::size_t>(n));
  std::string buf;
  std::uint64_t from = 0;
  for (std::uint64_t i = 1; i < n; ++i) {
    const std::uint64_t target = std::max(even(i), from);
    const std::uint64_t window = std::min(std::max(even(i + 1), target) - target, plan_reach);
    const std::uint64_t cut = window == 0 ? no_cut : next_cut(in, target, window, scanned, buf);
    const std::uint64_t to = cut == no_cut || cut > size ? from : cut;
    BANK_ASSERT(to >= from);
    ranges.push_back({from, to});
    from = to;
  }
  ranges.push_back({from, size});
  return ranges;
}

int run_plan(const options& o) {
  file_set in;
  if (!open_inputs(o, in)) return exit_trouble;
  std::uint64_t scanned = 0;
  const std::vector<byte_range> ranges = plan_ranges(in, o.plan, scanned);
  fd_sink out(STDOUT_FILENO);
  writer w(out);
  for (std::size_t i = 0; i < ranges.size(); ++i) put_line(w, plan_line(i, ranges[i]));
  if (!w.flush()) {
    report(write_error(w.error()));
    return exit_trouble;
  }
  return exit_ok;
}

int run_range(const options& o) {
  file_set in;
  std::string message;
  if (!open_inputs(o, in)) return exit_trouble;
  const byte_range want{o.range_start, o.range_end};
  const std::string asked = std::to_string(want.start) + ":" + std::to_string(want.end);
  if (want.start > in.size()) {
    report("range " + asked + " starts past the end of the inputs (" + std::to_string(in.size()) +
           " bytes)");
    return exit_trouble;
  }
  range_report r;
  if (!in.identify(r.inputs, message)) {
    report(message);
    return exit_trouble;
  }
  r.range = want;
  counting_sink out(STDOUT_FILENO);
  int status = exit_ok;
  if (!batch_may_begin(in, want.start)) {
    r.ending = range_ending::not_a_start;
    r.stopped = want.start;
    r.input = in.input_of(want.start);
    r.line_start = want.start;
    message = "range " + asked + ": no batch begins at " + std::to_string(want.start) +
              " (not right after a word \"end\")";
  } else {
    const ran done = run_from(in, want.start, 0, 0, want.end >= in.size() ? UINT64_MAX : want.end, out);
    if (done.output_failed) {  // its output is not whole: no report
      report(done.message);
      return exit_trouble;
    }
    status = done.status;
    r.ending = done.ending == run_ending::boundary  ? range_ending::boundary
               : done.ending == run_ending::goodbye ? range_ending::goodbye
                                                    : range_ending::failed;
    r.stopped = done.stopped;
    r.input = done.input;
    r.line = done.line;
    r.line_start = done.line_start;
    r.message = done.message;
    message = done.message;
  }
  r.output = out.taken();
  if (!o.report.empty()) {
    // The report says how it ended, bad input too: the join decides.
    if (!write_whole(o.report, report_text(r), message)) {
      report(message);
      return exit_trouble;
    }
    return exit_ok;
  }
  switch (r.ending) {
    case range_ending::boundary:
    case range_ending::goodbye:
      return exit_ok;
    case range_ending::not_a_start:
      report(message);
      return exit_bad_input;
    case range_ending::failed:
      report(message);
      return status;
  }
  return exit_trouble;
}

int run_join(const options& o) {
  file_set in;
  std::string message;
  if (!open_inputs(o, in)) return exit_trouble;
  // Everything is looked at before anything is written: a plan or a part
  // that does not fit writes nothing to standard output.
  std::string text;
  std::vector<byte_range> plan;
  if (!read_small(o.join, std::size_t{64} << 20, text, message)) {
    report(message);
    return exit_trouble;
  }
  if (!parse_plan(text, in.size(), plan, message)) {
    report(shell_quote(o.join) + ": not a plan of these inputs: " + message);
    return exit_trouble;
  }
  // A plan of a million ranges keeps a million reports: without their
  // inputs, which are compared here, and without a descriptor each.
  std::vector<range_report> reports(plan.size());
  std::vector<input_identity> ids;
  if (!in.identify(ids, message)) {
    report(message);
    return exit_trouble;
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const std::string path = part_path(o.join, i, "report");
    const std::string shown = shell_quote(path);
    range_report& r = reports[i];
    if (!read_small(path, (std::size_t{1} << 20) + 64 * ids.size(), text, message)) {
      report(message);
      return exit_trouble;
    }
    if (!parse_report(text, r, message)) {
      report(shown + ": " + message);
      return exit_trouble;
    }
    if (r.inputs.size() != ids.size()) {
      report(shown + ": a report of " + std::to_string(r.inputs.size()) + " inputs, not " +
             std::to_string(ids.size()));
      return exit_trouble;
    }
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (r.inputs[k] == ids[k]) continue;
      report(shown + ": a report of another " + in.shown(k) + ", or of this one before it changed (" +
             (r.inputs[k].size != ids[k].size
                  ? std::to_string(r.inputs[k].size) + " bytes there, " + std::to_string(ids[k].size) + " here)"
                  : "other bytes there)"));
      return exit_trouble;
    }
    r.inputs = {};
    r.message = {};  // said again by the run here, if it comes to that
    if (r.range != plan[i]) {
      report(shown + ": a report of range " + std::to_string(r.range.start) + ":" +
             std::to_string(r.range.end) + ", not of the plan's range " + std::to_string(i + 1) +
             " (" + std::to_string(plan[i].start) + ":" + std::to_string(plan[i].end) + ")");
      return exit_trouble;
    }
    if (r.stopped > in.size() || r.input >= in.count() ||
        (r.ending == range_ending::boundary && r.stopped < r.range.end)) {
      report(shown + ": not a report of a run of these inputs (where it stopped)");
      return exit_trouble;
    }
    const std::string out_path = part_path(o.join, i, "out");
    struct stat st{};
    if (::stat(out_path.c_str(), &st) != 0) {
      report(shell_quote(out_path) + ": " + std::strerror(errno));
      return exit_trouble;
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != r.output) {
      report(shell_quote(out_path) + ": holds " + std::to_string(st.st_size) +
             " bytes, where its report says " + std::to_string(r.output));
      return exit_trouble;
    }
  }

  // Each range counts from where the one before it stopped; the rest are
  // run here.
  fd_sink out(STDOUT_FILENO);
  std::uint64_t at = 0;
  std::uint64_t line = 1;
  std::uint64_t line_start = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const bool last = i + 1 == plan.size();
    if (!last && at >= plan[i].end) continue;  // the ranges before ran through it
    const range_report& r = reports[i];
    if (r.range.start == at && (r.ending == range_ending::boundary || r.ending == range_ending::goodbye)) {
      const std::string out_path = part_path(o.join, i, "out");
      const int part = ::open(out_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (part < 0) {
        report(shell_quote(out_path) + ": " + std::strerror(errno));
        return exit_trouble;
      }
      const bool copied = copy_out(part, r.output, STDOUT_FILENO);
      const int err = errno;
      ::close(part);
      if (!copied) {
        if (err == EIO) {
          report(shell_quote(out_path) + ": file shrank while being read");
        } else {
          report(write_error(err));
        }
        return exit_trouble;
      }
      if (r.ending == range_ending::goodbye) return exit_ok;
      if (r.input == in.input_of(at)) {  // lines counted from `at`'s
        if (r.line > 1) line_start = r.line_start;
        line += r.line - 1;
      } else {
        line = r.line;
        line_start = r.line_start;
      }
      at = r.stopped;
      continue;
    }
    // Begun at a wrong guess, or failed: run here, from where the one
    // before stopped, as one run runs it.
    const ran here = run_from(in, at, line, line_start, last ? UINT64_MAX : plan[i].end, out);
    if (here.ending != run_ending::boundary) {
      if (here.status != exit_ok) report(here.message);
      return here.status;
    }
    at = here.stopped;
    line = here.line;
    line_start = here.line_start;
  }
  BANK_ASSERT(false);  // the last range runs to the end of the inputs
  return exit_trouble;
}

}  // namespace bank
