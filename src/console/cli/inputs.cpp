#include "console/cli/inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fdio.h"
#include "console/run/progress.h"
#include "console/cli/shell_quote.h"

namespace bank {
namespace {

// Room for the descriptors the run needs besides the inputs.
constexpr rlim_t other_descriptors = 16;

// Every input is held open from the start: let as many be open as the
// system lets us have. Returns how many inputs may be open at once, with
// room left for the run's other descriptors (the threads' wake-up call,
// and what the C library and sanitizers open).
std::size_t allow_descriptors(std::size_t files) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return files;
  const rlim_t wanted = static_cast<rlim_t>(files) + other_descriptors;
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < wanted) {
    r.rlim_cur = r.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, r.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &r) != 0) ::getrlimit(RLIMIT_NOFILE, &r);
  }
  if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur >= wanted) return files;
  // Standard input, output and error are among the limit's descriptors.
  return r.rlim_cur > other_descriptors + 3 ? static_cast<std::size_t>(r.rlim_cur - other_descriptors - 3)
                                           : 1;
}

// What a FIFO's writer wrote before we look; at most this much is read then.
constexpr std::size_t early_bytes = 4096;

std::string shown_name(const std::string& name) { return name == "-" ? name : shell_quote(name); }

}  // namespace

inputs::inputs(std::vector<std::string> files) : stdin_open_(::fcntl(STDIN_FILENO, F_GETFD) >= 0) {
  if (files.empty()) files.emplace_back("-");
  inputs_.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) inputs_[i].name = std::move(files[i]);
}

inputs::~inputs() {
  for (auto& in : inputs_) close(in);
}

void inputs::close(input& in) {
  if (in.fd >= 0 && !in.standard) ::close(in.fd);
  in.fd = -1;
}

std::string inputs::shown(std::size_t i) const { return shown_name(inputs_[i].name); }

// Opens one input and learns what it is: 0, or the errno of the failure.
int inputs::open(input& in, struct stat& st) {
  if (in.name == "-") {
    if (!stdin_open_) return EBADF;
    in.fd = STDIN_FILENO;
    in.standard = true;
  } else {
    // Without blocking, so that a FIFO with no writer yet does not stop us
    // here; it is made blocking below.
    do {
      in.fd = ::open(in.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (in.fd < 0 && errno == EINTR);
    if (in.fd < 0) return errno;
  }
  if (::fstat(in.fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISREG(st.st_mode)) {
    // Standard input may have been read before us: reading starts where
    // its offset stands.
    const off_t at = ::lseek(in.fd, 0, SEEK_CUR);
    const off_t from = at < 0 ? 0 : std::min<off_t>(at, st.st_size);
    in.expected = static_cast<std::uint64_t>(st.st_size - from);
    in.start = at;
  }
  if (in.standard) return 0;  // as it was handed to us
  if (S_ISFIFO(st.st_mode)) {
    // A writer that was waiting for us has been let go by this open; one
    // read without blocking tells whether there is a writer at all (bytes,
    // or EAGAIN: nothing written yet) or none (0).
    // Kept at the size read: a FIFO with nothing yet costs nothing.
    char early[early_bytes];
    ssize_t n;
    do {
      n = ::read(in.fd, early, sizeof early);
    } while (n < 0 && errno == EINTR);
    if (n > 0) in.early.assign(early, static_cast<std::size_t>(n));
    if (n < 0 && errno != EAGAIN) return errno;
    in.await_writer = n == 0;
  }
  const int flags = ::fcntl(in.fd, F_GETFL);
  if (flags >= 0) ::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK);
  return 0;
}

// An input that cannot be held open from the start: looked at by its name
// now, opened in its turn. 0, or the errno of the failure.
int inputs::look(input& in, struct stat& st) {
  in.deferred = true;
  if (in.name == "-" && !stdin_open_) return EBADF;
  const int failed = in.name == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(in.name.c_str(), &st);
  if (failed != 0) return errno;
  return S_ISDIR(st.st_mode) ? EISDIR : 0;
}

bool inputs::check(std::string& message) {
  const std::size_t may_open = allow_descriptors(inputs_.size());
  bool sized = true;
  bool descriptors_left = true;
  std::size_t opened = 0;
  for (auto& in : inputs_) {
    struct stat st{};
    if (opened == may_open) descriptors_left = false;
    int err = descriptors_left ? open(in, st) : look(in, st);
    if (descriptors_left && err == 0) ++opened;
    // More files than descriptors, even after raising the limit: the rest
    // are opened in their turn, as each earlier one is closed.
    if ((err == EMFILE || err == ENFILE) && &in != &inputs_[0]) {
      descriptors_left = false;
      err = look(in, st);
    }
    if (err != 0) {
      message = shown_name(in.name) + ": " + std::strerror(err);
      return false;
    }
    if (S_ISREG(st.st_mode)) {
      total_ += in.fd >= 0 ? in.expected : static_cast<std::uint64_t>(st.st_size);
    } else {
      sized = false;
    }
  }
  if (!sized) total_ = 0;
  return true;
}

int inputs::single_file(std::uint64_t& start, std::uint64_t& size) const {
  const input& in = inputs_[0];
  if (inputs_.size() != 1 || in.fd < 0 || in.start < 0 || in.expected == no_size) return -1;
  start = static_cast<std::uint64_t>(in.start);
  size = in.expected;
  return in.fd;
}

std::ptrdiff_t inputs::read(char* buf, std::size_t size) {
  input& in = inputs_[current_];
  if (in.fd < 0) return 0;
  std::ptrdiff_t n;
  if (!in.early.empty()) {
    const std::size_t k = std::min(size, in.early.size());
    std::memcpy(buf, in.early.data(), k);
    in.early.erase(0, k);
    if (in.early.empty()) std::string().swap(in.early);
    n = static_cast<std::ptrdiff_t>(k);
  } else {
    if (in.await_writer || (meter_ != nullptr && in.expected == no_size)) {
      // Until a writer comes and writes, or comes and goes, as a blocking
      // open and read would wait; a FIFO reports the second as a hang-up
      // only for writers that came after it was opened. A meter shows the
      // wait, redrawn every second (a regular file never keeps us waiting).
      const int wait_ms = meter_ != nullptr ? 1000 : -1;
      pollfd p{in.fd, POLLIN, 0};
      for (;;) {
        const int ready = ::poll(&p, 1, wait_ms);
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return -1;
        if (ready == 0) meter_->waiting();
      }
      in.await_writer = false;
    }
    n = read_waiting(in.fd, buf, size);
    if (n > 0) in.got += static_cast<std::uint64_t>(n);
    if (n == 0 && in.expected != no_size && in.got < in.expected) {
      // Cut short while we read it: no batch may end here as if it ended.
      shrank_ = shown(current_);
      errno = EIO;
      return -1;
    }
  }
  if (n > 0) {
    read_ += static_cast<std::uint64_t>(n);
    if (meter_ != nullptr) meter_->update(read_);
  }
  return n;
}

bool inputs::reads_terminal() const {
  return std::any_of(inputs_.begin(), inputs_.end(),
                     [](const input& in) { return in.fd >= 0 && ::isatty(in.fd) == 1; });
}

int inputs::descriptor() {
  const input& in = inputs_[current_];
  return in.early.empty() ? in.fd : -1;
}

int inputs::next(std::string& name) {
  close(inputs_[current_]);
  if (current_ + 1 >= inputs_.size()) return 0;
  ++current_;
  name = shown(current_);
  input& in = inputs_[current_];
  if (in.deferred) {
    struct stat st{};
    const int err = open(in, st);
    if (err != 0) {
      errno = err;
      return -1;
    }
  }
  return 1;
}

}  // namespace bank
